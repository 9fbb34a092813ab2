#pragma once
// Platform/Speech: on-device English recognition of a small spoken vocabulary, and the microphone.
//
// - SpeechRecognizer wraps one PocketSphinx decoder (Debian's en-us acoustic model and dictionary) with a
//   grammar that is a loop over the caller's words: command words plus everyday filler words, so that
//   other speech lands on fillers instead of being forced onto a command. It is fed 16 kHz mono 16-bit
//   audio and keeps the transcription of the whole recognition so far.
// - A recogniser is used by one thread at a time. SpeechRecognitionTask runs it on its own thread over a
//   SpeechRecognitionRequest whose audio is appended from the capture thread; results go to a handler
//   on the task's thread (the owner hops to its main thread).
// - Failures are values: a missing model gives no recogniser, a missing microphone a sample rate of 0.
//   Nothing is printed: why (with the decoder's own last report) goes to the failure record.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

inline constexpr int kSpeechSampleRate = 16000;

struct SpeechRecognizerOptions {
    // Every word the recogniser may hear (lower case; letters and apostrophes). Words missing from the
    // dictionary are left out.
    std::vector<std::string> vocabulary;
    std::filesystem::path modelFolder = "/usr/share/pocketsphinx/model/en-us";
    // A partial transcription is reported once it has held this long, so the decoder's passing guesses
    // at the start of a word never reach the owner.
    double partialHoldSeconds = 0.2;
};

class SpeechRecognizer {
public:
    // Loads the model (a fraction of a second); nullptr when it is not installed or no word is usable,
    // with why in `whyNot`.
    static std::unique_ptr<SpeechRecognizer> create(const SpeechRecognizerOptions& options,
                                                    std::string* whyNot = nullptr);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Starts a new recognition: the transcription is cleared.
    void begin();
    // Feeds audio; returns the transcription each time it changes (usually none or one).
    std::vector<std::string> process(std::span<const std::int16_t> samples);
    // The audio has ended: closes the utterance in progress; returns the final transcription when it changed.
    std::optional<std::string> finish();

    // The whole transcription of the recognition so far, words in lower case separated by spaces.
    const std::string& transcription() const { return transcription_; }
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    // The decoder refused audio; the recognition cannot go on.
    bool failed() const { return failed_; }

private:
    struct Decoder;
    explicit SpeechRecognizer(std::unique_ptr<Decoder> decoder, std::vector<std::string> vocabulary,
                              std::size_t holdSamples);
    std::optional<std::string> closeUtterance();
    std::optional<std::string> report(const std::string& utteranceText);

    std::unique_ptr<Decoder> decoder_;
    std::vector<std::string> vocabulary_;
    std::size_t holdSamples_;
    std::string committed_;      // finished utterances
    std::string transcription_;  // committed_ plus the utterance in progress, as last reported
    std::string lastReported_;
    std::string heldPartial_;
    std::size_t heldSamples_ = 0;
    bool inUtterance_ = false;
    bool sawSpeech_ = false;
    bool failed_ = false;
};

}  // namespace plat

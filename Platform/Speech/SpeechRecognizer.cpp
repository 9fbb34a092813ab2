#include "Platform/Speech/SpeechRecognizer.hpp"

#include <jsgf.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

namespace plat {

namespace {

// A transcription that runs for minutes only needs its end for suffix tests; keep it bounded.
constexpr std::size_t kMaxTranscriptionChars = 512;

bool isGrammarSafeWord(const std::string& word) {
    if (word.empty() || word.size() > 48) return false;
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '\''; });
}

std::string joinWords(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + " " + b;
}

void trimToTail(std::string& text) {
    if (text.size() <= kMaxTranscriptionChars) return;
    std::size_t cut = text.size() - kMaxTranscriptionChars;
    std::size_t space = text.find(' ', cut);
    text.erase(0, space == std::string::npos ? cut : space + 1);
}

}  // namespace

struct SpeechRecognizer::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::create(const SpeechRecognizerOptions& options) {
    const auto acoustic = options.modelFolder / "en-us";
    const auto dictionary = options.modelFolder / "cmudict-en-us.dict";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(acoustic / "mdef", ec) ||
        !std::filesystem::is_regular_file(dictionary, ec)) {
        return nullptr;
    }

    auto decoder = std::make_unique<Decoder>();
    // The word insertion penalty and the filler and silence probabilities keep breath and room noise
    // at the end of an utterance from turning into short words, which would hide a command at its end.
    decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE,
                                  "-hmm", acoustic.c_str(),
                                  "-dict", dictionary.c_str(),
                                  "-logfn", "/dev/null",
                                  "-wip", "0.001",
                                  "-fillprob", "0.1",
                                  "-silprob", "0.1",
                                  nullptr);
    if (!decoder->config) return nullptr;
    decoder->ps = ps_init(decoder->config);
    if (!decoder->ps) return nullptr;

    std::vector<std::string> words;
    for (const auto& word : options.vocabulary) {
        if (!isGrammarSafeWord(word)) continue;
        if (std::find(words.begin(), words.end(), word) != words.end()) continue;
        char* pronunciation = ps_lookup_word(decoder->ps, word.c_str());
        if (!pronunciation) continue;
        ckd_free(pronunciation);
        words.push_back(word);
    }
    if (words.empty()) return nullptr;

    std::ostringstream grammar;
    grammar << "#JSGF V1.0;\ngrammar spoken;\npublic <utterance> = <word>+;\n<word> = ";
    for (std::size_t i = 0; i < words.size(); ++i) grammar << (i ? " | " : "") << words[i];
    grammar << ";\n";
    // Built here rather than with ps_set_jsgf_string, which never frees the parsed grammar.
    jsgf_t* parsed = jsgf_parse_string(grammar.str().c_str(), nullptr);
    if (!parsed) return nullptr;
    fsg_model_t* fsg = nullptr;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(parsed)) {
        fsg = jsgf_build_fsg(parsed, rule, ps_get_logmath(decoder->ps), cmd_ln_float32_r(decoder->config, "-lw"));
    }
    jsgf_grammar_free(parsed);
    if (!fsg) return nullptr;
    const int added = ps_set_fsg(decoder->ps, "spoken", fsg);
    fsg_model_free(fsg);
    if (added < 0) return nullptr;
    if (ps_set_search(decoder->ps, "spoken") < 0) return nullptr;

    const auto hold = static_cast<std::size_t>(std::max(0.0, options.partialHoldSeconds) * kSpeechSampleRate);
    return std::unique_ptr<SpeechRecognizer>(new SpeechRecognizer(std::move(decoder), std::move(words), hold));
}

SpeechRecognizer::SpeechRecognizer(std::unique_ptr<Decoder> decoder, std::vector<std::string> vocabulary,
                                   std::size_t holdSamples)
    : decoder_(std::move(decoder)), vocabulary_(std::move(vocabulary)), holdSamples_(holdSamples) {}

SpeechRecognizer::~SpeechRecognizer() {
    if (inUtterance_) ps_end_utt(decoder_->ps);
}

void SpeechRecognizer::begin() {
    if (inUtterance_) ps_end_utt(decoder_->ps);
    inUtterance_ = false;
    sawSpeech_ = false;
    failed_ = false;
    committed_.clear();
    transcription_.clear();
    lastReported_.clear();
    heldPartial_.clear();
    heldSamples_ = 0;
}

std::optional<std::string> SpeechRecognizer::report(const std::string& utteranceText) {
    std::string text = joinWords(committed_, utteranceText);
    trimToTail(text);
    transcription_ = text;
    if (text == lastReported_) return std::nullopt;
    lastReported_ = text;
    return text;
}

std::optional<std::string> SpeechRecognizer::closeUtterance() {
    ps_end_utt(decoder_->ps);
    inUtterance_ = false;
    const char* hyp = ps_get_hyp(decoder_->ps, nullptr);
    const std::string finalText = hyp ? hyp : "";
    heldPartial_.clear();
    heldSamples_ = 0;
    auto changed = report(finalText);
    committed_ = transcription_;
    return changed;
}

std::vector<std::string> SpeechRecognizer::process(std::span<const std::int16_t> samples) {
    std::vector<std::string> updates;
    if (failed_) return updates;
    // Small steps keep the voice-activity edges and the partial hold close to the audio's own timing.
    constexpr std::size_t kStep = 512;
    for (std::size_t offset = 0; offset < samples.size(); offset += kStep) {
        const std::size_t count = std::min(kStep, samples.size() - offset);
        if (!inUtterance_) {
            if (ps_start_utt(decoder_->ps) < 0) {
                failed_ = true;
                return updates;
            }
            inUtterance_ = true;
        }
        if (ps_process_raw(decoder_->ps, samples.data() + offset, count, FALSE, FALSE) < 0) {
            failed_ = true;
            return updates;
        }

        const bool inSpeech = ps_get_in_speech(decoder_->ps) != 0;
        if (inSpeech) {
            const char* hyp = ps_get_hyp(decoder_->ps, nullptr);
            std::string partial = hyp ? hyp : "";
            if (partial != heldPartial_) {
                heldPartial_ = std::move(partial);
                heldSamples_ = 0;
            } else {
                heldSamples_ += count;
            }
            if (!heldPartial_.empty() && heldSamples_ >= holdSamples_) {
                if (auto changed = report(heldPartial_)) updates.push_back(std::move(*changed));
            }
            sawSpeech_ = true;
        } else if (sawSpeech_) {
            // The speech has ended: the utterance's final words join the transcription.
            sawSpeech_ = false;
            if (auto changed = closeUtterance()) updates.push_back(std::move(*changed));
        }
    }
    return updates;
}

std::optional<std::string> SpeechRecognizer::finish() {
    if (!inUtterance_) return std::nullopt;
    sawSpeech_ = false;
    return closeUtterance();
}

}  // namespace plat

/*
 * Turns 16 kHz samples into a growing transcription, using a PocketSphinx decoder limited to a
 * loop over the usable vocabulary words. Audio is fed in small steps; a partial text is reported
 * once it has stayed the same long enough, and when speech stops the utterance is closed and its
 * final text becomes part of the committed prefix that later text is joined to. begin clears that
 * state, including a failure, before the object is used for another recognition. Decoder messages
 * go to one mutex-guarded, process-wide list, from which failure notes quote.
 */
#include "Platform/Speech/SpeechRecognizer.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <sphinxbase/err.h>
#include <jsgf.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>
#include <utility>

namespace plat {

namespace {

// A transcription that runs for minutes only needs its end for suffix tests; keep it bounded.
constexpr std::size_t kMaxTranscriptionChars = 512;

// Words are written into the grammar text unquoted, so characters with a meaning there, such as a
// bar or semicolon, must not get in. "don't" passes; "Stop" fails on its capital.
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
    // With 600 characters the cut falls at 88; if the next space is at 91, the text restarts at 92
    // and keeps 508, so no word is left half cut. Without a later space it is cut at 88 exactly.
    std::size_t cut = text.size() - kMaxTranscriptionChars;
    std::size_t space = text.find(' ', cut);
    text.erase(0, space == std::string::npos ? cut : space + 1);
}

// PocketSphinx reports through one process-wide callback. Its warnings and errors are kept, the last few
// and numbered, so that a refusal can give the decoder's own words; its other chatter is dropped (its
// configuration dump goes to the "-logfn" file, /dev/null), as the game prints nothing of it.
// Ordinary decoding also reports errors (a final result outside the grammar), so they are not failures
// of their own.
struct DecoderReports {
    static constexpr std::size_t kKept = 8;
    std::mutex mutex;
    std::deque<std::string> lines;
    std::uint64_t count = 0;
};

DecoderReports& decoderReports() {
    static auto* const reports = new DecoderReports();  // the callback may run until the process ends
    return *reports;
}

extern "C" void keepDecoderReport(void*, err_lvl_t level, const char* format, ...) {
    if (level < ERR_WARN || format == nullptr) return;
    // vsnprintf shortens a longer message to 511 characters and still terminates it.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    DecoderReports& reports = decoderReports();
    std::lock_guard lock(reports.mutex);
    if (reports.lines.size() == DecoderReports::kKept) reports.lines.pop_front();
    reports.lines.push_back(std::move(line));
    // The count goes on rising while the list stops at eight lines, so comparing two counts shows
    // whether anything new was reported.
    reports.count += 1;
}

void routeDecoderReports() {
    // The callback belongs to the whole process, so it is set once however many recognisers are
    // created.
    static std::once_flag once;
    std::call_once(once, [] { err_set_callback(keepDecoderReport, nullptr); });
}

std::uint64_t decoderReportCount() {
    DecoderReports& reports = decoderReports();
    std::lock_guard lock(reports.mutex);
    return reports.count;
}

// `what` failed; the decoder's last report since report number `since`, when it made one, says why.
std::string withDecoderReport(std::string what, std::uint64_t since) {
    DecoderReports& reports = decoderReports();
    std::lock_guard lock(reports.mutex);
    // If the count was 5 before the step and is 7 now, the newest line is quoted; if it is still
    // 5, the kept lines are older than the failure and are left out.
    if (reports.count > since && !reports.lines.empty()) what += ": " + reports.lines.back();
    return what;
}

}  // namespace

struct SpeechRecognizer::Decoder {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* ps = nullptr;
    // Either pointer may still be null when creation gives up part-way.
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::create(const SpeechRecognizerOptions& options, std::string* whyNot) {
    routeDecoderReports();
    // Taken before any loading, so that a refusal quotes only reports made since this call began.
    const std::uint64_t reportsBefore = decoderReportCount();
    const auto refuse = [&](const std::string& what) -> std::unique_ptr<SpeechRecognizer> {
        const std::string why = withDecoderReport(what, reportsBefore);
        noteFailure("plat.speech", "no recogniser: " + why);
        if (whyNot) *whyNot = why;
        return nullptr;
    };
    const auto acoustic = options.modelFolder / "en-us";
    const auto dictionary = options.modelFolder / "cmudict-en-us.dict";
    // The error-code overloads report a file system error as "not a regular file" instead of
    // throwing, so it ends in a refusal too.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(acoustic / "mdef", ec)) return refuse("no acoustic model at " + acoustic.string());
    if (!std::filesystem::is_regular_file(dictionary, ec)) return refuse("no dictionary at " + dictionary.string());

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
    if (!decoder->config) return refuse("the decoder's settings are refused");
    decoder->ps = ps_init(decoder->config);
    if (!decoder->ps) return refuse("the decoder cannot start with the model at " + acoustic.string());

    std::vector<std::string> words;
    for (const auto& word : options.vocabulary) {
        if (!isGrammarSafeWord(word)) continue;
        if (std::find(words.begin(), words.end(), word) != words.end()) continue;
        // Null means the dictionary has no pronunciation, and the word is left out of the grammar.
        // Otherwise the string is allocated for the caller, who has to free it.
        char* pronunciation = ps_lookup_word(decoder->ps, word.c_str());
        if (!pronunciation) continue;
        ckd_free(pronunciation);
        words.push_back(word);
    }
    if (words.empty()) return refuse("no word of the vocabulary is in the dictionary");

    std::ostringstream grammar;
    grammar << "#JSGF V1.0;\ngrammar spoken;\npublic <utterance> = <word>+;\n<word> = ";
    // The words "go" and "stop" give the alternatives go | stop, and the public rule accepts one
    // or more of them in a row.
    for (std::size_t i = 0; i < words.size(); ++i) grammar << (i ? " | " : "") << words[i];
    grammar << ";\n";
    // Built here rather than with ps_set_jsgf_string, which never frees the parsed grammar.
    jsgf_t* parsed = jsgf_parse_string(grammar.str().c_str(), nullptr);
    if (!parsed) return refuse("the word grammar cannot be parsed");
    fsg_model_t* fsg = nullptr;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(parsed)) {
        fsg = jsgf_build_fsg(parsed, rule, ps_get_logmath(decoder->ps), cmd_ln_float32_r(decoder->config, "-lw"));
    }
    jsgf_grammar_free(parsed);
    if (!fsg) return refuse("the word grammar cannot be built");
    const int added = ps_set_fsg(decoder->ps, "spoken", fsg);
    // The decoder holds its own reference to the model, so this one is released before the result
    // is checked, whether or not the grammar was accepted.
    fsg_model_free(fsg);
    if (added < 0) return refuse("the decoder refuses the word grammar");
    if (ps_set_search(decoder->ps, "spoken") < 0) return refuse("the decoder cannot search the word grammar");

    // 0.2 seconds become 3200 samples. A negative hold counts as 0, which reports a partial as
    // soon as it appears.
    const auto hold = static_cast<std::size_t>(std::max(0.0, options.partialHoldSeconds) * kSpeechSampleRate);
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<SpeechRecognizer>(new SpeechRecognizer(std::move(decoder), std::move(words), hold));
}

SpeechRecognizer::SpeechRecognizer(std::unique_ptr<Decoder> decoder, std::vector<std::string> vocabulary,
                                   std::size_t holdSamples)
    : decoder_(std::move(decoder)), vocabulary_(std::move(vocabulary)), holdSamples_(holdSamples) {}

SpeechRecognizer::~SpeechRecognizer() {
    // An open utterance is ended while the decoder still exists; the member is destroyed after
    // this body.
    if (inUtterance_) ps_end_utt(decoder_->ps);
}

void SpeechRecognizer::begin() {
    // Ends an utterance left open by the previous recognition; its words are discarded, not
    // committed.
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
    // Rebuilt from the committed text each time, so a new guess replaces the previous one: after
    // "go", the partials "stop" and then "start" give "go stop" and then "go start".
    std::string text = joinWords(committed_, utteranceText);
    trimToTail(text);
    transcription_ = text;
    // Returns nothing when the owner already has this text, so callers may report the same words
    // repeatedly.
    if (text == lastReported_) return std::nullopt;
    lastReported_ = text;
    return text;
}

std::optional<std::string> SpeechRecognizer::closeUtterance() {
    // The utterance has to end before the hypothesis is read, because only then is it the final
    // one. It may differ from the last partial or be missing; with "go" committed and "go stop"
    // reported, an empty final text reports "go" again.
    ps_end_utt(decoder_->ps);
    inUtterance_ = false;
    const char* hyp = ps_get_hyp(decoder_->ps, nullptr);
    const std::string finalText = hyp ? hyp : "";
    heldPartial_.clear();
    heldSamples_ = 0;
    auto changed = report(finalText);
    // Takes the trimmed text, so the committed prefix stays within the character limit too.
    committed_ = transcription_;
    return changed;
}

std::vector<std::string> SpeechRecognizer::process(std::span<const std::int16_t> samples) {
    std::vector<std::string> updates;
    // After a failure, audio is ignored until begin is called.
    if (failed_) return updates;
    // Small steps keep the voice-activity edges and the partial hold close to the audio's own timing.
    constexpr std::size_t kStep = 512;
    for (std::size_t offset = 0; offset < samples.size(); offset += kStep) {
        const std::size_t count = std::min(kStep, samples.size() - offset);
        const std::uint64_t reportsBefore = decoderReportCount();
        // Opened on demand: the first step after begin or after a closed utterance starts the next
        // one.
        if (!inUtterance_) {
            if (ps_start_utt(decoder_->ps) < 0) {
                failed_ = true;
                noteFailure("plat.speech", withDecoderReport("the decoder cannot start an utterance", reportsBefore));
                return updates;
            }
            inUtterance_ = true;
        }
        // The two FALSE arguments ask for the search to run at once and say that more audio of
        // this utterance may follow.
        if (ps_process_raw(decoder_->ps, samples.data() + offset, count, FALSE, FALSE) < 0) {
            failed_ = true;
            noteFailure("plat.speech", withDecoderReport("the decoder refuses audio", reportsBefore));
            return updates;
        }

        const bool inSpeech = ps_get_in_speech(decoder_->ps) != 0;
        if (inSpeech) {
            const char* hyp = ps_get_hyp(decoder_->ps, nullptr);
            std::string partial = hyp ? hyp : "";
            if (partial != heldPartial_) {
                heldPartial_ = std::move(partial);
                // The step that brings a new guess does not count towards its hold. With 3200
                // samples to hold and steps of 512, six unchanged steps make 3072 and the seventh
                // makes 3584, which reports it.
                heldSamples_ = 0;
            } else {
                heldSamples_ += count;
            }
            if (!heldPartial_.empty() && heldSamples_ >= holdSamples_) {
                if (auto changed = report(heldPartial_)) updates.push_back(std::move(*changed));
            }
            // Tells the silence after speech from the silence before it: leading silence leaves
            // the utterance open, and only a change from speech to silence closes it.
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
    // Nothing is open when no audio came or when the last step closed the utterance; its final
    // text has then already been returned by process.
    if (!inUtterance_) return std::nullopt;
    // Speech may still be going on when the audio ends, so the flag is cleared here as process
    // does before closing.
    sawSpeech_ = false;
    return closeUtterance();
}

}  // namespace plat

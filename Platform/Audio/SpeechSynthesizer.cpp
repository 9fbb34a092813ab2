/*
 * Turns queued text into PCM with espeak-ng and plays it through one mixer node. speak() only
 * queues; a worker thread takes utterances in order, synthesises each one whole and schedules the
 * result on the node. mutex_ guards the queue, the generation and the scheduling, while
 * espeakMutex() serialises the library across all instances. The worker lets go of mutex_ during
 * synthesis, so stopSpeaking() need not wait for it: it raises the generation, which the synthesis
 * callback sees through an atomic copy.
 */
#include "Platform/Audio/SpeechSynthesizer.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace plat {
namespace {

// espeak-ng's state is global to the process.
std::mutex& espeakMutex() {
    static std::mutex mutex;
    return mutex;
}

// What one espeak_Synth call gathers, reached by the callback through the event's user_data. A
// null `generation` means the run cannot be cut off, as in synthesize().
struct Collector {
    std::vector<int16_t> samples;
    const std::atomic<uint64_t>* generation = nullptr;  // abort when it moves away from `expected`
    uint64_t expected = 0;
    std::size_t limit = 0;
};

// Returning 0 lets espeak-ng go on, 1 makes it stop.
int synthCallback(short* wav, int count, espeak_EVENT* events) {
    auto* collector = events ? static_cast<Collector*>(events->user_data) : nullptr;
    if (!collector) return 0;
    if (collector->generation && collector->generation->load(std::memory_order_relaxed) != collector->expected) {
        return 1;  // cut off: stop synthesising
    }
    if (wav && count > 0) {
        // The size never passes the limit, so the subtraction cannot wrap. With 100 samples of
        // room, a chunk of 512 gives its first 100 and ends the run.
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(count), collector->limit - collector->samples.size());
        collector->samples.insert(collector->samples.end(), wav, wav + take);
        if (collector->samples.size() >= collector->limit) return 1;
    }
    return 0;
}

// Starts espeak-ng once; its rate, or 0 when it cannot start. Call under espeakMutex().
int espeakRateLocked() {
    // The static keeps a failed start too: later calls return 0 without trying again.
    static const int rate = [] {
        // DONT_EXIT: a missing data folder must not end the process.
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (r <= 0) return 0;
        espeak_SetSynthCallback(synthCallback);
        return r;
    }();
    return rate;
}

// Lower case with "-" between the parts, as espeak-ng and BCP 47 write a tag.
std::string tagSpelling(std::string_view text) {
    std::string out = asciiLowercased(text);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// A speaking rate 0…1 (0.5 normal) as words per minute: 80…175…450, espeak-ng's range.
int wordsPerMinute(float rate) {
    // Tested before clamping because clamp would let NaN through; infinities become the normal
    // rate as well.
    const float r = std::clamp(std::isfinite(rate) ? rate : 0.5f, 0.0f, 1.0f);
    // Two straight lines meeting at 175: a rate of 0.25 gives 127.5, rounded to 128, and 0.75
    // gives 312.5, rounded to 313.
    const float wpm = r <= 0.5f ? 80.0f + (175.0f - 80.0f) * (r / 0.5f) : 175.0f + (450.0f - 175.0f) * ((r - 0.5f) / 0.5f);
    return static_cast<int>(std::lround(wpm));
}

std::shared_ptr<PcmBuffer> synthesizeLocked(const SpeechUtterance& utterance, const std::atomic<uint64_t>* generation,
                                            uint64_t expected) {
    const int rate = espeakRateLocked();
    if (rate <= 0 || utterance.text.empty()) return nullptr;
    // The library keeps its voice and parameters between calls, so all of them are set again for
    // each utterance. A missing or refused voice falls back to English.
    if (!utterance.voice || espeak_SetVoiceByName(utterance.voice->identifier.c_str()) != EE_OK) {
        espeak_SetVoiceByName("en");
    }
    const float pitch = std::isfinite(utterance.pitchMultiplier) ? utterance.pitchMultiplier : 1.0f;
    const float volume = std::isfinite(utterance.volume) ? utterance.volume : 1.0f;
    espeak_SetParameter(espeakRATE, wordsPerMinute(utterance.rate), 0);
    // A multiplier of 1 maps to 50, and 2 or more to the top value, 100.
    espeak_SetParameter(espeakPITCH, static_cast<int>(std::lround(std::clamp(50.0f * pitch, 0.0f, 100.0f))), 0);
    espeak_SetParameter(espeakVOLUME, static_cast<int>(std::lround(std::clamp(100.0f * volume, 0.0f, 100.0f))), 0);

    Collector collector;
    collector.generation = generation;
    collector.expected = expected;
    collector.limit = static_cast<std::size_t>(rate) * 60;  // a minute of speech at most
    const std::string text = utterance.text;
    // In synchronous mode the callback runs inside this call, so the collector can live on the
    // stack. The size counts the closing NUL.
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &collector);
    espeak_Synchronize();
    if (collector.samples.empty()) return nullptr;
    // A run that was cut off may leave part of the speech in the collector; it is dropped rather
    // than played.
    if (generation && generation->load(std::memory_order_relaxed) != expected) return nullptr;

    // Mono at the library's rate, the same format the constructor gives the node, since the node
    // refuses buffers of another format.
    auto buffer = PcmBuffer::make(AudioFormat{static_cast<double>(rate), 1}, static_cast<uint32_t>(collector.samples.size()));
    if (!buffer) return nullptr;
    float* out = buffer->channelData(0);
    for (std::size_t i = 0; i < collector.samples.size(); ++i) out[i] = static_cast<float>(collector.samples[i]) / 32768.0f;
    buffer->setFrameLength(static_cast<uint32_t>(collector.samples.size()));
    return buffer;
}

}  // namespace

double SpeechSynthesizer::sampleRate() {
    std::lock_guard lock(espeakMutex());
    return static_cast<double>(espeakRateLocked());
}

std::shared_ptr<PcmBuffer> SpeechSynthesizer::synthesize(const SpeechUtterance& utterance) {
    std::lock_guard lock(espeakMutex());
    return synthesizeLocked(utterance, nullptr, 0);
}

std::optional<SpeechVoice> SpeechSynthesizer::voiceForLanguage(std::string_view languageTag) {
    const std::string wanted = tagSpelling(languageTag);
    if (wanted.empty()) return std::nullopt;
    // "en-gb" gives "en"; a tag without "-" is its own primary part.
    const std::string primary = wanted.substr(0, wanted.find('-'));
    std::lock_guard lock(espeakMutex());
    if (espeakRateLocked() <= 0) return std::nullopt;
    const espeak_VOICE** voices = espeak_ListVoices(nullptr);
    if (!voices) return std::nullopt;

    // Each voice lists languages as (priority byte, text, NUL); a lower priority is a better match.
    const espeak_VOICE* best = nullptr;
    int bestRank = 0;
    for (std::size_t i = 0; voices[i]; ++i) {
        const char* entry = voices[i]->languages;
        if (!entry || !voices[i]->identifier) continue;
        while (*entry) {
            const int priority = static_cast<unsigned char>(entry[0]);
            const std::string language = tagSpelling(entry + 1);
            // 0 means no match. The priority is one byte, at most 255, so an exact match always
            // beats one on the primary part alone: for "en-gb", an exact entry of priority 5 ranks
            // 5 and an "en" entry of priority 2 ranks 1002. On equal ranks the voice listed first
            // stays.
            int rank = 0;
            if (language == wanted) rank = priority;
            else if (language == primary) rank = 1000 + priority;
            if (rank > 0 && (!best || rank < bestRank)) {
                best = voices[i];
                bestRank = rank;
            }
            // Skips the priority byte, the text and its NUL: 7 bytes for "en-gb". A zero where the
            // next priority would be ends the list.
            entry += 1 + std::strlen(entry + 1) + 1;
        }
    }
    if (!best) return std::nullopt;
    return SpeechVoice{best->identifier, best->name ? best->name : best->identifier};
}

SpeechSynthesizer::SpeechSynthesizer(AudioMixer& mixer) {
    const double rate = sampleRate();
    // The node must exist before the worker starts, as the worker uses it. The 22050 only keeps
    // the format valid when espeak-ng cannot start; synthesis then yields no buffers.
    node_ = mixer.makePlayerNode(AudioFormat{rate > 0.0 ? rate : 22050.0, 1});
    worker_ = std::thread([this] { runWorker(); });
}

SpeechSynthesizer::~SpeechSynthesizer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        generation_ += 1;
        pending_.clear();
    }
    // Makes a synthesis in progress stop at its next callback, so the join does not wait for the
    // whole utterance. The node is stopped after the join, when the worker can no longer schedule
    // anything.
    abortGeneration_.store(generation_, std::memory_order_relaxed);
    wake_.notify_all();
    worker_.join();
    node_->stop();
}

void SpeechSynthesizer::speak(SpeechUtterance utterance) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(utterance));
    }
    wake_.notify_all();
}

bool SpeechSynthesizer::stopSpeaking() {
    std::lock_guard lock(mutex_);
    // An utterance is queued, in synthesis or on the node. The worker moves it between these
    // stages under mutex_, so it is not missed in between.
    const bool wasSpeaking = !pending_.empty() || synthesizing_ || node_->pendingBufferCount() > 0;
    // Raised under the same lock as the worker's check before scheduling: a buffer is either
    // already on the node and dropped by stop(), or found outdated and discarded.
    generation_ += 1;
    abortGeneration_.store(generation_, std::memory_order_relaxed);
    pending_.clear();
    node_->stop();
    return wasSpeaking;
}

bool SpeechSynthesizer::isSpeaking() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty() || synthesizing_ || node_->pendingBufferCount() > 0;
}

void SpeechSynthesizer::runWorker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return;
        SpeechUtterance utterance = std::move(pending_.front());
        pending_.pop_front();
        // Taken together with the utterance. If this is 5 and stopSpeaking() makes it 6 during
        // synthesis, the comparison below discards the result.
        const uint64_t generation = generation_;
        synthesizing_ = true;
        lock.unlock();
        std::shared_ptr<PcmBuffer> buffer;
        {
            std::lock_guard espeak(espeakMutex());
            buffer = synthesizeLocked(utterance, &abortGeneration_, generation);
        }
        lock.lock();
        synthesizing_ = false;
        if (buffer && generation == generation_ && !stopping_) {
            if (node_->scheduleBuffer(std::move(buffer))) {
                // Needed after each scheduling, because stopSpeaking() may have left the node
                // stopped.
                node_->play();
            } else {
                noteFailure("plat.speech", node_->isAttached() ? "an utterance was dropped: the player's queue is full"
                                                               : "an utterance was dropped: the mixer has no free node");
            }
        }
    }
}

}  // namespace plat

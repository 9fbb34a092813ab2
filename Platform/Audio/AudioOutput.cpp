/*
 * Gives the mixer something that pulls it: SDL's audio callback when a device opens, otherwise a
 * null output driven by a pacing thread or by explicit renderFrames() calls. Each path ends in
 * AudioMixer::render with a whole number of frames. In the null output, clockMutex_ guards the
 * stop flag and recordMutex_ the recording, and neither is held while rendering. The mixer lives
 * in the base class and outlives the derived destructor bodies, so those bodies are where the
 * thread or device must be ended.
 */
#include "Platform/Audio/AudioOutput.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>

namespace plat {

AudioOutput::~AudioOutput() = default;

AudioOutput& AudioOutput::shared() {
    // Deliberately never destroyed: process-wide clients may still hold nodes at exit.
    static AudioOutput* const output = []() -> AudioOutput* {
        // release() gives up ownership for good, so the device's destructor never runs. A failed
        // open() has already noted its reason before the fallback is made.
        if (auto device = SdlAudioOutput::open()) return device.release();
        return new NullAudioOutput(NullAudioOutput::Clock::realTime);
    }();
    return *output;
}

// ---- Null output --------------------------------------------------------------------------------------

NullAudioOutput::NullAudioOutput(Clock clock, AudioFormat format, std::size_t recordCapacityFrames)
    : AudioOutput(format), clock_(clock),
      recordCapacitySamples_(clock == Clock::manual ? recordCapacityFrames * mixer_.outputFormat().channelCount : 0) {
    // Started in the constructor body, once every member the thread uses exists. Under this clock
    // the record capacity is 0, as nothing is recorded.
    if (clock_ == Clock::realTime) clockThread_ = std::thread([this] { runClock(); });
}

NullAudioOutput::~NullAudioOutput() {
    if (clockThread_.joinable()) {
        {
            // The flag changes under the mutex so that it cannot slip in between the clock
            // thread's check and its sleep, which would lose the wake-up and delay the join until
            // the next block is due.
            std::lock_guard lock(clockMutex_);
            stopping_ = true;
        }
        clockWake_.notify_all();
        clockThread_.join();
    }
}

std::vector<float> NullAudioOutput::renderFrames(uint32_t frames) { return renderFrames(frames, std::chrono::steady_clock::now()); }

std::vector<float> NullAudioOutput::renderFrames(uint32_t frames, std::chrono::steady_clock::time_point renderedAt) {
    if (clock_ != Clock::manual || frames == 0) return {};
    std::vector<float> block(static_cast<std::size_t>(frames) * mixer_.outputFormat().channelCount);
    mixer_.render(block.data(), frames, renderedAt);
    std::lock_guard lock(recordMutex_);
    // The inner min keeps the unsigned subtraction from wrapping. With room for 10 samples and 8
    // recorded, a block of 4 adds its first 2, yet the caller still gets all 4.
    const std::size_t room = recordCapacitySamples_ - std::min(recordCapacitySamples_, recording_.size());
    recording_.insert(recording_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(room, block.size())));
    return block;
}

std::vector<float> NullAudioOutput::recording() const {
    std::lock_guard lock(recordMutex_);
    return recording_;
}

void NullAudioOutput::clearRecording() {
    std::lock_guard lock(recordMutex_);
    recording_.clear();
}

void NullAudioOutput::runClock() {
    constexpr uint32_t kBlockFrames = 1024;
    constexpr int kCatchUpBlocks = 4;
    std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * mixer_.outputFormat().channelCount);
    // At 44.1 kHz a block of 1024 frames lasts about 23.2 ms.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kBlockFrames / mixer_.outputFormat().sampleRate));
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(clockMutex_);
    while (!stopping_) {
        // Unlocked while rendering, so the destructor can set the flag without waiting for the
        // block.
        lock.unlock();
        mixer_.render(block.data(), kBlockFrames);
        lock.lock();
        // The deadline advances by whole periods rather than from the wake time, so small delays
        // do not add up. If it is then 50 ms behind, under the limit of about 93 ms, the waits
        // return at once and about three blocks run back to back.
        next += period;
        const auto now = std::chrono::steady_clock::now();
        // Late by a few blocks (a busy machine woke the thread late): caught up at once, as a device's
        // buffer covers it. Later than that (a stall): on from now, as a device that underran.
        if (now - next > kCatchUpBlocks * period) next = now;
        clockWake_.wait_until(lock, next, [this] { return stopping_; });
    }
}

// ---- SDL2 device --------------------------------------------------------------------------------------

namespace {

// Runs on SDL's audio thread. `length` is in bytes: a stereo frame takes 8, so 8192 bytes are 1024
// frames.
void sdlAudioCallback(void* user, Uint8* stream, int length) {
    auto* mixer = static_cast<AudioMixer*>(user);
    const auto bytesPerFrame = static_cast<int>(sizeof(float) * mixer->outputFormat().channelCount);
    mixer->render(reinterpret_cast<float*>(stream), static_cast<uint32_t>(length / bytesPerFrame));
}

}  // namespace

std::unique_ptr<SdlAudioOutput> SdlAudioOutput::open(AudioFormat format, std::string* whyNot) {
    const auto refuse = [&](const std::string& why) -> std::unique_ptr<SdlAudioOutput> {
        noteFailure("plat.audio", "no sound output: " + why);
        if (whyNot) *whyNot = why;
        return nullptr;
    };
    if (!format.isValid()) return refuse("the format is not one a device plays");
    keepSoundLibrariesOffTheConsole();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return refuse(std::string("no audio driver: ") + SDL_GetError());
    // Built before the device opens because the callback is given the address of its mixer. That
    // address stays put when the unique_ptr is returned.
    std::unique_ptr<SdlAudioOutput> output(new SdlAudioOutput(format));
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(format.sampleRate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = static_cast<Uint8>(format.channelCount);
    wanted.samples = 1024;
    wanted.callback = sdlAudioCallback;
    wanted.userdata = &output->mixer_;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts our format to the hardware's, so the mixer's format holds.
    output->device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (output->device_ == 0) {
        const char* driver = SDL_GetCurrentAudioDriver();
        // SDL's error text is copied before the subsystem is shut down. With device_ still 0 the
        // destructor skips its own SDL_QuitSubSystem, so the init above is balanced exactly once.
        const std::string why = std::string("no device opens on ") + (driver ? driver : "SDL") + ": " + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return refuse(why);
    }
    // SDL opens a device paused; the callback starts pulling the mixer only from here.
    SDL_PauseAudioDevice(output->device_, 0);
    return output;
}

SdlAudioOutput::~SdlAudioOutput() {
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);  // waits for the callback in progress
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

}  // namespace plat

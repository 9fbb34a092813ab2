/*
 * Opens SDL's default capture device and passes each captured buffer to one installed tap. The tap
 * and the buffer size are shared with SDL's audio thread and guarded by one mutex; the device id
 * has no lock, so start, stop and isRunning belong on one thread. The buffer size is read when the
 * device opens, so it has to be installed before start to take effect.
 */
#include "Platform/Speech/AudioInput.hpp"
#include "Platform/Speech/SpeechRecognizer.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <SDL2/SDL.h>

#include <mutex>
#include <string>
#include <utility>

namespace plat {

namespace {

class SdlMicrophoneInput final : public AudioInput {
public:
    ~SdlMicrophoneInput() override {
        // Closing the device first means no callback can reach the tap or the mutex once they are
        // destroyed, and the subsystem is released after its device.
        stop();
        if (subsystemReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    int inputSampleRate() override {
        if (!ensureSubsystem()) return 0;
        // Asking the device count first keeps ALSA from complaining on stderr about a default device
        // that does not exist (machines without sound hardware).
        return SDL_GetNumAudioDevices(1) > 0 ? kSpeechSampleRate : 0;
    }

    void installTap(std::size_t bufferFrames, Tap tap) override {
        std::lock_guard lock(tapMutex_);
        bufferFrames_ = bufferFrames;
        tap_ = std::move(tap);
    }

    void removeTap() override {
        std::lock_guard lock(tapMutex_);
        tap_ = nullptr;
    }

    bool start() override {
        if (device_ != 0) return true;
        if (inputSampleRate() <= 0) return false;
        SDL_AudioSpec want{};
        want.freq = kSpeechSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        {
            std::lock_guard lock(tapMutex_);
            // Zero or more than 8192 frames falls back to 1024. The upper bound also keeps the
            // 16-bit cast from wrapping: 65537 would become 1.
            want.samples = static_cast<Uint16>(bufferFrames_ > 0 && bufferFrames_ <= 8192 ? bufferFrames_ : 1024);
        }
        want.callback = &SdlMicrophoneInput::captured;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts whatever the device delivers to the format asked for.
        device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (device_ == 0) {
            noteFailure("plat.microphone", std::string("no microphone opens: ") + SDL_GetError());
            return false;
        }
        // SDL opens a device paused, so no callback comes before this call.
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void stop() override {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);  // waits for a callback in progress
        device_ = 0;
    }

    bool isRunning() const override { return device_ != 0; }

private:
    bool ensureSubsystem() {
        // The first outcome is remembered: a failed driver is logged once and not tried again by
        // this object.
        if (!subsystemTried_) {
            subsystemTried_ = true;
            subsystemReady_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            if (!subsystemReady_) noteFailure("plat.microphone", std::string("no audio driver: ") + SDL_GetError());
        }
        return subsystemReady_;
    }

    static void SDLCALL captured(void* userdata, Uint8* stream, int length) {
        auto* self = static_cast<SdlMicrophoneInput*>(userdata);
        // Held while the tap runs, so removeTap returns only after a running tap has finished; a
        // tap that calls installTap or removeTap would block on itself.
        std::lock_guard lock(self->tapMutex_);
        if (!self->tap_ || length <= 0) return;
        // The length is in bytes: 2048 bytes make 1024 samples. The span points into SDL's buffer
        // and is valid only during the call.
        self->tap_(std::span<const std::int16_t>(reinterpret_cast<const std::int16_t*>(stream),
                                                 static_cast<std::size_t>(length) / sizeof(std::int16_t)));
    }

    bool subsystemTried_ = false;
    bool subsystemReady_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::mutex tapMutex_;
    std::size_t bufferFrames_ = 1024;
    Tap tap_;
};

}  // namespace

std::unique_ptr<AudioInput> makeMicrophoneInput() { return std::make_unique<SdlMicrophoneInput>(); }

}  // namespace plat

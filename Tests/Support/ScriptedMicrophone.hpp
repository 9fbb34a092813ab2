#pragma once
// A microphone for tests: the test hands it buffers, as the audio thread would hand over what it captured.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Platform/Speech/AudioInput.hpp"

namespace testsupport {

class ScriptedMicrophone final : public plat::AudioInput {
public:
    explicit ScriptedMicrophone(int rate = 16000, bool startSucceeds = true)
        : rate_(rate), startSucceeds_(startSucceeds) {}

    int inputSampleRate() override { return rate_; }
    void installTap(std::size_t, Tap tap) override {
        ++taps;
        tap_ = std::move(tap);
    }
    void removeTap() override { tap_ = nullptr; }
    bool start() override { return running = startSucceeds_; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    // One captured buffer; nothing happens while stopped or without a tap.
    void push(std::span<const int16_t> samples) {
        if (running && tap_) tap_(samples);
    }
    // 1024 samples of a steady, loud tone: enough to count as speech.
    void speak() {
        std::vector<int16_t> voice(1024);
        for (size_t i = 0; i < voice.size(); ++i) voice[i] = int16_t(9000 * std::sin(0.2 * double(i)));
        push(voice);
    }

    int taps = 0;
    bool running = false;

private:
    int rate_;
    bool startSucceeds_;
    Tap tap_;
};

}  // namespace testsupport

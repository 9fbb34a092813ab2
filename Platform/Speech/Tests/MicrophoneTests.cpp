#include "Platform/Speech/AudioInput.hpp"
#include "Platform/Speech/SpeechRecognizer.hpp"

#include <gtest/gtest.h>

namespace {

// Machines without sound hardware (CI) must answer "no microphone" quickly and refuse to start;
// machines with one report the recogniser's rate. Nothing is opened by asking.
TEST(Microphone, DefaultInputAnswersItsFormatAndWithoutADeviceRefusesToStart) {
    auto microphone = plat::makeMicrophoneInput();
    const int rate = microphone->inputSampleRate();
    EXPECT_TRUE(rate == 0 || rate == plat::kSpeechSampleRate) << rate;
    EXPECT_FALSE(microphone->isRunning());
    if (rate == 0) {
        EXPECT_FALSE(microphone->start());
        EXPECT_FALSE(microphone->isRunning());
        microphone->stop();  // harmless when not running
    }
}

}  // namespace

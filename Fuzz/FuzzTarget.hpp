#pragma once
// One fuzz target per reader of outside bytes (Fuzz/Targets/*.cpp). Each file gives:
// - libFuzzer's entry point, which feeds the bytes to the reader and turns any property the reader
//   promises (its own error, nothing on bad bytes, a round trip through its writer) into a crash when
//   it does not hold. Every throw the reader does not promise escapes and ends the run as a crash too;
// - `vellamfuzz::seeds()`: inputs made by the format's own writers, the starting corpus. The fuzz
//   build writes them out when VELLAM_FUZZ_SEED_DIR is set (SeedWriter.cpp); the unit-test build replays
//   them and every kept regression input (ReplayTests.cpp).
// An entry point must not keep state between inputs: a regression input must fail on its own.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vellamfuzz {

using Input = std::vector<uint8_t>;

// The starting corpus of the target linked into this program.
std::vector<Input> seeds();

inline Input bytesOf(std::string_view text) { return Input(text.begin(), text.end()); }

inline std::string_view textOf(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A broken promise of the reader: reported and ended like a crash, so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

}  // namespace vellamfuzz

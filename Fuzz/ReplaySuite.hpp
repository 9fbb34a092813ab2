#pragma once
// Unit-test build: every fuzz target is compiled into the one test program `FuzzReplay`, a few to a
// translation unit. Each target's entry point and `seeds()` get names of their own there (macros set
// around its file, see Fuzz/CMakeLists.txt), and it registers its suite `<Source>Replay` here.

#include "FuzzTarget.hpp"

namespace vellamfuzz {

using Entry = int (*)(const uint8_t* data, size_t size);
using Seeds = std::vector<Input> (*)();

// Registers the suite's two tests: the entry point over its seeds, and over every input kept in
// `regressionDir` (inputs that once made it fail), so a fixed fault stays fixed. Returns true, for a
// namespace-scope initialiser.
bool registerReplaySuite(const char* suite, Entry entry, Seeds seeds, const char* regressionDir);

}  // namespace vellamfuzz

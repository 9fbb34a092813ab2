// The smoke run of a benchmark program: CTest's bench-smoke entries (scripts/test, CI) set
// VELLAM_BENCH_SMOKE=1 and run each picked case once, to check that the program still builds and runs.
// A case whose only size takes minutes (a whole suite, a trailer) takes its small size from here;
// measurements run without the variable and keep their real sizes.
#pragma once

#include <cstdlib>
#include <string_view>

namespace vellambench {

inline bool smokeRun() {
    static const bool smoke = [] {
        const char* value = std::getenv("VELLAM_BENCH_SMOKE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return smoke;
}

// `full` when measuring, `smoke` in a smoke run.
template <class T>
T fullOrSmoke(T full, T smoke) {
    return smokeRun() ? smoke : full;
}

}  // namespace vellambench

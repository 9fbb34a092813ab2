// A Google Benchmark program whose cases are told to it, for the tests of the smoke runs' pass rule
// (Benchmarks/Tests): VELLAM_SCRIPTED_CASES lists the cases separated by '|', each either "ran" or the
// error message the case reports ("no image"); VELLAM_SCRIPTED_EXIT, when set, is the status the program
// ends with after its run. Its cases are named BM_Scripted/<n>, from 0.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* listed = std::getenv("VELLAM_SCRIPTED_CASES");
    std::vector<std::string> cases;
    std::string all = listed ? listed : "";
    for (size_t from = 0; !all.empty();) {
        const size_t bar = all.find('|', from);
        cases.push_back(all.substr(from, bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    for (size_t n = 0; n < cases.size(); ++n) {
        benchmark::RegisterBenchmark(("BM_Scripted/" + std::to_string(n)).c_str(),
                                     [error = cases[n]](benchmark::State& state) {
                                         if (error != "ran") {
                                             state.SkipWithError(error.c_str());
                                             return;
                                         }
                                         for (auto _ : state) benchmark::DoNotOptimize(error.size());
                                     })
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const char* status = std::getenv("VELLAM_SCRIPTED_EXIT");
    return status ? std::atoi(status) : 0;
}

// The hardware manifest and the benchmark receipts' regression gate from the command line.
//
//   vellam-hardware manifest [--no-gpu]
//       prints this machine's manifest as JSON (keys sorted); --no-gpu leaves the Vulkan device out.
//   vellam-hardware gate <baseline.json> <candidate.json> --latency-pct L --memory-pct M
//       compares two receipt files and prints the gate's report as JSON.
//   vellam-hardware living-world [--frames N] [--no-gpu] [--out receipt.json]
//       runs the living world's acceptance benchmark (24 simulated hours, a save-and-restore check and
//       N timed frames, 600 by default) and prints its receipt; --out also writes it to that file.
//   vellam-hardware proofs [--no-gpu]
//       runs the memory-traffic proofs and prints their receipt.
//   vellam-hardware suite [--no-gpu] [--proofs] [--frame-seconds S] [--quick] [--out receipt.json]
//                         [--baseline baseline.json --latency-pct L --memory-pct M]
//       runs the physical benchmark suite with a progress line per benchmark on standard error; prints
//       its receipt, or with a baseline the gate's report on the new receipt; --out also writes the
//       receipt. Frame pacing runs S seconds (10 by default, at least 0.5). --quick runs tiny sizes and half a
//       second of frames unless told otherwise (a check that everything runs, not a measurement); its
//       receipt says "quick": true, and the gate compares a quick receipt only with another quick one.
//   vellam-hardware thermal [--sustained-thermal-sec N] [--window-sec W] [--no-gpu] [--out report.json]
//       keeps the GPU busy for N seconds (60 by default, at least 5) and prints the sustained thermal
//       profile in windows of W seconds (10 by default, at least 2: a shorter one is refused), with a line
//       per window on standard error.
//
// --out and --baseline are checked before the work starts. A wrong command line names the argument at
// fault before the usage.
// Exit status: 0 when the manifest, a receipt, a profile or the proofs were printed or every check passed, 1 when a
// check failed (a regression, a metric missing from the candidate, one the baseline cannot be compared
// on, or no metric measured in both receipts), the work itself failed or standard output could not be written, 2 when the command line is wrong, a receipt cannot be read or compared (a
// quick one with a full one) or an output file cannot be written.

#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRMemoryTrafficOptimizers.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/NumberText.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/Device.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The fault first, naming the argument, then the usage.
int usage(const std::string& fault) {
    std::cerr << "vellam-hardware: " << fault << "\n"
              << "usage: vellam-hardware manifest [--no-gpu]\n"
                 "       vellam-hardware gate <baseline.json> <candidate.json> --latency-pct L --memory-pct M\n"
                 "       vellam-hardware living-world [--frames N] [--no-gpu] [--out receipt.json]\n"
                 "       vellam-hardware proofs [--no-gpu]\n"
                 "       vellam-hardware suite [--no-gpu] [--proofs] [--frame-seconds S] [--quick] [--out receipt.json]\n"
                 "                             [--baseline baseline.json --latency-pct L --memory-pct M]\n"
                 "       vellam-hardware thermal [--sustained-thermal-sec N] [--window-sec W] [--no-gpu] [--out report.json]\n";
    return kUsage;
}

std::string unexpected(std::string_view command, std::string_view argument) {
    return std::string(command) + " does not take " + plat::quotedShownText(argument);
}

// An output file opened before the work: a path that cannot be written is refused before a run of
// minutes, not after it. The text goes in when the work is done.
class Output {
public:
    // Throws DomainError("plat.file", ...) when the file cannot be made there.
    explicit Output(const std::optional<std::string>& path) {
        if (path) pending_ = std::make_unique<plat::PendingFile>(*path);
    }
    // Writes the whole text and moves it into place; false, with the reason on standard error, on failure.
    bool finish(std::string_view text) {
        if (!pending_) return true;
        try {
            pending_->write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
            pending_->commit(plat::PendingFile::Placement::replaceExisting);
            return true;
        } catch (const plat::DomainError& e) {
            std::cerr << "vellam-hardware: " << plat::shownText(e.message()) << "\n";
            return false;
        }
    }

private:
    std::unique_ptr<plat::PendingFile> pending_;
};

// Opens --out before the work; a failure is reported and gives nothing.
std::unique_ptr<Output> openOutput(const std::optional<std::string>& path) {
    try {
        return std::make_unique<Output>(path);
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hardware: --out: " << plat::shownText(e.message()) << "\n";
        return nullptr;
    }
}

// A regression tolerance in percent ("--latency-pct 5"): a number from 0 up, since a negative one would
// call a receipt compared with itself a regression. The fault, naming the option, or nothing.
std::optional<std::string> readTolerance(std::string_view option, std::string_view text, std::optional<double>& slot) {
    const auto value = plat::readNumber<double>(text);
    if (value.fault == plat::NumberFault::tooLarge) return std::string(option) + " " + plat::quotedShownText(text) + " is too large";
    if (!value || value.value < 0) return std::string(option) + " takes a finite number from 0 up, not " + plat::quotedShownText(text);
    slot = value.value;
    return std::nullopt;
}

// Prints the gate's report on two receipts; passed when every check passed. A DomainError (receipts
// that cannot be compared, a tolerance the report cannot show) goes to the caller.
int printGateReport(const DSRPhysicalBenchmarkReceipt& baseline, const DSRPhysicalBenchmarkReceipt& candidate,
                    double latencyPct, double memoryPct) {
    const auto report = DSRRegressionGate::evaluate(baseline, candidate, latencyPct, memoryPct);
    std::cout << plat::dumpChecked(report.toJSON(), 2) << "\n";
    return report.overallPassed ? kPassed : kFailed;
}

int manifest(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    for (const auto arg : args) {
        if (arg != "--no-gpu") return usage(unexpected("manifest", arg));
        withGPU = false;
    }
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    std::cout << plat::dumpChecked(DSRHardwareCapabilityManifest::discover(device).toJSON(), 2) << "\n";
    return kPassed;
}

int gate(const std::vector<std::string_view>& args) {
    std::vector<std::string_view> files;
    std::optional<double> latency;
    std::optional<double> memory;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--latency-pct" || args[i] == "--memory-pct") && i + 1 < args.size()) {
            if (const auto fault = readTolerance(args[i], args[i + 1], args[i] == "--latency-pct" ? latency : memory)) {
                return usage(*fault);
            }
            ++i;
        } else if (!args[i].starts_with("--")) {
            files.push_back(args[i]);
        } else {
            return usage(unexpected("gate", args[i]));
        }
    }
    if (files.size() != 2) return usage("gate takes two receipt files, not " + std::to_string(files.size()));
    if (!latency) return usage("gate needs --latency-pct");
    if (!memory) return usage("gate needs --memory-pct");
    try {
        return printGateReport(DSRRegressionGate::loadReceipt(std::string(files[0])),
                               DSRRegressionGate::loadReceipt(std::string(files[1])), *latency, *memory);
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hardware: " << plat::shownText(e.message()) << "\n";
        return kUsage;
    }
}

int livingWorld(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    int64_t frames = 600;
    std::optional<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-gpu") {
            withGPU = false;
        } else if (args[i] == "--frames" && i + 1 < args.size()) {
            const std::string_view text = args[++i];
            const auto value = plat::readNumber<int64_t>(text);
            if (!value || value.value < 1 || value.value > 1000000) {
                return usage("--frames takes a whole number from 1 to 1000000, not " + plat::quotedShownText(text));
            }
            frames = value.value;
        } else if (args[i] == "--out" && i + 1 < args.size()) {
            out = std::string(args[++i]);
        } else {
            return usage(unexpected("living-world", args[i]));
        }
    }
    const auto output = openOutput(out);
    if (!output) return kUsage;
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    const auto receipt = DSRLivingWorldBenchmark::runSimulationAcceptanceBenchmark(device, frames);
    const std::string text = plat::dumpChecked(receipt.toJSON(), 2);
    if (!output->finish(text)) return kUsage;
    std::cout << text << "\n";
    return kPassed;
}

int proofs(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    for (const auto arg : args) {
        if (arg != "--no-gpu") return usage(unexpected("proofs", arg));
        withGPU = false;
    }
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    const auto manifest = DSRHardwareCapabilityManifest::discover(device);
    std::cout << plat::dumpChecked(DSRMemoryTrafficOptimizers::runV15EfficiencyProofs(device, manifest).toJSON(), 2)
              << "\n";
    return kPassed;
}

// A finite number of seconds within [0, limit].
std::optional<double> secondsArgument(std::string_view text, double limit) {
    const auto value = plat::readNumber<double>(text);
    if (!value || value.value < 0 || value.value > limit) return std::nullopt;
    return value.value;
}

int suite(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    bool proofs = false;
    bool quick = false;
    std::optional<double> frameSeconds;
    std::optional<std::string> out;
    std::optional<std::string> baselineFile;
    std::optional<double> latency;
    std::optional<double> memory;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--no-gpu") {
            withGPU = false;
        } else if (args[i] == "--proofs") {
            proofs = true;
        } else if (args[i] == "--quick") {
            quick = true;
        } else if (args[i] == "--frame-seconds" && hasValue) {
            const auto value = secondsArgument(args[++i], 3600);
            if (!value) return usage("--frame-seconds takes a number of seconds from 0 to 3600, not " + plat::quotedShownText(args[i]));
            frameSeconds = value;
        } else if (args[i] == "--out" && hasValue) {
            out = std::string(args[++i]);
        } else if (args[i] == "--baseline" && hasValue) {
            baselineFile = std::string(args[++i]);
        } else if ((args[i] == "--latency-pct" || args[i] == "--memory-pct") && hasValue) {
            if (const auto fault = readTolerance(args[i], args[i + 1], args[i] == "--latency-pct" ? latency : memory)) {
                return usage(*fault);
            }
            ++i;
        } else {
            return usage(unexpected("suite", args[i]));
        }
    }
    if (baselineFile && !latency) return usage("--baseline needs --latency-pct");
    if (baselineFile && !memory) return usage("--baseline needs --memory-pct");
    if (!baselineFile && (latency || memory)) return usage(std::string(latency ? "--latency-pct" : "--memory-pct") + " needs --baseline");
    // The baseline is read before the run, so a wrong path does not cost a whole suite.
    std::optional<DSRPhysicalBenchmarkReceipt> baseline;
    try {
        if (baselineFile) {
            baseline = DSRRegressionGate::loadReceipt(*baselineFile);
            DSRRegressionGate::checkComparable(baseline->quick, quick);
        }
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hardware: " << plat::shownText(e.message()) << "\n";
        return kUsage;
    }
    // So is --out: the receipt of a whole suite is not lost to a path that cannot be written.
    const auto output = openOutput(out);
    if (!output) return kUsage;

    const auto sizes = quick ? DSRBenchmarkSuite::DSRSuiteSizes::quick() : DSRBenchmarkSuite::DSRSuiteSizes{};
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    std::cerr << "vellam-hardware: benchmark suite on " << (device ? device->name() : std::string("no GPU"))
              << (quick ? " at tiny sizes" : "") << (proofs ? ", with the runtime's proofs" : "") << "\n";
    const auto started = std::chrono::steady_clock::now();
    auto receipt = DSRBenchmarkSuite::runFullBaseline(
        frameSeconds.value_or(quick ? 0.5 : 10.0), proofs, device, sizes, [](const DSRBenchmarkSuite::DSRSuiteStepDone& step) {
            char line[160];
            std::snprintf(line, sizeof line, "vellam-hardware: [%d/%d] %s: %.1f s\n", step.index, step.count,
                          step.name.c_str(), step.seconds);
            std::cerr << line << std::flush;
        });
    char total[96];
    std::snprintf(total, sizeof total, "vellam-hardware: suite done in %.1f s\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::cerr << total;
    receipt.quick = quick;

    const std::string text = plat::dumpChecked(receipt.toJSON(), 2);
    if (!output->finish(text)) return kUsage;
    if (!baseline) {
        std::cout << text << "\n";
        return kPassed;
    }
    try {
        return printGateReport(*baseline, receipt, *latency, *memory);
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hardware: " << plat::shownText(e.message()) << "\n";
        return kUsage;
    }
}

int thermal(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    double seconds = 60.0;
    double window = 10.0;
    std::optional<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--no-gpu") {
            withGPU = false;
        } else if ((args[i] == "--sustained-thermal-sec" || args[i] == "--window-sec") && hasValue) {
            // A day at most: a profile is one run the user waits for. The profiler's windows are never
            // shorter than 2 s, so a shorter one is refused rather than quietly lengthened.
            const bool isWindow = args[i] == "--window-sec";
            const double least = isWindow ? 2.0 : 0.0;
            const auto value = secondsArgument(args[i + 1], 86400);
            if (!value || *value < least) {
                return usage(std::string(args[i]) + " takes a number of seconds from " + (isWindow ? "2" : "0") +
                             " to 86400, not " + plat::quotedShownText(args[i + 1]));
            }
            (isWindow ? window : seconds) = *value;
            ++i;
        } else if (args[i] == "--out" && hasValue) {
            out = std::string(args[++i]);
        } else {
            return usage(unexpected("thermal", args[i]));
        }
    }
    const auto output = openOutput(out);
    if (!output) return kUsage;
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    std::cerr << "vellam-hardware: sustained thermal profile of " << std::max(seconds, 5.0) << " s on "
              << (device ? device->name() : std::string("no GPU")) << "\n";
    const auto report = DSRSustainedThermalProfiler::run(seconds, window, device, [](const DSRThermalWindowSample& w) {
        char line[192];
        std::snprintf(line, sizeof line, "vellam-hardware: %.1f s: %lld frames, p50 %.2f ms, p95 %.2f ms, %lld over 16.67 ms, %s\n",
                      w.elapsedSeconds, static_cast<long long>(w.framesInWindow), w.p50Ms, w.p95Ms,
                      static_cast<long long>(w.deadlineMissCountOver16_67ms), w.thermalState.c_str());
        std::cerr << line << std::flush;
    });
    const std::string text = plat::dumpChecked(report.toJSON(), 2);
    if (!output->finish(text)) return kUsage;
    std::cout << text << "\n";
    return kPassed;
}

int run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command given");
    const std::string_view command = args.front();
    args.erase(args.begin());
    if (command == "manifest") return manifest(args);
    if (command == "gate") return gate(args);
    if (command == "living-world") return livingWorld(args);
    if (command == "proofs") return proofs(args);
    if (command == "suite") return suite(args);
    if (command == "thermal") return thermal(args);
    return usage("unknown command " + plat::quotedShownText(command));
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-hardware", kFailed, [&] { return run(argc, argv); });
}

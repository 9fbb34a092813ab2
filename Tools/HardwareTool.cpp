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
//
// Exit status: 0 when the manifest, a receipt or the proofs were printed or every check passed, 1 when a check failed (a
// regression, a metric missing from the candidate, or one the baseline cannot be compared on), 2 when
// the command line is wrong or a receipt cannot be read.

#include "DrumveilSiliconRuntime/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/DSRMemoryTrafficOptimizers.hpp"
#include "DrumveilSiliconRuntime/DSRRegressionGate.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/GPU/Device.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage() {
    std::cerr << "usage: vellam-hardware manifest [--no-gpu]\n"
                 "       vellam-hardware gate <baseline.json> <candidate.json> --latency-pct L --memory-pct M\n"
                 "       vellam-hardware living-world [--frames N] [--no-gpu] [--out receipt.json]\n"
                 "       vellam-hardware proofs [--no-gpu]\n";
    return kUsage;
}

// A finite percentage in plain decimal; "nan", "inf" and trailing text are refused.
std::optional<double> percentage(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

int manifest(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    for (const auto arg : args) {
        if (arg != "--no-gpu") return usage();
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
            const auto value = percentage(args[i + 1]);
            if (!value) {
                std::cerr << "vellam-hardware: " << args[i] << " takes a finite number, not \"" << args[i + 1] << "\"\n";
                return kUsage;
            }
            (args[i] == "--latency-pct" ? latency : memory) = value;
            ++i;
        } else if (!args[i].starts_with("--")) {
            files.push_back(args[i]);
        } else {
            return usage();
        }
    }
    if (files.size() != 2 || !latency || !memory) return usage();
    try {
        const auto baseline = DSRRegressionGate::loadReceipt(std::string(files[0]));
        const auto candidate = DSRRegressionGate::loadReceipt(std::string(files[1]));
        const auto report = DSRRegressionGate::evaluate(baseline, candidate, *latency, *memory);
        std::cout << plat::dumpChecked(report.toJSON(), 2) << "\n";
        return report.overallPassed ? kPassed : kFailed;
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hardware: " << e.what() << "\n";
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
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), frames);
            if (ec != std::errc() || end != text.data() + text.size() || frames < 1 || frames > 1000000) return usage();
        } else if (args[i] == "--out" && i + 1 < args.size()) {
            out = std::string(args[++i]);
        } else {
            return usage();
        }
    }
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    const auto receipt = DSRLivingWorldBenchmark::runSimulationAcceptanceBenchmark(device, frames);
    try {
        if (out) DSRLivingWorldBenchmark::saveReceipt(receipt, *out);
    } catch (const plat::DomainError& e) {
        std::cerr << "vellam-hardware: " << e.what() << "\n";
        return kUsage;
    }
    std::cout << plat::dumpChecked(receipt.toJSON(), 2) << "\n";
    return kPassed;
}

int proofs(const std::vector<std::string_view>& args) {
    bool withGPU = true;
    for (const auto arg : args) {
        if (arg != "--no-gpu") return usage();
        withGPU = false;
    }
    const auto device = withGPU ? plat::gpu::Device::systemDefault() : nullptr;
    const auto manifest = DSRHardwareCapabilityManifest::discover(device);
    std::cout << plat::dumpChecked(DSRMemoryTrafficOptimizers::runV15EfficiencyProofs(device, manifest).toJSON(), 2)
              << "\n";
    return kPassed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string_view command = args.front();
    args.erase(args.begin());
    if (command == "manifest") return manifest(args);
    if (command == "gate") return gate(args);
    if (command == "living-world") return livingWorld(args);
    if (command == "proofs") return proofs(args);
    return usage();
}

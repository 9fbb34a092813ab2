// vellam-frame-audit: the quality gates over PNG files, for a developer (the game itself runs them only
// behind its QA launch flag).
//   vellam-frame-audit [--save] <file.png>...   frame gates, OCR critic and layout critic per file; one
//                                               JSON report per file on standard output; --save also
//                                               writes "<file>.qa.json" into the per-user QA folder
//   vellam-frame-audit --self-test              the critics' and the gore auditor's built-in traps
// Exit status: 0 when everything passed, 1 when a gate failed, 2 for bad arguments, unreadable files or a
// report that could not be written (standard output included).
#include "DrumveilAssetIO/RealismQA/KivAnatomicalRealismAuditorV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisionLayoutOverlapCriticV1075.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"
#include "DrumveilAssetIO/RealismQA/RealismQAReportFiles.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

int selfTest() {
    const auto ocr = KivDeepVisionOCRRealismCriticV1310::runSelfTestTrapCheck();
    const auto layout = KivVisionLayoutOverlapCriticV1075::runSelfTestTrapCheck();
    const auto anatomy = KivAnatomicalRealismAuditorV1310::runHeadDuplicationTrapSelfTest();
    plat::json out;
    out["ocrTrapCaught"] = ocr.caughtDefects;
    out["ocrTrapReport"] = toJSON(ocr.report);
    out["layoutTrapCaught"] = layout.caughtOverlapOrLeak;
    out["layoutTrapReport"] = toJSON(layout.report);
    out["anatomicalTraps"] = anatomy.summary;
    std::printf("%s\n", plat::dumpChecked(out, 2).c_str());
    return ocr.caughtDefects && layout.caughtOverlapOrLeak && anatomy.caughtMultiHeadBug && anatomy.caughtMutualExclusionBug ? 0 : 1;
}

int run(int argc, char** argv) {
    std::vector<std::string> files;
    bool save = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--self-test" && argc == 2) return selfTest();
        if (arg == "--save") {
            save = true;
        } else if (!arg.empty() && arg[0] != '-') {
            files.push_back(arg);
        } else {
            files.clear();
            break;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: vellam-frame-audit [--save] <file.png>...\n       vellam-frame-audit --self-test\n");
        return 2;
    }
    const auto folder = save ? realismQAFolder() : std::nullopt;
    if (save && !folder) {
        std::fprintf(stderr, "vellam-frame-audit: no per-user folder to save reports in\n");
        return 2;
    }
    int status = 0;
    for (const std::string& file : files) {
        std::string whyNot;
        const auto image = plat::readPNG(file, uint64_t(1) << 26, &whyNot);
        if (!image) {
            std::fprintf(stderr, "vellam-frame-audit: %s: %s\n", plat::shownText(file).c_str(), plat::shownText(whyNot).c_str());
            status = 2;
            continue;
        }
        // The name is shown in the report (JSON, UTF-8 only): bytes of another encoding become U+FFFD.
        const std::string name = plat::repairedUTF8(std::filesystem::path(file).filename().string());
        const auto frame = KivVisualPhotorealismAuditorV1310::auditFrame(*image, name);
        const auto ocr = KivDeepVisionOCRRealismCriticV1310::auditImage(*image, name, true, 2.6, 0.16, false);
        const auto layout = KivVisionLayoutOverlapCriticV1075::auditImage(*image, name, true);
        plat::json report;
        report["frameGates"] = toJSON(frame);
        report["ocrCritic"] = toJSON(ocr);
        report["layoutCritic"] = toJSON(layout);
        report["passed"] = frame.passed && ocr.passed && layout.passedCleanLayoutGate;
        try {
            std::printf("%s\n", plat::dumpChecked(report, 2).c_str());
            if (folder) {
                const auto saved = writeRealismQAReport(report, name + ".qa.json", *folder);
                std::fprintf(stderr, "saved %s\n", plat::shownText(saved.string()).c_str());
            }
        } catch (const plat::DomainError& error) {
            std::fprintf(stderr, "vellam-frame-audit: %s: %s\n", plat::shownText(name).c_str(), plat::shownText(error.message()).c_str());
            status = 2;
            continue;
        }
        if (status == 0 && !report["passed"].get<bool>()) status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A report that cannot be written counts as one that cannot be saved: 2, never a gate's 1.
    return plat::runTool("vellam-frame-audit", 2, [&] { return run(argc, argv); });
}

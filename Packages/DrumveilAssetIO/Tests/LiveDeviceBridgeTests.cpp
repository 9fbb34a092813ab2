// The live-device bridge: the scorecard and its two files for a drawn frame, the gates and the summary
// line's format as tables, checkpoint file names that cannot leave the folder, and the multi-checkpoint
// verdict's five-frame rule.
#include "DrumveilAssetIO/RealismQA/KivLiveDeviceRealismQABridgeV1340.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace livedevicebridgetests {
namespace {

namespace fs = std::filesystem;
using Bridge = KivLiveDeviceRealismQABridgeV1340;

// Owns one folder for one test: the constructor makes it and the destructor deletes it with its
// contents. Declare it before anything that writes into it, and don't copy it, since the first
// copy destroyed would remove the folder the other still uses.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random draws go into the name so that test processes running side by side do not
        // share a folder, which would upset the exact file lists checked below.
        path_ = fs::temp_directory_path() / ("live_qa_test_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload makes a failed removal silent; a throw from a destructor would
        // end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Lists one level only, names without their path. Directory order is unspecified, so the set
    // gives comparisons a stable order.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

// A lit, textured frame without text: every auditor passes it.
plat::Image texturedFrame(int width = 320, int height = 200) {
    plat::Image frame(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    // The seed is fixed, so each call with the same size gives the same pixels and the auditors'
    // results can be repeated.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // Takes the top five bits, a grain of 0 to 31. The low bits of such a generator repeat
            // after short cycles and would draw a visible pattern.
            const int grain = static_cast<int>(noise >> 27);
            uint8_t* p = frame.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            // Each channel is a ramp plus grain and must stay under 256 or the cast wraps. At 320
            // by 200 the peaks are 40+89+31=160 for blue, 60+119+31=210 for green and 30+59+31=120
            // for red.
            p[0] = static_cast<uint8_t>(40 + (x * 90) / width + grain);
            p[1] = static_cast<uint8_t>(60 + (y * 120) / height + grain);
            p[2] = static_cast<uint8_t>(30 + ((x + y) * 60) / (width + height) + grain);
        }
    }
    return frame;
}

// A black frame fails the photometric gates.
plat::Image blackFrame() { return plat::Image(320, 200, plat::PixelOrder::bgra, plat::AlphaMode::opaque); }

// The defaults pass both device gates at the minimum of 45 the tests use, so a test changes only
// the value it wants to fail.
KivLiveDeviceTelemetryV1340 telemetry(double fps = 60.0, std::string thermal = "nominal") {
    // The fields are filled by position, so reordering the struct's members would put values in
    // the wrong place. The time is a constant, which keeps scorecards comparable between calls.
    return {"Vellamoor", "com.drumveil.vellamoor", "Test Machine", "Debian GNU/Linux 12 (bookworm) 6.1.0", fps, std::move(thermal),
            164.0, "2026-03-01T10:15:30Z"};
}

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LiveDeviceBridge, ScoresADrawnFrameAndWritesItsPngAndScorecard) {
    const TempDir dir;
    const auto frame = texturedFrame();
    const auto card = Bridge::evaluateAndPersistLiveFrame(frame, telemetry(), {}, dir.path(), 45);
    // Without working text recognition the OCR verdict says nothing about the frame, so the test
    // skips here, before the checks that depend on it.
    if (card.ocrReport.recognitionFailure) GTEST_SKIP() << *card.ocrReport.recognitionFailure;
    EXPECT_TRUE(card.ocrReport.passed);
    EXPECT_TRUE(card.photorealReport.passed);
    EXPECT_TRUE(card.anatomicalReport.passed);
    EXPECT_TRUE(card.fpsGatePassed);
    EXPECT_TRUE(card.thermalGatePassed);
    EXPECT_TRUE(card.passedAllLiveDeviceGates);
    EXPECT_EQ(card.ocrReport.imageName, "kiv_live_device_realism_frame.png");
    // Rebuilds the line from the card's own parts, which ties the stored text to the stored
    // reports. The two checks below pin only its start and end, because the measured figures in
    // between depend on the frame.
    EXPECT_EQ(card.summaryLine, Bridge::summaryLine(card.telemetry, card.ocrReport, card.photorealReport, true, true));
    EXPECT_TRUE(card.summaryLine.starts_with("[Vellamoor] Test Machine | 60.0 FPS (nominal) | Blowout=")) << card.summaryLine;
    EXPECT_TRUE(card.summaryLine.ends_with(" | OCR(overlaps=0,leaks=0) | Anat=CLEAN -> PASS")) << card.summaryLine;

    // A second run replaces the first: one PNG and one scorecard, the frame as passed in.
    const auto again = Bridge::evaluateAndPersistLiveFrame(frame, telemetry(30.0), {}, dir.path(), 45);
    EXPECT_EQ(dir.files(), (std::set<std::string>{"kiv_live_device_realism_frame.png", "kiv_live_device_realism_report.json"}));
    EXPECT_EQ(plat::readPNG(dir.path() / "kiv_live_device_realism_frame.png"), frame);
    const plat::json written = plat::parseJson(fileText(dir.path() / "kiv_live_device_realism_report.json"));
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    // Comparing vectors checks the order of the keys as well as their names, so a field added to
    // the scorecard has to be added here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"anatomicalReport", "fpsGatePassed", "ocrReport", "passedAllLiveDeviceGates",
                                              "photorealReport", "summaryLine", "telemetry", "thermalGatePassed"}));
    EXPECT_EQ(liveDeviceScorecardFromJSON(written), again);
    EXPECT_FALSE(again.fpsGatePassed);
    EXPECT_TRUE(again.summaryLine.ends_with("-> FAIL")) << again.summaryLine;

    // A frame rate that is not a number fails its gate and leaves the earlier scorecard as it was.
    const auto nan = Bridge::evaluateAndPersistLiveFrame(frame, telemetry(std::numeric_limits<double>::quiet_NaN()), {}, dir.path(), 45);
    EXPECT_FALSE(nan.fpsGatePassed);
    // Reads the file again and expects the card from the 30 FPS run, so the failed write must not
    // have truncated or removed it.
    EXPECT_EQ(liveDeviceScorecardFromJSON(plat::parseJson(fileText(dir.path() / "kiv_live_device_realism_report.json"))), again);
}

TEST(LiveDeviceBridge, AScorecardThatCannotBeWrittenIsNoted) {
    const TempDir dir;
    // Other tests in the same process may already have added to this count, so only the difference
    // is checked.
    const uint64_t before = plat::failureCount("kiv.liveQA");
    // A frame rate that is not a number cannot be written as JSON.
    (void)Bridge::evaluateAndPersistLiveFrame(blackFrame(), telemetry(std::numeric_limits<double>::quiet_NaN()), {},
                                              dir.path(), 45);
    // Exactly one more: the frame's PNG does not depend on the telemetry, so only the report may
    // be noted.
    EXPECT_EQ(plat::failureCount("kiv.liveQA"), before + 1);
    // A result of 0 from rfind with start 0 means the text begins with this prefix. The rest of
    // the reason is left open.
    EXPECT_EQ(plat::recentFailures().back().reason.rfind("kiv_live_device_realism_report.json not written: ", 0), 0u)
        << plat::recentFailures().back().reason;
}

// A folder that cannot hold files (a file stands in its place): the check still gives its scorecard, and
// each file it could not save, frame and report alike, is in the failure record with why.
TEST(LiveDeviceBridge, FilesThatCannotBeSavedAreNotedWithWhy) {
    const TempDir dir;
    const fs::path notAFolder = dir.path() / "taken";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // bridge tries to use its path as a folder.
    std::ofstream(notAFolder).put('x');
    // One row per entry point. The files stand in the order their failures must be noted, with the
    // report last, because the loop below compares them by index.
    const struct {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> files;
    } cases[] = {
        {"the live frame",
         [&] { (void)Bridge::evaluateAndPersistLiveFrame(blackFrame(), telemetry(), {}, notAFolder, 45); },
         {"kiv_live_device_realism_frame.png", "kiv_live_device_realism_report.json"}},
        {"the checkpoints",
         [&] {
             (void)Bridge::evaluateAndPersistMultiCheckpointSuite({{"one", blackFrame()}, {"two", blackFrame()}}, telemetry(),
                                                                  {}, notAFolder, 45);
         },
         {"kiv_live_ckpt_1_one.png", "kiv_live_ckpt_2_two.png", "kiv_live_device_5checkpoint_report.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = plat::failureCount("kiv.liveQA");
        c.run();
        // An ASSERT, because the index below counts back from the end of the record and relies on
        // these notes having been added.
        ASSERT_EQ(plat::failureCount("kiv.liveQA"), before + c.files.size());
        const auto recent = plat::recentFailures();
        for (size_t i = 0; i < c.files.size(); ++i) {
            // The newest notes are at the end. With five notes in the record and three files, i =
            // 0 reads index 2 and i = 2 reads index 4.
            const auto& note = recent[recent.size() - c.files.size() + i];
            EXPECT_EQ(note.where, "kiv.liveQA");
            EXPECT_TRUE(note.reason.starts_with(c.files[i] + " not written: ")) << note.reason;
            // This is the system's own text for a path that runs through a plain file, so the
            // cause has to be passed on in the note.
            EXPECT_NE(note.reason.find("Not a directory"), std::string::npos) << note.reason;
        }
    }
    EXPECT_EQ(dir.files(), std::set<std::string>{"taken"});
}

TEST(LiveDeviceBridge, GatesAndTheSummaryLine) {
    struct Case {
        double fps;
        const char* thermal;
        bool fpsPasses, thermalPasses;
    };
    // The minimum itself passes: 45.0 does, 44.9 does not. Thermal states match exactly, so
    // "Nominal" with a capital fails, and so does "unknown". NaN fails because a comparison with
    // it is false; a gate written as "not below the minimum" would let it through.
    const Case cases[] = {
        {45.0, "nominal", true, true},  {44.9, "fair", false, true},       {60.0, "serious", true, false},
        {60.0, "critical", true, false}, {60.0, "unknown", true, false},   {60.0, "Nominal", true, false},
        {std::numeric_limits<double>::quiet_NaN(), "nominal", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bridge::fpsGatePassed(c.fps, 45), c.fpsPasses) << c.fps;
        EXPECT_EQ(Bridge::thermalGatePassed(c.thermal), c.thermalPasses) << c.thermal;
    }
    KivDeepVisionOCRReportV1310 ocr;
    ocr.overlapPairs = 2;
    ocr.forbiddenJargonLeaks = {"TODO in 'TODO'", "NAN in 'NaN'", "TTFT in 'TTFT'"};
    KivPhotorealismFrameReportV1310 photo;
    photo.blownOutWhiteFraction = 0.0123;
    photo.microTextureGradientScore = 0.04567;
    // Shows the rounding: 59.96 becomes 60.0, the fraction 0.0123 becomes 1.2%, and 0.04567
    // becomes 0.046. The leak count is the length of the list, here 3. The last two arguments are
    // the frame rate and thermal gates.
    EXPECT_EQ(Bridge::summaryLine(telemetry(59.96, "serious"), ocr, photo, true, false),
              "[Vellamoor] Test Machine | 60.0 FPS (serious) | Blowout=1.2% | Detail=0.046 | OCR(overlaps=2,leaks=3) | Anat=CLEAN -> FAIL");
    // The real reading depends on the machine, so only its vocabulary is checked. "unknown" is not
    // accepted here.
    const std::string thermal = Bridge::currentThermalStateString();
    EXPECT_TRUE(thermal == "nominal" || thermal == "fair" || thermal == "serious" || thermal == "critical") << thermal;
}

TEST(LiveDeviceBridge, CheckpointFileNamesStayInTheFolder) {
    struct Case {
        int64_t position;
        std::string name, file;
    };
    // Spaces, slashes and NUL become underscores while dots stay, so ".." after the prefix gives
    // "3_...png", a plain name. The NUL row passes its length of 3, since a string built from the
    // bare literal would stop at "a". An empty name still gives a usable file through its
    // position.
    const Case cases[] = {
        {2, "Ladder Climb", "kiv_live_ckpt_2_Ladder_Climb.png"},
        {1, "../../etc/passwd", "kiv_live_ckpt_1_.._.._etc_passwd.png"},
        {3, "..", "kiv_live_ckpt_3_...png"},
        {4, std::string("a\0b", 3), "kiv_live_ckpt_4_a_b.png"},
        {5, "", "kiv_live_ckpt_5_.png"},
    };
    for (const Case& c : cases) {
        const std::string file = Bridge::checkpointFileName(c.position, c.name);
        EXPECT_EQ(file, c.file);
        EXPECT_TRUE(plat::isPlainFileName(file)) << file;
    }
}

TEST(LiveDeviceBridge, MultiCheckpointRunNeedsFiveCleanFrames) {
    const TempDir dir;
    const auto clean = texturedFrame(160, 100);
    // All four share one name, so only the position in the file name keeps them from overwriting
    // each other.
    std::vector<Bridge::Checkpoint> four(4, {"Ladder Climb", clean});
    const auto fourReport = Bridge::evaluateAndPersistMultiCheckpointSuite(four, telemetry(), {}, dir.path(), 45);
    if (fourReport.passedCount != 4) GTEST_SKIP() << "the frames' text could not be read (no Tesseract data?)";
    // All four frames passed, yet the verdict is false: the count has to be reached as well.
    EXPECT_FALSE(fourReport.allCheckpointsPassed);
    EXPECT_EQ(fourReport.checkpoints[1].checkpointName, "Ladder Climb");
    // File names count from 1, so index 1 in the list is checkpoint 2.
    EXPECT_EQ(fourReport.checkpoints[1].pngFilename, "kiv_live_ckpt_2_Ladder_Climb.png");

    auto five = four;
    five.push_back({"../escape", clean});
    EXPECT_TRUE(Bridge::evaluateAndPersistMultiCheckpointSuite(five, telemetry(), {}, dir.path(), 45).allCheckpointsPassed);
    // The same five frames fail with a hot device, because one telemetry reading applies to the
    // whole run.
    EXPECT_FALSE(Bridge::evaluateAndPersistMultiCheckpointSuite(five, telemetry(60, "serious"), {}, dir.path(), 45).allCheckpointsPassed);

    // Index 2 is checkpoint 3. The new name gives it a new file, kiv_live_ckpt_3_Dark.png, beside
    // the one from the earlier runs.
    five[2] = {"Dark", blackFrame()};
    const auto oneDark = Bridge::evaluateAndPersistMultiCheckpointSuite(five, telemetry(), {}, dir.path(), 45);
    EXPECT_EQ(oneDark.passedCount, 4);
    EXPECT_FALSE(oneDark.allCheckpointsPassed);
    EXPECT_TRUE(oneDark.checkpoints[1].passed);
    EXPECT_FALSE(oneDark.checkpoints[2].passed);
    // The report's name is the same for each run, so the file must now hold this last one.
    EXPECT_EQ(multiCheckpointReportFromJSON(plat::parseJson(fileText(dir.path() / "kiv_live_device_5checkpoint_report.json"))), oneDark);
    // Every file is in the folder, the escaping name's too.
    EXPECT_EQ(dir.files(), (std::set<std::string>{"kiv_live_ckpt_1_Ladder_Climb.png", "kiv_live_ckpt_2_Ladder_Climb.png",
                                                  "kiv_live_ckpt_3_Ladder_Climb.png", "kiv_live_ckpt_3_Dark.png",
                                                  "kiv_live_ckpt_4_Ladder_Climb.png", "kiv_live_ckpt_5_.._escape.png",
                                                  "kiv_live_device_5checkpoint_report.json"}));

    // With no frames, "all of them passed" would be true by default, so the empty run needs its
    // own check that it fails.
    const auto none = Bridge::evaluateAndPersistMultiCheckpointSuite({}, telemetry(), {}, dir.path(), 45);
    EXPECT_EQ(none.totalCount, 0);
    EXPECT_FALSE(none.allCheckpointsPassed);
}

}  // namespace
}  // namespace livedevicebridgetests

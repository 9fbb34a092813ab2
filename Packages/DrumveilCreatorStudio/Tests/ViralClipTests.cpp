// The 9:16 highlight clip: its timing, receipt and file names, the drawn frames, the written file read
// back, and how a failing writer or a hostile path ends the export.
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Tests/Support/FileSizeLimit.hpp"
#include "Tests/Support/StoppedAtFirstFile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <unistd.h>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace viralcliptests {
namespace {

using Clipper = KivViralAutoClipper9x16V1030;

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_clips_XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A home folder of the test's own, without an XDG videos folder, so clips go to <home>/Videos/DrumveilClips.
class TestHome {
public:
    explicit TestHome(const std::filesystem::path& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::unsetenv("XDG_VIDEOS_DIR");
    }
    ~TestHome() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

template <typename F>
std::pair<std::string, int64_t> errorOf(F&& f) {
    try {
        f();
    } catch (const plat::DomainError& e) {
        return {e.domain(), e.code()};
    }
    return {"no error", 0};
}

// A drawn pixel as straight red, green, blue in 0–255 (frames are opaque, so premultiplied = straight).
struct Rgb {
    double r, g, b;
};

// (x, y) in the drawing's coordinates: origin at the bottom-left corner, y up.
Rgb pixelAt(const plat::Image& frame, int x, int y) {
    const uint8_t* p = frame.pixel(uint32_t(x), uint32_t(1919 - y));
    EXPECT_EQ(p[3], 255) << "frames are opaque";
    return {double(p[2]), double(p[1]), double(p[0])};
}

// `top` with its alpha over the opaque `under`, in 0–255.
Rgb over(Rgb top, double alpha, Rgb under) {
    return {(top.r * alpha + under.r * (1 - alpha)) * 255, (top.g * alpha + under.g * (1 - alpha)) * 255,
            (top.b * alpha + under.b * (1 - alpha)) * 255};
}

void expectColour(Rgb got, Rgb want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 1.5) << what;
    EXPECT_NEAR(got.g, want.g, 1.5) << what;
    EXPECT_NEAR(got.b, want.b, 1.5) << what;
}

const Rgb kBackground{0.05, 0.08, 0.14};
const Rgb kPanel{0.09, 0.16, 0.28};
const Rgb kBand{0.02, 0.04, 0.08};

TEST(ViralClip, FrameCountIsAtLeastThirtyAndTheDurationFollowsIt) {
    struct Case { double seconds; int fps; int64_t frames; };
    const Case cases[] = {{3.0, 30, 90}, {0.5, 30, 30}, {1.5, 24, 36}, {1.0001, 30, 30}, {0, 30, 30}, {-4, 30, 30}, {100, 60, 6000}};
    for (const Case& c : cases) EXPECT_EQ(Clipper::frameCount(c.seconds, c.fps), c.frames) << c.seconds << " s at " << c.fps;
    for (const auto& [seconds, fps] : std::vector<std::pair<double, int>>{{3.0, 0}, {3.0, -30}, {NAN, 30}, {INFINITY, 30}, {1e300, 30}}) {
        EXPECT_EQ(errorOf([&] { Clipper::frameCount(seconds, fps); }),
                  std::make_pair(std::string("DrumveilClipper"), int64_t(Clipper::ErrorCode::badTiming)))
            << seconds << " s at " << fps;
    }
}

TEST(ViralClip, ReceiptKeepsItsKeyOrderAndReadingNeedsEveryKey) {
    const KivViralClipReceiptV1030 receipt{"/v/a.mp4", 1080, 1920, 90, 3.0, 123456, "Vellamoor Live", "Serpent slide!"};
    const auto j = receipt.toJSON();
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"outputPath", "width", "height", "frameCount", "durationSeconds", "fileSizeBytes",
                                              "gameTitle", "highlightHeadline"}));
    EXPECT_EQ(j.dump(), R"({"outputPath":"/v/a.mp4","width":1080,"height":1920,"frameCount":90,"durationSeconds":3.0,)"
                        R"("fileSizeBytes":123456,"gameTitle":"Vellamoor Live","highlightHeadline":"Serpent slide!"})");
    EXPECT_EQ(KivViralClipReceiptV1030::fromJSON(j), receipt);
    plat::expectStrictRecord(receipt);
    for (const auto& key : keys) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(KivViralClipReceiptV1030::fromJSON(missing), plat::JsonError) << key;
    }
    auto wrong = j;
    wrong["frameCount"] = "90";
    EXPECT_THROW(KivViralClipReceiptV1030::fromJSON(wrong), plat::JsonError);
}

TEST(ViralClip, FileNamesFromTitlesStayPlainNames) {
    struct Case { const char* title; const char* name; };
    const Case cases[] = {
        {"A B", "A_B_Highlight_1700000000.mp4"},
        {"Vellamoor: Live", "Vellamoor:_Live_Highlight_1700000000.mp4"},
        {"../../etc/x", ".._.._etc_x_Highlight_1700000000.mp4"},
        {"", "_Highlight_1700000000.mp4"},
    };
    for (const Case& c : cases) {
        const auto name = Clipper::clipFileName(c.title, 1700000000);
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(plat::isPlainFileName(name)) << c.title;
    }
}

TEST(ViralClip, DrawnFramesShowTheirColoursInPlace) {
    plat::Image frame;
    const std::string title = "Vellamoor", headline = "SERPENT SLIDE", badge = "+3 TILES";
    ASSERT_TRUE(Clipper::drawFrame(frame, 0, 90, title, headline, badge));
    ASSERT_EQ(frame.width, 1080);
    ASSERT_EQ(frame.height, 1920);
    expectColour(pixelAt(frame, 1050, 1000), over(kBackground, 1, kBackground), "background");
    expectColour(pixelAt(frame, 80, 1000), over(kPanel, 1, kBackground), "panel");
    expectColour(pixelAt(frame, 1060, 1900), over(kBand, 0.86, kBackground), "top band");
    expectColour(pixelAt(frame, 1060, 20), over(kBand, 0.86, kBackground), "bottom band");
    expectColour(pixelAt(frame, 500, 1628), over({0.18, 0.9, 1}, 0.95, kBackground), "accent line below the band");
    expectColour(pixelAt(frame, 80, 1816), over({1, 0.25, 0.28}, 1, kBackground), "recording dot");
    expectColour(pixelAt(frame, 58, 92), over(kBand, 0.86, kBackground), "empty progress bar on the first frame");

    ASSERT_TRUE(Clipper::drawFrame(frame, 89, 90, title, headline, badge));
    expectColour(pixelAt(frame, 58, 92), over({1, 0.82, 0.14}, 1, kBackground), "progress bar start");
    expectColour(pixelAt(frame, 1022, 92), over({1, 0.82, 0.14}, 1, kBackground), "progress bar end, 968 wide");
    expectColour(pixelAt(frame, 1026, 92), over(kBand, 0.86, kBackground), "beyond the progress bar");

    // The title is drawn upper-cased in cyan right of the dot, sitting on its baseline.
    int titleInk = 0, belowBaseline = 0;
    for (int y = 1790; y < 1860; ++y) {
        for (int x = 114; x < 400; ++x) {
            const Rgb c = pixelAt(frame, x, y);
            const bool cyan = c.b > 200 && c.g > 180 && c.r < 120;
            titleInk += cyan;
            belowBaseline += cyan && y < 1804;
        }
    }
    EXPECT_GT(titleInk, 400);
    EXPECT_EQ(belowBaseline, 0) << "upper-case letters have no descenders";

    // With a source image the synthetic scene is not drawn; the image fills the middle, centred.
    plat::Image source(200, 50, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (size_t i = 0; i < source.pixels.size(); i += 4) source.pixels[i] = 255;  // blue
    ASSERT_TRUE(Clipper::drawFrame(frame, 0, 90, title, headline, badge, &source));
    expectColour(pixelAt(frame, 540, 960), {0, 0, 255}, "source image");
    expectColour(pixelAt(frame, 80, 600), over(kBackground, 1, kBackground), "no panel under the source image");
    expectColour(pixelAt(frame, 1060, 1900), over(kBand, 0.86, kBackground), "bands are drawn in both cases");
}

// Long texts are fitted inside the frame (shrunk, then cut with an ellipsis), never cut at its right edge.
TEST(ViralClip, LongTextsStayInsideTheFrame) {
    const std::string longText = "Vellamoor Living Jungle Board Serpent Slide Of The Season";
    struct Case {
        const char* name;
        std::string title, headline, badge;
        int bottom, top;  // the rows (y up) of the line
    };
    for (const Case& c : {Case{"title", longText, "SLIDE", "+3", 1790, 1860}, Case{"headline", "V", longText, "+3", 1690, 1775},
                          Case{"badge", "V", "SLIDE", longText, 130, 200}}) {
        SCOPED_TRACE(c.name);
        plat::Image frame;
        ASSERT_TRUE(Clipper::drawFrame(frame, 0, 90, c.title, c.headline, c.badge));
        // Ink (anything brighter than the bands) ends at least the margin short of the right edge, and
        // reaches well across the frame.
        int rightmost = -1;
        for (int y = c.bottom; y < c.top; ++y) {
            for (int x = 0; x < 1080; ++x) {
                const Rgb p = pixelAt(frame, x, y);
                if (p.r + p.g + p.b > 200) rightmost = std::max(rightmost, x);
            }
        }
        EXPECT_GT(rightmost, 700);
        EXPECT_LE(rightmost, 1080 - int(Clipper::kTextMargin));
    }
}

TEST(ViralClip, WrittenClipReadsBackAsOnePortraitH264TrackWithoutAudio) {
    TempFolder tmp;
    const auto path = tmp.path() / "made" / "for" / "clip.mp4";
    // An older file at the given path is replaced.
    plat::writeFileAtomically(path, std::string_view("older"));
    // Ten frames a second keeps the clip short and still shows the key-frame spacing.
    const auto receipt = Clipper::exportVerticalViralClip("Vellamoor Live", "Serpent slide!", "+3", nullptr, path, 3.0, 10);
    EXPECT_EQ(receipt.outputPath, path.string());
    EXPECT_EQ(receipt.frameCount, 30);
    EXPECT_EQ(receipt.durationSeconds, 3.0);
    EXPECT_EQ(receipt.gameTitle, "Vellamoor Live") << "not upper-cased";
    EXPECT_EQ(receipt.highlightHeadline, "Serpent slide!");
    EXPECT_EQ(receipt.fileSizeBytes, int64_t(std::filesystem::file_size(path)));

    const auto file = plat::probeVideoFile(path);
    ASSERT_TRUE(file && file->firstVideoTrack);
    EXPECT_EQ(std::pair(file->videoTrackCount, file->audioTrackCount), std::pair(1, 0)) << "one silent video track";
    const auto& video = *file->firstVideoTrack;
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(std::pair(video.width, video.height), std::pair(1080, 1920));
    ASSERT_EQ(video.packets.size(), 30u);
    EXPECT_EQ(video.frameCount, 30);
    EXPECT_LE(video.longestKeyFrameRun(), 10) << "a key frame at least every second";
    EXPECT_NEAR(video.packets.back().presentationSeconds, 2.9, 1e-6);
    // Flat drawn frames need far less than the 6.5 Mbit/s the rate may spend, never more.
    EXPECT_GT(receipt.fileSizeBytes, 10'000);
    EXPECT_LT(receipt.fileSizeBytes, 6'500'000 * 3 / 8 * 5 / 4);
}

TEST(ViralClip, AWriterThatFailsEndsTheExportWithItsErrorAndKeepsTheOlderFile) {
    TempFolder tmp;
    const auto path = tmp.path() / "clip.mp4";
    plat::writeFileAtomically(path, std::string_view("older"));
    const auto error = [&] {
        // Writes beyond 16 KiB fail with EFBIG in this process (the signal is ignored so the call fails).
        const vellamtest::FileSizeLimit limit(16 * 1024);
        return errorOf([&] { Clipper::exportVerticalViralClip("t", "h", "b", nullptr, path, 3.0, 10); });
    }();

    EXPECT_EQ(error, std::make_pair(std::string(plat::VideoWriter::kErrorDomain), int64_t(plat::VideoErrorCode::encodeFailed)));
    EXPECT_EQ(plat::readFileBytes(path), std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << "no partial clip is left";
}

TEST(ViralClip, OutputPathsNeverLeaveTheirFolderNorReplaceWhatTheyShouldNot) {
    TempFolder tmp;
    TestHome home(tmp.path());
    const auto clips = Clipper::defaultClipsDirectory();
    EXPECT_EQ(clips, tmp.path() / "Videos" / "DrumveilClips");
    EXPECT_TRUE(std::filesystem::is_directory(clips));

    // Paths refused before anything is written: folders, with what is in them, stay.
    const auto folder = tmp.path() / "taken.mp4";
    plat::writeFileAtomically(folder / "keep.txt", std::string_view("keep"));
    struct Refusal { const char* what; std::filesystem::path path; };
    const Refusal refusals[] = {{"a folder", folder},
                                {"the clips folder itself", clips},
                                {"a folder with a trailing separator", folder / ""},
                                {"no file name", tmp.path() / "new.mp4" / ""}};
    for (const Refusal& r : refusals) {
        EXPECT_EQ(errorOf([&] { Clipper::exportVerticalViralClip("t", "h", "b", nullptr, r.path, 0.0, 30); }),
                  std::make_pair(std::string("DrumveilClipper"), int64_t(Clipper::ErrorCode::badOutputPath)))
            << r.what;
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.txt"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "new.mp4"));

    // A link at the name, to a folder too, is replaced as it stands; what it leads to is not touched.
    const auto linked = tmp.path() / "linked.mp4";
    std::filesystem::create_directory_symlink(folder, linked);
    EXPECT_EQ(Clipper::exportVerticalViralClip("t", "h", "b", nullptr, linked, 0.0, 30).outputPath, linked);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(linked))) << "the link is not replaced";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "something was written through the link";

    // A title with separators and "..", whose names for this second and the next ones are taken by earlier
    // clips: the new clip stays in the clips folder under a numbered name and the earlier ones are kept.
    const std::string title = "../../escape/me A";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int64_t s = now; s < now + 60; ++s) plat::writeFileAtomically(clips / Clipper::clipFileName(title, s), std::string_view("earlier"));
    const std::filesystem::path made = Clipper::exportVerticalViralClip(title, "h", "b", nullptr, std::nullopt, 0.0, 30).outputPath;
    EXPECT_EQ(made.parent_path(), clips);
    EXPECT_EQ(made.filename().string().rfind(".._.._escape_me_A_Highlight_", 0), 0u) << made;
    EXPECT_EQ(made.extension(), ".mp4");
    EXPECT_NE(made.stem().string().find("_2"), std::string::npos) << made;
    EXPECT_GT(std::filesystem::file_size(made), 7u);
    for (int64_t s = now; s < now + 60; ++s) EXPECT_EQ(std::filesystem::file_size(clips / Clipper::clipFileName(title, s)), 7u);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "escape"));
}

// Descriptors the process `pid` holds open on the file `path` is.
int descriptorsOn(pid_t pid, const std::filesystem::path& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return -1;
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat open {};
        if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) ++count;
    }
    return count;
}

// The clips folder moved away and a link to another folder put at its name while a clip is being
// exported (another program moving folders about, or someone else in a shared one): the whole clip is
// written and published in the folder the export began in, and nothing reaches through the link.
TEST(ViralClip, AClipsFolderReplacedByALinkMidExportKeepsTheClipWhereTheExportBegan) {
    TempFolder tmp;
    TestHome home(tmp.path());
    const auto clips = Clipper::defaultClipsDirectory();
    const auto moved = tmp.path() / "moved", outside = tmp.path() / "outside";
    std::filesystem::create_directories(outside);
    const auto entries = [](const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
        return found;
    };
    const auto finish = vellamtest::beginStoppedAtFirstFile(
        clips, [] { Clipper::exportVerticalViralClip("Vellamoor", "Serpent slide!", "+3", nullptr, std::nullopt, 3.0, 10); },
        [&](pid_t child) {
            // Stopped once its temporary file stands, before the encoder could open any other file on it.
            const auto made = entries(clips);
            return made.size() == 1 && made[0].filename().string().find(".keep-") != std::string::npos && descriptorsOn(child, made[0]) == 1;
        },
        [&] {
            for (const auto& path : entries(clips)) std::filesystem::remove(path);
        });
    ASSERT_TRUE(finish);
    std::filesystem::rename(clips, moved);
    std::filesystem::create_directory_symlink(outside, clips);
    try {
        finish();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(entries(outside).empty()) << "written through the link";
    const auto published = entries(moved);
    ASSERT_EQ(published.size(), 1u) << "one clip and nothing else";
    EXPECT_EQ(published[0].filename().string().rfind("Vellamoor_Highlight_", 0), 0u) << published[0];
    const auto file = plat::probeVideoFile(published[0]);
    ASSERT_TRUE(file && file->firstVideoTrack) << "not a whole clip: " << std::filesystem::file_size(published[0]) << " bytes";
    EXPECT_EQ(file->firstVideoTrack->frameCount, 30);
}

}  // namespace
}  // namespace viralcliptests

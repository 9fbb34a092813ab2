// What a recording killed mid-write leaves: the next look at its folder keeps it as a visible recording cut
// to its last whole fragment, or removes it when nothing in it plays; one a live process writes is left.
#include "Platform/Audio/Audio.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Tests/Support/ChildProcess.hpp"
#include "Tests/Support/FailedFileSteps.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace recordingleftoverstests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildFolder = "VELLAM_RECORDING_CHILD_FOLDER";
constexpr const char* kRecordingTest = "RecordingLeftovers.ARecordingKilledMidWriteIsKeptAtTheNextLookUnlessALiveProcessHoldsIt";

std::string nameAt(std::chrono::system_clock::time_point lastWritten) {
    return "Test_Game_CreatorRec_" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(lastWritten.time_since_epoch()).count()) + ".mp4";
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// When the leftovers were last written: long past the time a writer may take to lock a file it has made.
constexpr time_t kLastWritten = 1'700'000'000;
const std::string kKeptName = "Test_Game_CreatorRec_1700000000.mp4";

void age(const fs::path& file) {
    const timespec times[2] = {{kLastWritten, 0}, {kLastWritten, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// One second of a steady tone, looped by a node until stopped.
std::shared_ptr<plat::PcmBuffer> tone(plat::AudioFormat format) {
    const auto frames = static_cast<uint32_t>(format.sampleRate);
    auto buffer = plat::PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = 0.4f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * i / format.sampleRate));
        for (uint32_t c = 0; c < format.channelCount; ++c) buffer->channelData(c)[i] = v;
    }
    buffer->setFrameLength(frames);
    return buffer;
}

// The child: records moving frames and the game's tone at 30 frames a second of the recording's clock, as
// fast as it can, says "recording" once six seconds are written and goes on until it is killed.
[[noreturn]] void recordUntilKilled(const fs::path& folder) {
    plat::NullAudioOutput output(plat::NullAudioOutput::Clock::manual, {}, 0);
    auto node = output.mixer().makePlayerNode(output.mixer().outputFormat());
    (void)node->scheduleBuffer(tone(output.mixer().outputFormat()), true);
    node->play();
    const auto base = Clock::now();
    std::atomic<int64_t> now{0};
    plat::ScreenRecorder recorder(std::chrono::seconds(10), [&] { return base + std::chrono::microseconds(now.load()); });
    recorder.setGameSound(&output.mixer());
    std::atomic<int> started{0};
    recorder.startRecording(folder, [&](const std::string& error) { started = error.empty() ? 1 : 2; });
    while (started == 0) std::this_thread::sleep_for(1ms);
    if (started != 1) std::_Exit(3);
    int64_t rendered = 0;
    for (int i = 0;; ++i) {
        const double time = i / 30.0;
        now = std::llround(time * 1e6);
        while (double(rendered) / 44100 < time) {
            output.renderFrames(1024, base + std::chrono::microseconds(std::llround(double(rendered) / 44100 * 1e6)));
            rendered += 1024;
        }
        plat::Image frame(320, 180, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                uint8_t* p = frame.pixel(x, y);
                p[0] = uint8_t(x + i * 3), p[1] = uint8_t(y * 2 + i), p[2] = uint8_t((x ^ y) + i * 5);
            }
        }
        recorder.appendFrame(std::move(frame), base + std::chrono::microseconds(now.load()));
        // Let the worker keep up, so that the frames are written rather than dropped.
        std::atomic<bool> reached{false};
        recorder.startRecording({}, [&](const std::string&) { reached = true; });
        while (!reached) std::this_thread::sleep_for(100us);
        if (i == 6 * 30) {
            std::printf("recording\n");
            std::fflush(stdout);
        }
    }
}

// A recording's file as its game left it when killed mid-recording (SIGKILL, as a crash or the OOM killer
// ends it), in `folder`; its path, or nothing (the failure added).
std::optional<fs::path> leftoverOfAKilledRecording(const fs::path& folder) {
    auto child = testsupport::spawnChild({"/proc/self/exe", std::string("--gtest_filter=") + kRecordingTest}, {std::string(kChildFolder) + "=" + folder.string()});
    if (child.pid <= 0) {
        ADD_FAILURE() << "cannot start the recording child";
        return std::nullopt;
    }
    // Until it says it has recorded a while, then killed wherever it is.
    if (!testsupport::killOnceSaid(child, "recording\n", 120s)) {
        ADD_FAILURE() << "the child never recorded: " << child.output;
        return std::nullopt;
    }
    std::optional<fs::path> left;
    for (const auto& name : namesIn(folder)) {
        if (name.starts_with(".recording-")) left = folder / name;
    }
    if (!left) ADD_FAILURE() << "the killed recording left nothing";
    return left;
}

// Holds the lock of `file` from another process, as a game still writing it does, while it lives.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file) {
        int said[2];
        if (::pipe2(said, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            const bool held = fd >= 0 && plat::tryLockExclusively(fd) == plat::LockAttempt::taken;
            (void)!::write(said[1], held ? "y" : "n", 1);
            for (;;) ::pause();
        }
        ::close(said[1]);
        char answer = 'n';
        held_ = pid_ > 0 && ::read(said[0], &answer, 1) == 1 && answer == 'y';
        ::close(said[0]);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST(RecordingLeftovers, ARecordingKilledMidWriteIsKeptAtTheNextLookUnlessALiveProcessHoldsIt) {
    if (const char* folder = std::getenv(kChildFolder)) recordUntilKilled(folder);
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const fs::path folder = scratch.path();
    const auto leftover = leftoverOfAKilledRecording(folder);
    ASSERT_TRUE(leftover);
    age(*leftover);
    const auto leftoverSize = fs::file_size(*leftover);

    {
        // Still written by a game that runs (its lock held elsewhere): left as it is.
        const LockHolder writer(*leftover);
        ASSERT_TRUE(writer.held());
        EXPECT_TRUE(plat::keepRecordingLeftovers(folder, nameAt).empty());
        EXPECT_EQ(namesIn(folder), std::set<std::string>{leftover->filename().string()});
        EXPECT_EQ(fs::file_size(*leftover), leftoverSize);
    }

    // Its writer gone: kept, visible, named by when it was last written, cut to what plays.
    const auto settled = plat::keepRecordingLeftovers(folder, nameAt);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].name, leftover->filename().string());
    const fs::path saved = settled[0].saved;
    EXPECT_EQ(saved, folder / kKeptName) << "named by its last write";
    EXPECT_EQ(namesIn(folder), std::set<std::string>{saved.filename().string()}) << "the hidden leftover is gone";
    const auto probe = plat::probeVideoFile(saved);
    ASSERT_TRUE(probe && probe->firstVideoTrack && probe->firstAudioTrack) << saved;
    // Six seconds or more were recorded before the kill; all but the fragment cut short is kept, both tracks.
    EXPECT_GE(probe->firstVideoTrack->durationSeconds, 4.0);
    EXPECT_GE(probe->firstAudioTrack->durationSeconds, 4.0);
    EXPECT_NEAR(probe->firstAudioTrack->durationSeconds, probe->firstVideoTrack->durationSeconds, 1.0);
    EXPECT_LE(fs::file_size(saved), leftoverSize);
    if (const auto errors = plat::testing::ffmpegErrors(saved)) {
        EXPECT_EQ(*errors, "") << "it plays to its end";
    }

    // Nothing is left for the look after.
    EXPECT_TRUE(plat::keepRecordingLeftovers(folder, nameAt).empty());
}

TEST(RecordingLeftovers, WhatHoldsNothingPlayableIsRemovedAndSaidAndWhatIsNotTheRecordersIsLeft) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const fs::path folder = scratch / "clips";
    fs::create_directories(folder);
    const std::vector<uint8_t> whole = plat::testing::fragmentedRecordingBytes(scratch.path(), 90);
    const int64_t wholeFragments = plat::wholeFragmentBytes(whole);
    ASSERT_GT(wholeFragments, 0);
    const std::string id = plat::Uuid::random().text();
    const std::string temporary = ".recording-" + id + ".mp4.tmp-Ab12Cd";
    const std::string finished = ".recording-" + id + ".mp4";
    const std::string keptName = ".recording-" + id + ".mp4.keep-Ab12Cd";

    enum class Becomes { kept, keptWhole, removed, left, later, stuck };
    struct Case {
        const char* what;
        std::string name;
        std::vector<uint8_t> bytes;
        Becomes becomes;
        bool aged = true;
        std::vector<testsupport::FileStepFailure> failures = {};
    };
    const auto prefix = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)); };
    const std::vector<Case> cases = {
        // The writer finished it, and its move to its name failed.
        {"a finished recording whose move failed", temporary, whole, Becomes::kept},
        {"a finished recording under the bare hidden name", finished, whole, Becomes::kept},
        {"a finished recording under the name its writer keeps it by", keptName, whole, Becomes::kept},
        // A kill inside a fragment's write, or a power cut, leaves part of it.
        {"a recording cut inside a fragment", temporary, prefix(whole.size() * 2 / 3), Becomes::kept},
        {"a recording killed before its first fragment", temporary, prefix(1500), Becomes::removed},
        {"an empty file", temporary, {}, Becomes::removed},
        // What cannot be read may hold anything: kept whole, said to be maybe damaged.
        {"bytes that are no movie", temporary, std::vector<uint8_t>(4096, 0x5a), Becomes::keptWhole},
        {"a recording written just now (its writer may not have locked it yet)", temporary, whole, Becomes::later, false},
        {"a recording cut inside a fragment in a folder that takes no move", temporary, prefix(whole.size() * 2 / 3), Becomes::stuck, true,
         testsupport::noMoveAtAll()},
        {"another program's file", ".recording-" + id + ".mov", whole, Becomes::left},
        {"a name not of a uuid", ".recording-" + id.substr(1) + "x.mp4", whole, Becomes::left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::writeFileInPlace(folder / c.name, c.bytes);
        if (c.aged) age(folder / c.name);
        std::vector<plat::RecordingLeftover> settled;
        {
            const testsupport::FailedFileSteps failing(c.failures);
            settled = plat::keepRecordingLeftovers(folder, nameAt);
        }
        switch (c.becomes) {
            case Becomes::kept: {
                ASSERT_EQ(settled.size(), 1u);
                EXPECT_EQ(settled[0].name, c.name);
                EXPECT_EQ(settled[0].became, plat::RecordingLeftover::Became::saved);
                ASSERT_FALSE(settled[0].saved.empty());
                EXPECT_EQ(settled[0].saved.filename().string(), kKeptName);
                // Its first bytes, up to the end of its last whole fragment: all of a finished one.
                const int64_t kept = plat::wholeFragmentBytes(c.bytes);
                EXPECT_EQ(kept, c.bytes == whole ? wholeFragments : kept);
                EXPECT_EQ(plat::readFileBytes(settled[0].saved), prefix(size_t(kept)));
                const auto probe = plat::probeVideoFile(settled[0].saved);
                ASSERT_TRUE(probe && probe->firstVideoTrack);
                if (c.bytes == whole) {
                    EXPECT_EQ(probe->firstVideoTrack->frameCount, 90);
                } else {
                    EXPECT_LT(size_t(kept), c.bytes.size());
                    EXPECT_GE(probe->firstVideoTrack->frameCount, 30);
                }
                if (const auto errors = plat::testing::ffmpegErrors(settled[0].saved)) {
                    EXPECT_EQ(*errors, "") << "it plays to its end";
                }
                fs::remove(settled[0].saved);
                break;
            }
            case Becomes::keptWhole:
                ASSERT_EQ(settled.size(), 1u);
                EXPECT_EQ(settled[0].became, plat::RecordingLeftover::Became::savedMaybeDamaged);
                EXPECT_EQ(settled[0].saved.filename().string(), kKeptName);
                EXPECT_EQ(plat::readFileBytes(settled[0].saved), c.bytes);
                fs::remove(settled[0].saved);
                break;
            case Becomes::removed:
                ASSERT_EQ(settled.size(), 1u);
                EXPECT_EQ(settled[0].name, c.name);
                EXPECT_EQ(settled[0].became, plat::RecordingLeftover::Became::removed);
                EXPECT_TRUE(settled[0].saved.empty());
                break;
            case Becomes::later: {
                // Said with when a look may take it: ten seconds after its last write.
                ASSERT_EQ(settled.size(), 1u);
                EXPECT_EQ(settled[0].became, plat::RecordingLeftover::Became::tooRecent);
                struct stat written {};
                ASSERT_EQ(::stat((folder / c.name).c_str(), &written), 0);
                const auto expected = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                          std::chrono::seconds(written.st_mtim.tv_sec) + std::chrono::nanoseconds(written.st_mtim.tv_nsec))) +
                                      10s;
                EXPECT_LE(std::chrono::abs(settled[0].lookAgainAt - expected), 1ms);
                EXPECT_EQ(plat::readFileBytes(folder / c.name), c.bytes);
                fs::remove(folder / c.name);
                break;
            }
            case Becomes::stuck:
                // Left where it is, as it was, and said with why.
                ASSERT_EQ(settled.size(), 1u);
                EXPECT_EQ(settled[0].became, plat::RecordingLeftover::Became::stuck);
                EXPECT_EQ(settled[0].why, std::generic_category().message(EACCES));
                EXPECT_EQ(plat::readFileBytes(folder / c.name), c.bytes);
                fs::remove(folder / c.name);
                break;
            case Becomes::left:
                EXPECT_TRUE(settled.empty());
                EXPECT_EQ(plat::readFileBytes(folder / c.name), c.bytes);
                fs::remove(folder / c.name);
                break;
        }
        EXPECT_TRUE(fs::is_empty(folder)) << *namesIn(folder).begin();
    }
}

// A look that cannot save a leftover (a folder that takes no move, no free name, a sync that fails)
// leaves it as it was: its bytes, and the time it was last written, by which a later look names it. That
// look saves it under its own time, cut to what plays. A cut that fails once the file is moved leaves it
// whole under its name, said to be maybe damaged.
TEST(RecordingLeftovers, ALookThatCannotSaveALeftoverLeavesItsBytesAndTimeAsTheyWere) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("recording_leftovers_unsaved");
    const fs::path folder = scratch / "clips";
    fs::create_directories(folder);
    const std::vector<uint8_t> whole = plat::testing::fragmentedRecordingBytes(scratch.path(), 90);
    // Cut inside a fragment: the one a look cuts.
    const std::vector<uint8_t> cutShort(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3));
    const size_t playable = size_t(plat::wholeFragmentBytes(cutShort));
    ASSERT_LT(playable, cutShort.size());
    const std::string name = ".recording-" + plat::Uuid::random().text() + ".mp4.keep-Ab12Cd";
    using Became = plat::RecordingLeftover::Became;
    struct Case {
        const char* what;
        std::vector<testsupport::FileStepFailure> failures;
        Became first;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a folder that takes no move", testsupport::noMoveAtAll(), Became::stuck, std::generic_category().message(EACCES)},
        {"no free name", {{plat::filesteps::Step::renameWithoutReplacing, EEXIST}}, Became::stuck, std::generic_category().message(EEXIST)},
        {"a sync that fails", testsupport::failedSync(), Became::stuck, std::generic_category().message(EIO)},
        {"a cut that fails once moved", {{plat::filesteps::Step::truncate, EIO}}, Became::savedMaybeDamaged, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::writeFileInPlace(folder / name, cutShort);
        age(folder / name);
        std::vector<plat::RecordingLeftover> settled;
        {
            const testsupport::FailedFileSteps failing(c.failures);
            settled = plat::keepRecordingLeftovers(folder, nameAt);
        }
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].became, c.first);
        EXPECT_EQ(settled[0].why, c.why);
        const fs::path at = c.first == Became::stuck ? folder / name : folder / kKeptName;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{at.filename().string()});
        EXPECT_EQ(plat::readFileBytes(at), cutShort) << "its bytes as they were";
        if (c.first == Became::stuck) {
            struct stat left {};
            ASSERT_EQ(::stat(at.c_str(), &left), 0);
            EXPECT_EQ(left.st_mtim.tv_sec, kLastWritten) << "its time as it was";
            EXPECT_EQ(left.st_mtim.tv_nsec, 0);
            // The next look saves it, named by when it was last written, cut to what plays.
            settled = plat::keepRecordingLeftovers(folder, nameAt);
            ASSERT_EQ(settled.size(), 1u);
            EXPECT_EQ(settled[0].became, Became::saved);
            EXPECT_EQ(settled[0].saved, folder / kKeptName);
            EXPECT_EQ(plat::readFileBytes(folder / kKeptName), std::vector<uint8_t>(cutShort.begin(), cutShort.begin() + std::ptrdiff_t(playable)));
        }
        fs::remove(folder / kKeptName);
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

TEST(RecordingLeftovers, ALinkOrAnotherUsersFileOfTheRecordersNameIsNeverFollowedNorTouchedNorAnyNameReplaced) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const fs::path folder = scratch / "clips";
    fs::create_directories(folder);
    const std::vector<uint8_t> whole = plat::testing::fragmentedRecordingBytes(scratch.path(), 60);
    // Outside the folder, a file a link with the recorder's name leads to.
    const fs::path outside = scratch / "elsewhere.mp4";
    plat::writeFileInPlace(outside, whole);
    age(outside);
    const fs::path link = folder / (".recording-" + plat::Uuid::random().text() + ".mp4.tmp-Zz9Yy8");
    fs::create_symlink(outside, link);
    age(link);
    // Another user's file in a shared folder (only root can give one away).
    const fs::path foreign = folder / (".recording-" + plat::Uuid::random().text() + ".mp4");
    plat::writeFileInPlace(foreign, whole);
    const bool givenAway = ::chown(foreign.c_str(), 65534, 65534) == 0;
    age(foreign);

    // Beside them, the recorder's own leftover, which the same look keeps, beside a recording of its name.
    const fs::path own = folder / (".recording-" + plat::Uuid::random().text() + ".mp4");
    plat::writeFileInPlace(own, whole);
    age(own);
    const std::vector<uint8_t> earlier(200, 7);
    plat::writeFileInPlace(folder / kKeptName, earlier);

    const auto settled = plat::keepRecordingLeftovers(folder, nameAt);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].name, own.filename().string());
    EXPECT_EQ(settled[0].saved, folder / "Test_Game_CreatorRec_1700000000_2.mp4");
    EXPECT_EQ(plat::readFileBytes(folder / kKeptName), earlier) << "never over an existing file";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(plat::readFileBytes(outside), whole);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{link.filename().string(), foreign.filename().string(), kKeptName,
                                                      settled[0].saved.filename().string()}));
    if (!givenAway) std::printf("another user's file not tried: chown needs root\n");
}

// A leftover is removed only when it holds no media data at all. One whose boxes do not read as the
// recorder writes them (a size or a type of its headers damaged, as a bad disk or a crash leaves them) may
// still play, or play in part: it is moved whole, uncut, to a visible name and said to be maybe damaged.
// Only one that reads as written is cut, to its last whole fragment. The damage is to bytes a player
// reads the file by: a picture track whose media header's type is garbled, for one, reads 60 seconds long.
TEST(RecordingLeftovers, OneWithADamagedHeaderIsKeptWholeAndSaidAndOnlyOneWithNoMediaDataIsRemoved) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    using Became = plat::RecordingLeftover::Became;
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const fs::path folder = scratch / "clips";
    fs::create_directories(folder);
    // Four seconds at 30 frames a second, with sound: fragments of about a second and the index after them.
    const std::vector<uint8_t> whole = plat::testing::fragmentedRecordingBytes(scratch.path(), 120);
    // Where the `nth` box of `type` begins (its size field).
    const auto box = [&](std::string_view type, int nth = 1) {
        size_t at = 0;
        for (int i = 0; i < nth; ++i) {
            at = size_t(std::search(whole.begin() + std::ptrdiff_t(at) + (i > 0 ? 1 : 0), whole.end(), type.begin(), type.end()) - whole.begin());
            if (at >= whole.size()) return whole.size();
        }
        return at - 4;
    };
    const size_t firstData = box("mdat"), secondFragment = box("moof", 2);
    ASSERT_LT(box("mdat", 3), whole.size()) << "three fragments";
    const auto flipped = [&](std::vector<std::pair<size_t, uint8_t>> bytes, size_t length = SIZE_MAX) {
        std::vector<uint8_t> damaged(whole.begin(), whole.begin() + std::ptrdiff_t(std::min(length, whole.size())));
        for (const auto& [at, mask] : bytes) damaged.at(at) ^= mask;
        return damaged;
    };
    const auto prefix = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)); };
    const auto zerosFrom = [&](size_t n) {
        std::vector<uint8_t> bytes = whole;
        std::fill(bytes.begin() + std::ptrdiff_t(n), bytes.end(), uint8_t(0));
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Became became;
    };
    const std::vector<Case> cases = {
        {"whole", whole, Became::saved},
        {"cut inside its third fragment", prefix(box("mdat", 3) + 100), Became::saved},
        {"its third fragment's blocks unwritten (zeros), as a power cut leaves them", zerosFrom(box("moof", 3)), Became::saved},
        {"the movie header's size, its first byte, and a media header's size", flipped({{box("moov"), 0x80}, {box("mdhd") + 3, 0x04}}), Became::savedMaybeDamaged},
        {"the first track header's type", flipped({{box("tkhd") + 4, 0x20}}), Became::savedMaybeDamaged},
        {"the movie header's size, a data reference's size and the first media data's type",
         flipped({{box("moov") + 2, 0x01}, {box("dref") + 3, 0x10}, {firstData + 5, 0x04}}), Became::savedMaybeDamaged},
        {"the picture track's media header's type", flipped({{box("mdhd") + 6, 0x40}}), Became::savedMaybeDamaged},
        {"the sound track's sample table's type", flipped({{box("stbl", 2) + 4, 0x08}}), Became::savedMaybeDamaged},
        {"the second media data's type", flipped({{box("mdat", 2) + 7, 0x01}}), Became::savedMaybeDamaged},
        {"a data reference's size", flipped({{box("dref") + 3, 0x01}}), Became::savedMaybeDamaged},
        {"a media header's type, and cut inside its third fragment", flipped({{box("mdhd") + 6, 0x40}}, box("mdat", 3) + 100), Became::savedMaybeDamaged},
        {"cut inside its first fragment's data", prefix(firstData + 600), Became::savedMaybeDamaged},
        // No media data at all: what a kill before the first fragment reached the disk leaves.
        {"a file type header alone", prefix(box("moov")), Became::removed},
        {"the headers, cut inside the movie header", prefix(box("moov") + 500), Became::removed},
        {"the headers, cut before its first fragment's data", prefix(firstData + 8), Became::removed},
        {"nothing but zeros", std::vector<uint8_t>(whole.size(), 0), Became::removed},
    };
    ASSERT_LT(secondFragment, whole.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = ".recording-" + plat::Uuid::random().text() + ".mp4.keep-Ab12Cd";
        plat::writeFileInPlace(folder / name, c.bytes);
        age(folder / name);
        const auto settled = plat::keepRecordingLeftovers(folder, nameAt);
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].became, c.became);
        EXPECT_TRUE(settled[0].recording);
        if (c.became == Became::removed) {
            EXPECT_TRUE(fs::is_empty(folder));
            continue;
        }
        ASSERT_EQ(settled[0].saved, folder / kKeptName);
        const auto saved = plat::readFileBytes(settled[0].saved);
        ASSERT_TRUE(saved);
        if (c.became == Became::savedMaybeDamaged) {
            EXPECT_EQ(*saved, c.bytes) << "kept whole, uncut";
        } else {
            // Cut to its last whole fragment, which plays to its end.
            EXPECT_EQ(*saved, prefix(size_t(plat::wholeFragmentBytes(c.bytes))));
            EXPECT_GE(saved->size(), secondFragment);
            if (const auto errors = plat::testing::ffmpegErrors(settled[0].saved)) {
                EXPECT_EQ(*errors, "");
            }
        }
        EXPECT_EQ(namesIn(folder), std::set<std::string>{kKeptName});
        fs::remove(settled[0].saved);
    }
}

// The top-level boxes of a movie: type, first byte and size (a box of 64-bit size or to the end not used here).
struct TopBox {
    std::string type;
    size_t start = 0, size = 0;
    size_t end() const { return start + size; }
};
std::vector<TopBox> topBoxesOf(const std::vector<uint8_t>& bytes) {
    std::vector<TopBox> boxes;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const size_t size = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (size < 8 || size > bytes.size() - at) break;
        boxes.push_back({std::string(bytes.begin() + std::ptrdiff_t(at) + 4, bytes.begin() + std::ptrdiff_t(at) + 8), at, size});
        at += size;
    }
    return boxes;
}

// A damaged leftover (a box's size, zeros in place of what was written, fragments out of their order, as
// a bad disk, a power cut or a faulty copy leaves them) is kept whole and said to be maybe damaged, unless
// every fragment it keeps reads as the writer wrote it. A cut drops only a fragment the file's end cut
// short or one nothing of which plays (zeros from inside its header, or from its media data's place, to
// the end), and where damage keeps the movie from opening at all, the fragments after the whole ones
// before it. Each verdict is checked by decoding what is kept: every picture that plays as written from
// the file as left plays from the one kept, but those of a fragment the end cut short; a recording said
// saved, or cut before its damage, decodes without an error and keeps every picture of the fragments
// before the cut; one said maybe damaged is all there, uncut, and plays.
TEST(RecordingLeftovers, ADamagedLeftoverIsSavedOnlyWhereEveryFragmentItKeepsReadsAsWritten) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    using Became = plat::RecordingLeftover::Became;
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const fs::path folder = scratch / "clips";
    fs::create_directories(folder);
    // A recording a kill left after its third fragment (no index), and one stopped after five (its index at
    // its end); each fragment a box of its header and one of its media data.
    std::vector<uint8_t> killed = plat::testing::fragmentedRecordingBytes(scratch.path(), 120);
    const std::vector<uint8_t> stopped = plat::testing::fragmentedRecordingBytes(scratch.path(), 180);
    ASSERT_EQ(topBoxesOf(killed).back().type, "mfra");
    killed.resize(topBoxesOf(killed).back().start);
    struct Fragment {
        size_t start, end, dataStart;
    };
    const auto fragmentsOf = [](const std::vector<uint8_t>& bytes) {
        std::vector<Fragment> fragments;
        const auto boxes = topBoxesOf(bytes);
        for (size_t i = 0; i + 1 < boxes.size(); ++i) {
            if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat") fragments.push_back({boxes[i].start, boxes[i + 1].end(), boxes[i + 1].start});
        }
        return fragments;
    };
    const auto killedFragments = fragmentsOf(killed), stoppedFragments = fragmentsOf(stopped);
    ASSERT_EQ(killedFragments.size(), 3u);
    ASSERT_EQ(stoppedFragments.size(), 5u);
    ASSERT_EQ(killedFragments.back().end, killed.size());
    const auto part = [](const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
    };
    const auto joined = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto withSize = [](std::vector<uint8_t> bytes, size_t boxAt, uint32_t size) {
        for (int i = 0; i < 4; ++i) bytes[boxAt + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        return bytes;
    };
    const auto zeroed = [](std::vector<uint8_t> bytes, size_t from, size_t to) {
        std::fill(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to), uint8_t(0));
        return bytes;
    };
    const size_t killedHeader = killedFragments[0].start, stoppedHeader = stoppedFragments[0].start;
    const auto stoppedFragment = [&](size_t n) { return part(stopped, stoppedFragments[n].start, stoppedFragments[n].end); };
    const auto stoppedIndex = part(stopped, stoppedFragments.back().end, stopped.size());
    const Fragment lastKilled = killedFragments.back(), lastStopped = stoppedFragments.back();

    // Where zeros a power cut leaves begin: the first sector's start at or after `at`.
    const auto sectorFrom = [](size_t at) { return (at + 511) / 512 * 512; };
    const auto zerosFrom = [&](const std::vector<uint8_t>& bytes, size_t from) { return zeroed(bytes, from, bytes.size()); };
    // The fragment numbers of the writer's fragment headers (after the header's 8 bytes and the number box's 12).
    const auto numbered = [](std::vector<uint8_t> bytes, const Fragment& fragment, uint32_t number) {
        EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(fragment.start) + 12, bytes.begin() + std::ptrdiff_t(fragment.start) + 16), "mfhd");
        for (int i = 0; i < 4; ++i) bytes[fragment.start + 20 + size_t(i)] = uint8_t(number >> (24 - 8 * i));
        return bytes;
    };

    // The bytes of `fragment` with `mask` flipped at `at` bytes into its first box of `type`.
    const auto flippedIn = [](std::vector<uint8_t> bytes, const Fragment& fragment, std::string_view type, size_t at, uint8_t mask) {
        const auto found = std::search(bytes.begin() + std::ptrdiff_t(fragment.start), bytes.begin() + std::ptrdiff_t(fragment.dataStart), type.begin(), type.end());
        EXPECT_LT(size_t(found - bytes.begin()), fragment.dataStart) << type;
        bytes.at(size_t(found - bytes.begin()) - 4 + at) ^= mask;
        return bytes;
    };

    struct Case {
        std::string what;
        const std::vector<uint8_t>* of;  // the recording it was made from
        std::vector<uint8_t> bytes;
        Became became;
        // Saved: the first bytes kept, those of the whole fragments before the cut.
        size_t keptBytes = 0;
        // The file's end cuts a fragment short: its samples are not all there, and the cut drops it though
        // some of its pictures may play.
        bool endCutsAFragment = false;
    };
    std::vector<Case> cases = {
        {"killed after its third fragment", &killed, killed, Became::saved, killed.size()},
        {"stopped: its fragments kept, its index dropped", &stopped, stopped, Became::saved, lastStopped.end},
        {"killed inside its third fragment's data", &killed, part(killed, 0, lastKilled.dataStart + 300), Became::saved, killedFragments[1].end, true},
        // Zeros from inside a fragment's header to the end: nothing of that fragment plays, whether the zeros
        // begin at a sector's start (a power cut) or not.
        {"killed: zeros from the first sector's start inside its second fragment's header to the end", &killed,
         zerosFrom(killed, sectorFrom(killedFragments[1].start + 1)), Became::saved, killedFragments[0].end},
        {"killed: zeros from its third fragment header's 40th byte to the end", &killed, zerosFrom(killed, lastKilled.start + 40), Became::saved,
         killedFragments[1].end},
        {"killed: zeros from its third fragment's media data box to the end", &killed, zerosFrom(killed, lastKilled.dataStart), Became::saved,
         killedFragments[1].end},
        // A media data box's size damaged to claim past the file's end while its samples end inside it.
        {"killed: its second media data's size 2^32-1", &killed, withSize(killed, killedFragments[1].dataStart, 0xffffffff), Became::savedMaybeDamaged},
        {"stopped: its last media data's size 2^32-1", &stopped, withSize(stopped, lastStopped.dataStart, 0xffffffff), Became::savedMaybeDamaged},
        {"stopped: its second media data's size one less", &stopped,
         withSize(stopped, stoppedFragments[1].dataStart, uint32_t(stoppedFragments[1].end - stoppedFragments[1].dataStart - 1)), Became::savedMaybeDamaged},
        // Zeros where samples were written: every byte of the fragment is there, its pictures are kept.
        {"killed: its first fragment one byte short, then 4096 zeros", &killed,
         joined({part(killed, 0, killedFragments[0].end - 1), std::vector<uint8_t>(4096, 0)}), Became::savedMaybeDamaged},
        {"killed: zeros over its last fragment's last 8 sectors, its size kept, as a power cut leaves it", &killed,
         zerosFrom(killed, killed.size() / 512 * 512 - 4096), Became::savedMaybeDamaged},
        {"stopped: its last media data's second half zeroed in place", &stopped, zeroed(stopped, (lastStopped.dataStart + lastStopped.end) / 2, lastStopped.end),
         Became::savedMaybeDamaged},
        {"killed: its second media data's samples zeroed in place", &killed, zeroed(killed, killedFragments[1].dataStart + 8, killedFragments[1].end),
         Became::savedMaybeDamaged},
        // Fragments not in the order the writer writes them.
        {"stopped: its first and last fragments swapped", &stopped,
         joined({part(stopped, 0, stoppedHeader), stoppedFragment(4), stoppedFragment(1), stoppedFragment(2), stoppedFragment(3), stoppedFragment(0),
                 stoppedIndex}),
         Became::savedMaybeDamaged},
        {"stopped: its second fragment written twice", &stopped,
         joined({part(stopped, 0, stoppedHeader), stoppedFragment(0), stoppedFragment(1), stoppedFragment(1), stoppedFragment(2), stoppedFragment(3),
                 stoppedFragment(4), stoppedIndex}),
         Became::savedMaybeDamaged},
        {"stopped: its third fragment left out", &stopped,
         joined({part(stopped, 0, stoppedHeader), stoppedFragment(0), stoppedFragment(1), stoppedFragment(3), stoppedFragment(4), stoppedIndex}),
         Became::savedMaybeDamaged},
        // A fragment header damaged so that the movie does not open at all: cut before it, the whole
        // fragments before it all that plays. One that opens as it is stays whole.
        {"killed: its third fragment header names a track the movie has not", &killed, flippedIn(killed, lastKilled, "tfhd", 15, 0x04),
         Became::savedBeforeDamage, killedFragments[1].end},
        {"killed: a run of its second fragment claims 2^30 more samples than it holds", &killed, flippedIn(killed, killedFragments[1], "trun", 12, 0x40),
         Became::savedBeforeDamage, killedFragments[0].end},
        {"killed: 32 zeros in place inside its second fragment header", &killed,
         zeroed(killed, killedFragments[1].start + 40, killedFragments[1].start + 72), Became::savedBeforeDamage, killedFragments[0].end},
        {"killed: a run of its third fragment 4 bytes longer than it is", &killed, flippedIn(killed, lastKilled, "trun", 3, 0x04),
         Became::savedMaybeDamaged},
        // Only its number is not the writer's: every other box and sample is as written.
        {"stopped: its third fragment numbered 7", &stopped, numbered(stopped, stoppedFragments[2], 7), Became::savedMaybeDamaged},
        // No media data at all.
        {"the movie header followed by zeros", &killed, joined({part(killed, 0, killedHeader), std::vector<uint8_t>(killed.size() - killedHeader, 0)}),
         Became::removed},
        {"the movie header, the first 8 bytes of a fragment header, then zeros", &killed, zerosFrom(killed, killedHeader + 8), Became::removed},
        {"the movie header alone", &killed, part(killed, 0, killedHeader), Became::removed},
    };
    // Zeros from a quarter to nineteen twentieths into the last fragment's data to the end, the size kept
    // (sound only, in this recording: its pictures come first).
    for (const int percent : {25, 50, 75, 95}) {
        const size_t from = sectorFrom(lastKilled.dataStart + (lastKilled.end - lastKilled.dataStart) * size_t(percent) / 100);
        ASSERT_LT(from, killed.size());
        cases.push_back({"killed: zeros from " + std::to_string(percent) + " % into its third fragment's data to the end, its size kept", &killed,
                         zerosFrom(killed, from), Became::savedMaybeDamaged});
    }
    ASSERT_LT(sectorFrom(killedFragments[1].start + 1), killedFragments[1].dataStart) << "a sector starts inside the second fragment's header";
    ASSERT_NE((lastKilled.start + 40) % 512, 0u) << "zeros from inside the third fragment's header not at a sector's start";
    ASSERT_GT(killed.size() / 512 * 512 - 4096, lastKilled.dataStart);

    // Each recording as written, decoded whole: the pictures a damaged copy may give as they were written.
    const auto decodedAsWritten = [&](const std::vector<uint8_t>& bytes) {
        const fs::path written = scratch / "written.mp4";
        plat::writeFileInPlace(written, bytes);
        return plat::testing::decodeMovie(written);
    };
    const auto killedAsWritten = decodedAsWritten(killed), stoppedAsWritten = decodedAsWritten(stopped);
    ASSERT_EQ(killedAsWritten.picturesAsIn(killedAsWritten), 120);
    ASSERT_EQ(stoppedAsWritten.picturesAsIn(stoppedAsWritten), 180);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& asWritten = c.of == &killed ? killedAsWritten : stoppedAsWritten;
        const std::string name = ".recording-" + plat::Uuid::random().text() + ".mp4.keep-Ab12Cd";
        plat::writeFileInPlace(folder / name, c.bytes);
        age(folder / name);
        const auto damaged = plat::testing::decodeMovie(folder / name);
        const auto settled = plat::keepRecordingLeftovers(folder, nameAt);
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].became, c.became);
        if (settled[0].became == Became::removed) {
            EXPECT_EQ(damaged.pictures, 0) << "nothing in it played";
            EXPECT_TRUE(fs::is_empty(folder));
            continue;
        }
        ASSERT_EQ(settled[0].saved, folder / kKeptName);
        const auto saved = plat::readFileBytes(settled[0].saved);
        ASSERT_TRUE(saved);
        const auto kept = plat::testing::decodeMovie(settled[0].saved);
        // Every picture that plays as written from the file as left plays from the one kept, but those of
        // a fragment the end cut short.
        if (!c.endCutsAFragment) {
            EXPECT_GE(kept.picturesAsIn(asWritten), damaged.picturesAsIn(asWritten)) << "a picture that plays was dropped";
        }
        if (c.became == Became::savedBeforeDamage) {
            EXPECT_FALSE(damaged.opened) << "cut only where the file as left does not open";
        }
        if (c.became == Became::saved || c.became == Became::savedBeforeDamage) {
            EXPECT_EQ(saved->size(), c.keptBytes);
            EXPECT_TRUE(*saved == part(c.bytes, 0, std::min(c.keptBytes, c.bytes.size()))) << "its first bytes";
            // Every picture of the fragments it keeps, as the recording they were written of gives them.
            const auto whole = decodedAsWritten(part(*c.of, 0, c.keptBytes));
            EXPECT_TRUE(kept.opened);
            EXPECT_EQ(kept.errors, 0) << "it plays to its end";
            EXPECT_GT(kept.pictures, 0);
            EXPECT_EQ(kept.pictures, whole.pictures);
            EXPECT_EQ(kept.picturesAsIn(asWritten), kept.pictures) << "each picture as written";
            EXPECT_EQ(kept.soundFrames, whole.soundFrames);
            // What the cut dropped held no picture the damaged file gives without an error.
            if (damaged.errors == 0) {
                EXPECT_EQ(kept.pictures, damaged.pictures);
            }
        } else {
            EXPECT_TRUE(*saved == c.bytes) << "kept whole, uncut: " << saved->size() << " bytes of " << c.bytes.size();
            EXPECT_GT(kept.pictures, 0) << "kept whole, it plays";
        }
        std::printf("%s: %d pictures (%d as written, %d errors%s) as left, %d (%d as written, %d errors) as kept\n", c.what.c_str(), damaged.pictures,
                    damaged.picturesAsIn(asWritten), damaged.errors, damaged.opened ? "" : ", not opened", kept.pictures, kept.picturesAsIn(asWritten),
                    kept.errors);
        fs::remove(settled[0].saved);
    }
}

// A clip (a movie written whole) that its writer kept when its move failed is looked at as recordings
// are: saved, uncut, under the name it was to have, never over a file, and said as a clip; one an earlier
// version kept under its ".tmp-" name too. One whose writer was killed before its movie header was
// written holds media data and is kept whole, said to be maybe damaged.
TEST(RecordingLeftovers, AKeptClipIsSavedUnderTheNameItWasToHave) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    using Became = plat::RecordingLeftover::Became;
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const fs::path folder = scratch / "clips";
    fs::create_directories(folder);
    plat::VideoWriterSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.failedPlacement = plat::PendingFile::FailedCommit::keep;
    std::optional<fs::path> keptAt;
    {
        plat::VideoWriter writer(folder / "Test_Game_Highlight_1700000000.mp4", settings);
        plat::Image frame(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (int i = 0; i < 30; ++i) {
            for (size_t b = 0; b < frame.pixels.size(); ++b) frame.pixels[b] = uint8_t(b * 3 + size_t(i) * 7);
            writer.appendFrame(frame, i);
        }
        const testsupport::FailedFileSteps failing(testsupport::noMoveAtAll());
        try {
            writer.finish();
        } catch (const plat::KeptFileError& kept) {
            keptAt = kept.keptAt();
        }
    }
    ASSERT_TRUE(keptAt) << "the clip's move failed and it was kept";
    EXPECT_EQ(keptAt->parent_path(), folder);
    const auto clip = plat::readFileBytes(*keptAt);
    ASSERT_TRUE(clip);
    fs::remove(*keptAt);
    const size_t moov = size_t(std::search(clip->begin(), clip->end(), std::begin("moov"), std::end("moov") - 1) - clip->begin()) - 4;
    ASSERT_LT(moov, clip->size());
    // A clip of that name stands already: the kept one goes beside it.
    const std::vector<uint8_t> earlier(100, 3);
    plat::writeFileInPlace(folder / "Test_Game_Highlight_1700000000.mp4", earlier);

    struct Case {
        const char* what;
        std::string name;
        std::vector<uint8_t> bytes;
        Became became;
    };
    const std::vector<Case> cases = {
        {"kept when its move failed", keptAt->filename().string(), *clip, Became::saved},
        {"kept by an earlier version", "Test_Game_Highlight_1700000000.mp4.tmp-Ab12Cd", *clip, Became::saved},
        {"its writer killed before its movie header", keptAt->filename().string(), {clip->begin(), clip->begin() + std::ptrdiff_t(moov)}, Became::savedMaybeDamaged},
        {"its writer killed before any media data", keptAt->filename().string(), {clip->begin(), clip->begin() + 40}, Became::removed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::writeFileInPlace(folder / c.name, c.bytes);
        age(folder / c.name);
        const auto settled = plat::keepRecordingLeftovers(folder, nameAt);
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].name, c.name);
        EXPECT_FALSE(settled[0].recording);
        EXPECT_EQ(settled[0].became, c.became);
        EXPECT_EQ(plat::readFileBytes(folder / "Test_Game_Highlight_1700000000.mp4"), earlier) << "never over an existing file";
        if (c.became == Became::removed) {
            EXPECT_EQ(namesIn(folder), std::set<std::string>{"Test_Game_Highlight_1700000000.mp4"});
            continue;
        }
        EXPECT_EQ(settled[0].saved, folder / "Test_Game_Highlight_1700000000_2.mp4");
        EXPECT_EQ(plat::readFileBytes(settled[0].saved), c.bytes) << "a movie written whole is never cut";
        if (c.became == Became::saved) {
            const auto probe = plat::probeVideoFile(settled[0].saved);
            ASSERT_TRUE(probe && probe->firstVideoTrack);
            EXPECT_EQ(probe->firstVideoTrack->frameCount, 30);
        }
        fs::remove(settled[0].saved);
    }
}

// Damaged leftovers, as a crash or a bad disk leaves them, cost work linear in their boxes: every walk reads
// fewer steps (box headers, sample entries) than the file has four-byte words, and says a length within
// the bytes, which is itself whole when walked again. Among them the recording whose second track header
// has a garbled type, which took seconds of the library's demuxer.
TEST(RecordingLeftovers, ADamagedLeftoverIsWalkedInWorkLinearInItsBoxes) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    const std::vector<uint8_t> whole = plat::testing::fragmentedRecordingBytes(scratch.path(), 150);
    const auto find = [&](std::string_view type, size_t from = 0) {
        const auto at = std::search(whole.begin() + std::ptrdiff_t(from), whole.end(), type.begin(), type.end());
        return size_t(at - whole.begin());
    };
    const size_t firstTrack = find("tkhd"), secondTrack = find("tkhd", firstTrack + 1), firstRun = find("trun");
    ASSERT_LT(secondTrack, whole.size());
    ASSERT_LT(firstRun, whole.size());
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        bool keepsFrames;
    };
    const auto damaged = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> bytes = whole;
        std::copy(with.begin(), with.end(), bytes.begin() + std::ptrdiff_t(at));
        return bytes;
    };
    std::vector<Case> cases = {
        {"whole", whole, true},
        {"the second track header's type garbled", damaged(secondTrack + 2, {0xff, 0xff}), true},
        {"the first track header's type garbled", damaged(firstTrack + 2, {0xff, 0xff}), false},
        {"a run claiming four billion samples", damaged(firstRun + 8, {0xff, 0xff, 0xff, 0xfe}), false},
        {"the movie header's size past the file", damaged(find("moov") - 4, {0x7f, 0xff, 0xff, 0xff}), false},
        {"a box of 64-bit size past everything", damaged(find("moof") - 4, {0, 0, 0, 1}), false},
    };
    // And cut at every few hundred bytes, as a kill or a power cut leaves it.
    for (size_t cut = 0; cut < whole.size(); cut += 331) cases.push_back({"cut at " + std::to_string(cut), {whole.begin(), whole.begin() + std::ptrdiff_t(cut)}, cut > whole.size() / 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const plat::FragmentWalk walked = plat::walkFragments(c.bytes);
        EXPECT_LE(walked.steps, int64_t(c.bytes.size() / 4) + 1) << "linear in the file's boxes";
        ASSERT_GE(walked.wholeBytes, 0);
        ASSERT_LE(size_t(walked.wholeBytes), c.bytes.size());
        if (c.keepsFrames) {
            EXPECT_GT(walked.wholeBytes, 0);
        }
        if (walked.wholeBytes > 0) {
            const std::vector<uint8_t> kept(c.bytes.begin(), c.bytes.begin() + walked.wholeBytes);
            EXPECT_EQ(plat::wholeFragmentBytes(kept), walked.wholeBytes) << "what is kept is whole";
        }
    }
}

// The look reads a leftover through its descriptor a block of a megabyte at a time, the tests and the fuzz
// target mostly from memory: a recording of megabytes, whole, cut and damaged about its blocks' ends,
// reads the same both ways.
TEST(RecordingLeftovers, ALeftoverOfMegabytesReadsTheSameThroughItsDescriptorAsInMemory) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const vellamtest::ScratchFolder scratch("recording_leftovers");
    // Noise, so that the pictures take the writer's whole rate.
    const std::vector<uint8_t> whole = [&] {
        const fs::path file = scratch / "noisy.mp4";
        plat::VideoWriterSettings settings;
        settings.width = 640, settings.height = 480, settings.fragmented = true, settings.audio = plat::AudioTrackSettings{44100, 2, 128000};
        {
            plat::VideoWriter writer(file, settings);
            plat::Image frame(640, 480, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
            uint32_t state = 12345;
            for (int i = 0; i < 150; ++i) {
                for (auto& b : frame.pixels) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
                writer.appendAudio(std::vector<int16_t>(size_t(44100 / 30) * 2, int16_t(i * 40)));
                writer.appendFrame(frame, i);
            }
            writer.finish();
        }
        return *plat::readFileBytes(file);
    }();
    constexpr size_t kMiB = size_t(1) << 20;
    ASSERT_GT(whole.size(), 3 * kMiB);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {{"whole", whole}};
    for (const size_t cut : {kMiB - 3, kMiB + 5, 2 * kMiB, 3 * kMiB + 1}) {
        cases.push_back({"cut at " + std::to_string(cut), {whole.begin(), whole.begin() + std::ptrdiff_t(cut)}});
        std::vector<uint8_t> zeroed = whole;
        std::fill(zeroed.begin() + std::ptrdiff_t(cut), zeroed.end(), uint8_t(0));
        cases.push_back({"zeros from " + std::to_string(cut), zeroed});
        zeroed = whole;
        std::fill(zeroed.begin() + std::ptrdiff_t(cut) - 4096, zeroed.begin() + std::ptrdiff_t(cut) + 4096, uint8_t(0));
        cases.push_back({"zeros in place about " + std::to_string(cut), zeroed});
    }
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        const plat::FragmentWalk inMemory = plat::walkFragments(bytes);
        const fs::path file = scratch / "leftover.mp4";
        plat::writeFileInPlace(file, bytes);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        bool readFailed = true;
        const plat::FragmentWalk read = plat::walkFragments(fd, readFailed);
        ::close(fd);
        EXPECT_FALSE(readFailed);
        EXPECT_EQ(read.wholeBytes, inMemory.wholeBytes);
        EXPECT_EQ(read.readsAsWritten, inMemory.readsAsWritten);
        EXPECT_EQ(read.asWrittenBytes, inMemory.asWrittenBytes);
        EXPECT_EQ(read.holdsMedia, inMemory.holdsMedia);
        EXPECT_EQ(read.steps, inMemory.steps);
        if (what == "whole") {
            EXPECT_TRUE(read.readsAsWritten);
            EXPECT_GT(read.wholeBytes, int64_t(3 * kMiB));
        }
        if (what.starts_with("zeros in place")) {
            EXPECT_FALSE(read.readsAsWritten);
        }
    }
}

}  // namespace
}  // namespace recordingleftoverstests

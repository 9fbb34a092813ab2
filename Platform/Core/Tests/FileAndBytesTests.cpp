/*
 * Checks file writing on a real file system, then byte order and rounding in memory. Each file
 * test makes its own TempFolder, works below it and loses it with everything inside when the test
 * ends, so tests share no files. Leftover temporary files are caught by counting the entries of
 * the target's folder, since their names are not known here.
 */
#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Rounding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

class TempFolder {
public:
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_test_XXXXXX").string();
        // mkdtemp writes the chosen letters over the six X's in place, so it needs the string's
        // own writable buffer.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(AtomicFile, CreatesParentsReplacesContentAndLeavesNoTemporaryFiles) {
    TempFolder tmp;
    const auto target = tmp.path() / "a" / "b" / "report.json";
    plat::writeFileAtomically(target, std::string_view("first"));
    plat::writeFileAtomically(target, std::string_view("second"));
    const auto bytes = plat::readFileBytes(target);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "second");
    // The one entry is the report itself; a temporary file left by either write would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST(AtomicFile, FailureIsReportedAndKeepsTheOldFile) {
    TempFolder tmp;
    const auto target = tmp.path() / "keep.txt";
    plat::writeFileAtomically(target, std::string_view("kept"));
    // A parent that is a file cannot hold a folder.
    EXPECT_THROW(plat::writeFileAtomically(target / "child.txt", std::string_view("x")), plat::DomainError);
    EXPECT_EQ(plat::readFileBytes(target)->size(), 4u);
    EXPECT_FALSE(plat::readFileBytes(tmp.path() / "absent"));
    // A limit of 3 bytes against a file of 4: the read gives nothing rather than the first 3
    // bytes.
    EXPECT_FALSE(plat::readFileBytes(target, 3));
}

TEST(AtomicFile, PathsFromOutsideStayInsideTheirFolder) {
    TempFolder tmp;
    struct Case { const char* name; bool inside; };
    // "sub/../../escape" goes down one folder and up two, so it ends outside although it starts
    // inside. "." is the folder itself, which does not count as inside.
    const Case cases[] = {{"map.json", true}, {"sub/map.json", true}, {"../escape.json", false},
                          {"sub/../../escape", false}, {".", false}, {"/etc/passwd", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::isPathInside(tmp.path(), c.name), c.inside) << c.name;
    }
    EXPECT_TRUE(plat::isPlainFileName("abc.json"));
    EXPECT_FALSE(plat::isPlainFileName("a/b"));
    EXPECT_FALSE(plat::isPlainFileName(".."));
    EXPECT_FALSE(plat::isPlainFileName(""));
}

TEST(PendingFile, AppearsOnlyWhenCommittedAndKeepsOrReplacesWhatIsThere) {
    TempFolder tmp;
    const auto target = tmp.path() / "sub" / "clip.mp4";
    const auto write = [](const plat::PendingFile& f, std::string_view text) {
        plat::writeFileInPlace(f.temporaryPath(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    {
        // Goes out of scope without a commit, so its destructor has to remove the temporary file.
        plat::PendingFile dropped(target);
        write(dropped, "never committed");
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Iterating would throw if the folder were missing, so this also shows that "sub" was made
    // even though nothing was committed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 0) << "nothing left behind";

    struct Step { plat::PendingFile::Placement placement; const char* text; const char* placedAs; };
    const Step steps[] = {
        {plat::PendingFile::Placement::keepExisting, "one", "clip.mp4"},
        {plat::PendingFile::Placement::keepExisting, "two", "clip_2.mp4"},
        {plat::PendingFile::Placement::keepExisting, "three", "clip_3.mp4"},
        {plat::PendingFile::Placement::replaceExisting, "four", "clip.mp4"},
    };
    // The steps build on each other's files: "two" finds clip.mp4 taken and becomes clip_2.mp4,
    // "three" finds both taken and becomes clip_3.mp4, and "four" replaces clip.mp4, leaving three
    // files.
    for (const Step& s : steps) {
        plat::PendingFile file(target);
        write(file, s.text);
        const auto placed = file.commit(s.placement);
        EXPECT_EQ(placed, target.parent_path() / s.placedAs);
        const auto bytes = plat::readFileBytes(placed);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), s.text);
        EXPECT_THROW(file.commit(s.placement), plat::DomainError) << "once only";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 3);

    // A folder at the path is refused before anything is written, and kept.
    std::filesystem::create_directories(tmp.path() / "folder.mp4" / "inside");
    EXPECT_THROW(plat::PendingFile(tmp.path() / "folder.mp4"), plat::DomainError);
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "folder.mp4" / "inside"));
}

TEST(ByteIO, ReadsLittleEndianAndStopsAtTheEnd) {
    plat::ByteWriter w;
    w.write<uint32_t>(0x50525644u);
    w.write<int16_t>(-2);
    w.write<float>(1.5f);
    const auto bytes = std::move(w).take();
    // 4 + 2 + 4 bytes: the values are packed with no padding between them.
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes[0], 0x44);  // low byte first
    plat::ByteReader r(bytes);
    EXPECT_EQ(r.read<uint32_t>(), 0x50525644u);
    EXPECT_EQ(r.read<int16_t>(), -2);
    EXPECT_EQ(r.read<float>(), 1.5f);
    EXPECT_FALSE(r.read<uint8_t>());
    plat::ByteReader shortReader(std::span<const uint8_t>(bytes.data(), 3));
    EXPECT_FALSE(shortReader.read<uint32_t>());
    // A read that does not fit consumes nothing, so the 3 bytes are still there for a smaller
    // read.
    EXPECT_EQ(shortReader.offset(), 0u);
    EXPECT_FALSE(shortReader.bytes(4));
}

TEST(Rounding, HalvesGoAwayFromZero) {
    EXPECT_EQ(plat::roundHalfAwayFromZero(2.5), 3.0);
    EXPECT_EQ(plat::roundHalfAwayFromZero(-2.5), -3.0);
    EXPECT_EQ(plat::roundHalfAwayFromZero(0.5f), 1.0f);
    // Scaled by 10 this is about 10.05, which rounds to 10 and comes back as 1.0.
    EXPECT_EQ(plat::roundToDecimals(1.005, 1), 1.0);
    EXPECT_EQ(plat::roundToDecimals(-0.25, 1), -0.3);
    // 127.5 rounds to 128, one more than int8_t holds, so the upper bound has to apply before the
    // conversion.
    EXPECT_EQ(plat::roundClamped<int8_t>(127.5, -128, 127), 127);
    EXPECT_EQ(plat::roundClamped<int8_t>(-300.0, -128, 127), -128);
    EXPECT_EQ(plat::roundClamped<int8_t>(-0.5, -128, 127), -1);
}

}  // namespace

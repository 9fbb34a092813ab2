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
    EXPECT_FALSE(plat::readFileBytes(target, 3));
}

TEST(AtomicFile, PathsFromOutsideStayInsideTheirFolder) {
    TempFolder tmp;
    struct Case { const char* name; bool inside; };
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

TEST(ByteIO, ReadsLittleEndianAndStopsAtTheEnd) {
    plat::ByteWriter w;
    w.write<uint32_t>(0x50525644u);
    w.write<int16_t>(-2);
    w.write<float>(1.5f);
    const auto bytes = std::move(w).take();
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes[0], 0x44);  // low byte first
    plat::ByteReader r(bytes);
    EXPECT_EQ(r.read<uint32_t>(), 0x50525644u);
    EXPECT_EQ(r.read<int16_t>(), -2);
    EXPECT_EQ(r.read<float>(), 1.5f);
    EXPECT_FALSE(r.read<uint8_t>());
    plat::ByteReader shortReader(std::span<const uint8_t>(bytes.data(), 3));
    EXPECT_FALSE(shortReader.read<uint32_t>());
    EXPECT_EQ(shortReader.offset(), 0u);
    EXPECT_FALSE(shortReader.bytes(4));
}

TEST(Rounding, HalvesGoAwayFromZero) {
    EXPECT_EQ(plat::roundHalfAwayFromZero(2.5), 3.0);
    EXPECT_EQ(plat::roundHalfAwayFromZero(-2.5), -3.0);
    EXPECT_EQ(plat::roundHalfAwayFromZero(0.5f), 1.0f);
    EXPECT_EQ(plat::roundToDecimals(1.005, 1), 1.0);
    EXPECT_EQ(plat::roundToDecimals(-0.25, 1), -0.3);
    EXPECT_EQ(plat::roundClamped<int8_t>(127.5, -128, 127), 127);
    EXPECT_EQ(plat::roundClamped<int8_t>(-300.0, -128, 127), -128);
    EXPECT_EQ(plat::roundClamped<int8_t>(-0.5, -128, 127), -1);
}

}  // namespace

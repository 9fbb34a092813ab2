// `cmake --install` into a fresh prefix lays out what a Linux desktop expects: the binary in bin/, the
// resources it finds relative to itself in share/vellamoor/, the vision module it loads from
// lib/vellamoor/, a desktop entry that starts that binary, and the icon as SVG and PNGs in the hicolor theme.
#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Vision/VisionModule.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"


#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program (no shell) and returns its exit status; nothing when it could not be started.
std::optional<int> run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Width and height from a PNG's header; nothing when the file is no PNG.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 24> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
    static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(kSignature.begin(), kSignature.end(), header.begin())) return std::nullopt;
    const auto be32 = [&](size_t at) {
        return (uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) | (uint32_t{header[at + 2]} << 8) | header[at + 3];
    };
    return std::pair{be32(16), be32(20)};
}

// The key=value lines of the desktop entry's main group.
std::map<std::string, std::string> desktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool inMain = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (inMain && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// One install per test process (each test runs in its own process under CTest, with its own prefix).
class InstallLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vellamoor-install-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        prefix_ = pattern;
        installStatus_ = run({VELLAM_CMAKE_COMMAND, "--install", VELLAM_BINARY_DIR, "--prefix", prefix_.string()});
    }
    static void TearDownTestSuite() {
        std::error_code error;
        if (!prefix_.empty()) fs::remove_all(prefix_, error);
        prefix_.clear();
    }
    void SetUp() override {
        ASSERT_FALSE(prefix_.empty()) << "no temporary folder";
        ASSERT_EQ(installStatus_, std::optional<int>(0)) << "cmake --install failed";
    }
    static inline fs::path prefix_;
    static inline std::optional<int> installStatus_;
};

TEST_F(InstallLayout, TheBinaryAndTheResourcesItLoadsBesideIt) {
    const fs::path binary = prefix_ / "bin" / "vellamoor";
    ASSERT_TRUE(fs::is_regular_file(binary));
    EXPECT_EQ(access(binary.c_str(), X_OK), 0);
    // The game looks for <binary's folder>/../share/vellamoor.
    const fs::path resources = binary.parent_path().parent_path() / "share" / "vellamoor";
    ASSERT_TRUE(fs::is_directory(resources / "JungleVault"));
    EXPECT_TRUE(fs::is_directory(resources / "GoldenVaultPack"));
    size_t meshes = 0;
    for (const auto& entry : fs::directory_iterator(resources / "JungleVault")) {
        if (entry.path().extension() == ".dvmesh" && entry.file_size() > 0) ++meshes;
    }
    EXPECT_GT(meshes, 0u);
}

// The install packs the installed meshes where they lie: the archive records the very files installed
// (whose times the copy kept only to the second), so the installed game reads it and writes nothing.
TEST_F(InstallLayout, TheInstalledMeshArchiveDescribesTheInstalledMeshes) {
    const fs::path jungle = prefix_ / "share" / "vellamoor" / "JungleVault";
    const fs::path archive = jungle / std::string(VellamoorMeshVault::kArchiveName);
    const auto bytes = plat::readFileBytes(archive);
    ASSERT_TRUE(bytes.has_value()) << archive;
    const auto manifest = KivDVPakBinaryArchiveStreamerV1085::readManifest(*bytes);
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->entries.size(), VellamoorDVMSForge::bespokeVellamStems.size());
    for (const auto& entry : manifest->entries) {
        struct stat file {};
        ASSERT_EQ(::stat((jungle / entry.name).c_str(), &file), 0) << entry.name;
        ASSERT_TRUE(entry.source.has_value()) << entry.name;
        EXPECT_EQ(entry.source->bytes, int64_t(file.st_size)) << entry.name;
        EXPECT_EQ(entry.source->modifiedNs, int64_t(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec) << entry.name;
    }
    struct stat before {};
    ASSERT_EQ(::stat(archive.c_str(), &before), 0);
    const uint64_t failures = plat::failureCount("vellam.meshVault");
    {
        // What the installed game's vault does at its start: nothing packed, nothing said.
        const VellamoorMeshVault vault(nullptr, jungle, jungle.parent_path() / "GoldenVaultPack");
        EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    }
    EXPECT_EQ(plat::failureCount("vellam.meshVault"), failures);
    struct stat after {};
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// The installed binary finds its resources in its installation only: with its meshes gone it names its
// own missing folder, which the vault says is missing, and never the build's, compiled into it.
TEST_F(InstallLayout, AnInstalledProgramWithoutItsMeshesNeverUsesTheBuilds) {
    const fs::path binary = prefix_ / "bin" / "vellamoor";
    const fs::path jungle = prefix_ / "share" / "vellamoor" / "JungleVault";
    // Put aside, and back after, for the other tests of this install.
    fs::rename(jungle, prefix_ / "JungleVault.aside");
    struct Restore {
        fs::path from, to;
        ~Restore() { fs::rename(from, to); }
    } restore{prefix_ / "JungleVault.aside", jungle};
    const auto place = KivEngineResourceFolders::resourcePlaceOf(binary);
    EXPECT_FALSE(place.fromBuildTree);
    EXPECT_EQ(place.bundle, std::optional(prefix_ / "share" / "vellamoor"));
    EXPECT_EQ(VellamoorMeshVault::jungleVaultDirectoryFor(place), jungle);
    EXPECT_EQ(VellamoorMeshVault::goldenVaultDirectoryFor(place), prefix_ / "share" / "vellamoor" / "GoldenVaultPack");

    const uint64_t failures = plat::failureCount("vellam.meshVault");
    const VellamoorMeshVault vault(nullptr, VellamoorMeshVault::jungleVaultDirectoryFor(place),
                                   VellamoorMeshVault::goldenVaultDirectoryFor(place));
    EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    EXPECT_FALSE(fs::exists(jungle));
    ASSERT_EQ(plat::failureCount("vellam.meshVault"), failures + 1);
    EXPECT_NE(plat::recentFailures().back().reason.find(jungle.string()), std::string::npos)
        << plat::recentFailures().back().reason;
}

TEST_F(InstallLayout, TheVisionModuleWhereTheInstalledBinaryLooksAndLoadable) {
    const fs::path binary = prefix_ / "bin" / "vellamoor";
    ASSERT_TRUE(fs::is_regular_file(binary));
    const auto found = plat::VisionModule::locate(binary);
    ASSERT_TRUE(found.has_value()) << "no module beside " << binary;
    EXPECT_EQ(*found, prefix_ / plat::VisionModule::relativePath());
    // The installed copy, not the build tree's, is what loads.
    const auto module = plat::VisionModule::load(*found);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(module->createFaceDetector(plat::FaceDetector::defaultCascadePath()), nullptr);
}

TEST_F(InstallLayout, TheDesktopEntryStartsTheInstalledBinaryWithItsIcon) {
    const fs::path entryFile = prefix_ / "share" / "applications" / "com.drumveil.vellamoor.desktop";
    ASSERT_TRUE(fs::is_regular_file(entryFile));
    const auto keys = desktopEntry(readText(entryFile));
    const std::map<std::string, std::string> expected = {
        {"Type", "Application"},
        {"Name", "Vellamoor"},
        {"Exec", (prefix_ / "bin" / "vellamoor").string()},
        {"Icon", "com.drumveil.vellamoor"},
        {"Terminal", "false"},
    };
    for (const auto& [key, value] : expected) {
        const auto found = keys.find(key);
        ASSERT_NE(found, keys.end()) << key;
        EXPECT_EQ(found->second, value) << key;
    }
    ASSERT_TRUE(keys.contains("Categories"));
    EXPECT_NE(keys.at("Categories").find("Game;"), std::string::npos);

    if (!run({"desktop-file-validate", "--version"}).has_value()) GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(run({"desktop-file-validate", entryFile.string()}), std::optional<int>(0));
}

TEST_F(InstallLayout, TheIconInTheHicolorThemeAsVectorAndEveryBitmapSize) {
    const fs::path hicolor = prefix_ / "share" / "icons" / "hicolor";
    const fs::path svg = hicolor / "scalable" / "apps" / "com.drumveil.vellamoor.svg";
    ASSERT_TRUE(fs::is_regular_file(svg));
    const std::string text = readText(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("viewBox=\"0 0 256 256\""), std::string::npos);
    for (const uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(pngSize(hicolor / folder / "apps" / "com.drumveil.vellamoor.png"), (std::optional(std::pair{size, size})))
            << folder;
    }
}

}  // namespace

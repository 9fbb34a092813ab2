// The package-graph audit over this repository's own packages and over small fixture trees.
#include "DrumveilAssetIO/Export/KivModularTargetBuildProfilerV1055.hpp"

#include "Support/ScratchFolder.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace packagegraphaudittests {
namespace {

namespace fs = std::filesystem;
using KivModularTargetBuildProfilerV1055::auditModularPackageGraph;

// Runs the package audit over this repository and over small trees written to scratch folders. A
// fixture starts as a tree that passes; a test then changes one file or timing and looks at the
// flag, count or multiplier that should react. The folder constants are relative, so the same two
// serve the repository root and a scratch root. The audit reads the tree when it is called, so a
// test must finish its edits first.
const fs::path kSimFolder = "Packages/DrumveilSimCore/Sources/DrumveilSimCore";
const fs::path kStudioFolder = "Packages/DrumveilCreatorStudio/Sources/DrumveilCreatorStudio";

// The fixtures rely on this write creating missing parent folders, since nothing here makes them
// beforehand.
void put(const fs::path& path, std::string_view text) { plat::writeFileAtomically(path, text); }

// A tree that passes every check: two simulation files, four creator-studio files, a modular project.
struct FixtureTree {
    // Each tree has a folder of its own, so a file added for one case cannot affect the next.
    vellamtest::ScratchFolder scratch;
    FixtureTree() {
        // Both includes are permitted ones, so the starting tree also shows that Platform/Core and
        // standard headers do not trip the check.
        put(scratch / kSimFolder / "Kernel.cpp", "#include \"Platform/Core/Json.hpp\"\n#include <cmath>\n");
        put(scratch / kSimFolder / "Kernel.hpp", "#pragma once\n");
        // Four is the smallest number that passes, because the audit wants more than three files
        // here. Taking one away is enough to fail it.
        for (const char* name : {"A.cpp", "A.hpp", "B.cpp", "B.hpp"}) put(scratch / kStudioFolder / name, "#include <vector>\n");
        put(scratch / "Title.cmake", "target_link_libraries(t DrumveilSimCore DrumveilCreatorStudio)\n");
    }
    // The default times give 45 / 20 = 2.25, which is reported as 2.3. Tests that are not about
    // speed leave them alone.
    KivModularPackageAuditV1055 audit(double modular = 20, double monolithic = 45) const {
        return auditModularPackageGraph(scratch.path().string(), (scratch / "Title.cmake").string(), modular, monolithic);
    }
};

TEST(PackageGraphAudit, ThisRepositoryIsModular) {
    const std::string root = VELLAM_SOURCE_DIR;
    const auto audit = auditModularPackageGraph(root, root + "/CMakeLists.txt", 20, 45);
    EXPECT_TRUE(audit.simCoreZeroAppleImports);
    EXPECT_TRUE(audit.creatorStudioZeroMonolithImports);
    EXPECT_TRUE(audit.tarnwhistleUsesModularOnly);
    // Recounts the folder from disk instead of pinning a number, so adding a source file does not
    // break this test. Like the audit, it does not descend into sub-folders.
    const auto count = [&](const fs::path& folder) {
        int64_t n = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(root) / folder)) {
            const auto ext = entry.path().extension();
            // The bool adds 0 or 1. Only regular files count here, while the audit also counts a
            // folder named like a source file (see the B.hpp folder below), so the two agree as
            // long as no folder has such a name.
            n += entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".c" || ext == ".h");
        }
        return n;
    };
    EXPECT_EQ(audit.simCoreFileCount, count(kSimFolder));
    EXPECT_EQ(audit.creatorStudioFileCount, count(kStudioFolder));
}

TEST(PackageGraphAudit, AForbiddenIncludeAnywhereInASimulationSourceFails) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        bool passes;
    };
    // The check works on text and not on preprocessed code, so an include or import inside a
    // comment fails like a live one. A case passes either because its include is permitted or
    // because the audit does not use the file: text that is not UTF-8, another extension, or a
    // sub-folder.
    const std::vector<Case> cases{
        {"GPU layer", "Body.cpp", "#include \"Platform/GPU/GPU.hpp\"\n", false},
        {"Vulkan in a header", "Body.hpp", "#pragma once\n#include <vulkan/vulkan.h>\n", false},
        {"SDL", "Body.cpp", "#include <SDL2/SDL.h>\n", false},
        {"2-D drawing", "Body.cpp", "#include \"Platform/Draw2D/View.hpp\"\n", false},
        {"video", "Body.cpp", "#include <libavcodec/avcodec.h>\n", false},
        {"vision", "Body.cpp", "#include <opencv2/core.hpp>\n", false},
        {"only in a comment", "Body.cpp", "// never: #include \"Platform/Audio/Audio.hpp\"\n", false},
        {"in a C header", "Body.h", "#include <cairo.h>\n", false},
        {"platform core is allowed", "Body.cpp", "#include \"Platform/Core/Json.hpp\"\n", true},
        {"a literal import line", "Body.cpp", "import Metal\n", false},
        {"a longer framework name", "Body.cpp", "import MetalKit\n", false},
        {"an import line in a comment", "Body.hpp", "// import ReplayKit\n", false},
        {"the declarative interface import", "Body.cpp", "import SwiftUI\n", false},
        {"text that is not UTF-8 is unreadable", "Body.cpp", "#include <vulkan/vulkan.h> // \xff\n", true},
        {"not a source file", "Notes.txt", "#include <vulkan/vulkan.h>\n", true},
        {"in a sub-folder", "Sub/Body.cpp", "#include <vulkan/vulkan.h>\n", true},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        put(tree.scratch / kSimFolder / c.file, c.text);
        const auto audit = tree.audit();
        EXPECT_EQ(audit.simCoreZeroAppleImports, c.passes) << c.name;
        // The fixture has two simulation files, so a counted extra file makes 3. The file that is
        // not UTF-8 still counts, although its text is ignored; the .txt file and the one in Sub
        // do not.
        const bool counted = std::string(c.file).find('/') == std::string::npos && !std::string(c.file).ends_with(".txt");
        EXPECT_EQ(audit.simCoreFileCount, counted ? 3 : 2) << c.name;
        // A fault in the simulation package must not spill over into the creator-studio flag.
        EXPECT_TRUE(audit.creatorStudioZeroMonolithImports) << c.name;
    }
}

TEST(PackageGraphAudit, CreatorStudioNeedsMoreThanThreeFilesAndNoMonolithInclude) {
    FixtureTree four;
    EXPECT_TRUE(four.audit().creatorStudioZeroMonolithImports);
    EXPECT_EQ(four.audit().creatorStudioFileCount, 4);

    FixtureTree three;
    // Three files are left and none has a forbidden include, so only the count can turn the flag
    // false.
    fs::remove(three.scratch / kStudioFolder / "B.hpp");
    EXPECT_FALSE(three.audit().creatorStudioZeroMonolithImports);

    FixtureTree monolith;
    // Overwrites B.hpp instead of adding a file: the count stays at 4, and the include alone must
    // cause the failure.
    put(monolith.scratch / kStudioFolder / "B.hpp", "#include \"DrumveilEngineKit/Everything.hpp\"\n");
    EXPECT_FALSE(monolith.audit().creatorStudioZeroMonolithImports);

    FixtureTree imported;
    put(imported.scratch / kStudioFolder / "B.hpp", "import DrumveilEngineKit\n");
    EXPECT_FALSE(imported.audit().creatorStudioZeroMonolithImports);

    // A file that cannot be read, or whose text is not UTF-8, counts neither for nor against.
    FixtureTree notText;
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the text does not
    // decode and its import is not seen.
    put(notText.scratch / kStudioFolder / "B.hpp", "import DrumveilEngineKit \xc3\x28\n");
    EXPECT_TRUE(notText.audit().creatorStudioZeroMonolithImports);

    FixtureTree unreadable;
    fs::remove(unreadable.scratch / kStudioFolder / "B.hpp");
    // A folder with a source file's name is counted but cannot be read as text. The file has to be
    // removed first, since a folder cannot be created over it.
    fs::create_directories(unreadable.scratch / kStudioFolder / "B.hpp");
    EXPECT_EQ(unreadable.audit().creatorStudioFileCount, 4);
    EXPECT_TRUE(unreadable.audit().creatorStudioZeroMonolithImports);
}

TEST(PackageGraphAudit, MissingFoldersAndProjectGiveZerosAndFalse) {
    vellamtest::ScratchFolder empty;
    const auto audit = auditModularPackageGraph(empty.path().string(), (empty / "none.cmake").string(), 20, 45);
    EXPECT_EQ(audit.simCoreFileCount, 0);
    EXPECT_EQ(audit.creatorStudioFileCount, 0);
    // Finding no files gives false, not a pass for want of violations, so a mistyped root cannot
    // look like success.
    EXPECT_FALSE(audit.simCoreZeroAppleImports);
    EXPECT_FALSE(audit.creatorStudioZeroMonolithImports);
    EXPECT_FALSE(audit.tarnwhistleUsesModularOnly);
}

TEST(PackageGraphAudit, ProjectFileMustNameBothModularPackagesAndNotTheMonolith) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"DrumveilSimCore DrumveilCreatorStudio", true},
        {"DrumveilSimCore DrumveilCreatorStudio DrumveilEngineKit", false},
        {"DrumveilSimCore", false},
        {"", false},
        {"DrumveilSimCore DrumveilCreatorStudio \xfe", false},  // not UTF-8: read as an empty text
    };
    for (const auto& [text, modular] : cases) {
        FixtureTree tree;
        // Replaces the fixture's project file, so the case text is all that the audit reads from
        // it.
        put(tree.scratch / "Title.cmake", text);
        EXPECT_EQ(tree.audit().tarnwhistleUsesModularOnly, modular) << text;
    }
}

TEST(PackageGraphAudit, SpeedupIsRoundedToOneDecimalWithTheModularTimeFloored) {
    struct Case {
        double modular, monolithic, speedup;
    };
    // A modular time below 1, or NaN, is taken as 1: 45 / 0.5 is expected as 45.0, not 90.0.
    // Halves round up, so 2.25 gives 2.3 and 0.25 gives 0.3. A tiny positive quotient such as 1 /
    // 604800 is expected as 0.1, while a monolithic time of 0 gives 0.0.
    for (const Case c : {Case{20, 45, 2.3}, Case{0.5, 45, 45.0}, Case{NAN, 45, 45.0}, Case{1, 0.25, 0.3}, Case{40, 45, 1.1},
                        Case{604800, 1, 0.1}, Case{20, 0, 0.0}}) {
        FixtureTree tree;
        const auto audit = tree.audit(c.modular, c.monolithic);
        // Compared exactly, so the rounding must end on the very double that the literal stands
        // for.
        EXPECT_EQ(audit.verifiedSpeedupMultiplier, c.speedup) << c.modular << " / " << c.monolithic;
        // The monolithic time is reported as it was given. NaN equals nothing, itself included, so
        // it could not be used in this column.
        EXPECT_EQ(audit.monolithicReleaseBuildSec, c.monolithic);
    }
}

TEST(PackageGraphAudit, RecordKeysAreTheFieldNamesAndTheReaderIsStrict) {
    plat::expectStrictRecord(KivModularPackageAuditV1055{true, true, 13, 15, true, 45, 20, 2.3});
}

}  // namespace
}  // namespace packagegraphaudittests

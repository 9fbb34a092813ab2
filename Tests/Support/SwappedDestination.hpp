#pragma once
// A user moving folders while a publish runs: the destination, or the folder holding it, is moved away and
// a link to a folder elsewhere put at its name at a step that makes the publish's stage, or as the stage is
// filled (plat::StagedFolder's hooks). What every publisher must keep to then: nothing is made in the
// folder the link leads to, and the run fails, saying where its files went where they went anywhere (the
// folder it opened, wherever that now is); it never reports success. A publish that at some moment never
// fills its stage, or never begins its commit, leaves the rule unchecked there, and fails the test too.

#include "Tests/Support/ScratchFolder.hpp"
#include "Tests/Support/TreeSnapshot.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellamtest {

// A moment of the swap: a stage step, or kAtTheFill.
inline constexpr int kAtTheFill = -1;
// Every moment: the fill, then each stage step until one is never reached.
inline std::vector<int> everySwapMoment() {
    std::vector<int> moments;
    for (int step = kAtTheFill; step < 40; ++step) moments.push_back(step);
    return moments;
}

// Runs `publish(destination)` once per case and moment and checks the rule above. `file` is a file the
// publish writes, relative to its destination, looked for in the folder the run opened. The publish
// reports failure by throwing plat::DomainError or by returning false; with `why` it says what it said.
inline void expectNoWriteThroughASwap(const std::function<bool(const std::filesystem::path& destination, std::string& why)>& publish,
                                      const std::filesystem::path& file, const std::vector<int>& moments = everySwapMoment()) {
    namespace fs = std::filesystem;
    struct Swap {
        const char* name;
        bool existing;  // the destination is a folder when the run begins
        bool parent;    // the folder holding it is swapped instead
    };
    static const Swap swaps[] = {
        {"an existing destination", true, false},
        {"a new destination", false, false},
        {"the folder holding an existing destination", true, true},
        {"the folder holding a new destination", false, true},
    };
    static std::function<void()> swapNow;
    static int swapAt = 0;
    static bool madeAStage = false, filled = false, committed = false;
    plat::StagedFolder::setStageStepHookForTesting([](int step) {
        madeAStage = true;
        if (step == swapAt) swapNow();
    });
    plat::StagedFolder::setFillHookForTesting([] {
        filled = true;
        if (swapAt == kAtTheFill) swapNow();
    });
    plat::StagedFolder::setCommitStepHookForTesting([](int) { committed = true; });
    for (const Swap& swap : swaps) {
        for (const int moment : moments) {
            ScratchFolder scratch;
            const fs::path parent = scratch / "p", destination = parent / "out", outside = scratch / "elsewhere";
            plat::writeFileAtomically(outside / "theirs.txt", std::string_view("theirs"));
            if (swap.existing) plat::writeFileAtomically(destination / "old.txt", std::string_view("old"));
            fs::create_directories(parent);
            const auto outsideBefore = treeSnapshot(outside);
            const fs::path swapped = swap.parent ? parent : destination, movedTo = swapped.string() + ".real";
            bool done = false;
            swapAt = moment;
            madeAStage = filled = committed = false;
            swapNow = [&] {
                if (done) return;
                done = true;
                if (fs::exists(swapped)) fs::rename(swapped, movedTo);
                fs::create_directory_symlink(outside, swapped);
            };
            std::string why;
            bool failed = false;
            try {
                failed = !publish(destination, why);
            } catch (const plat::DomainError& e) {
                failed = true;
                why += e.what();
            }
            swapNow = [] {};
            const std::string at = std::string(swap.name) + ", swapped " +
                                   (moment == kAtTheFill ? std::string("as the stage is filled") : "at stage step " + std::to_string(moment));
            if (!done) {
                if (moment == kAtTheFill) {
                    ADD_FAILURE() << at << ": the publish never filled a stage\n" << why;
                    continue;
                }
                if (!madeAStage) ADD_FAILURE() << at << ": the publish never made a stage\n" << why;
                break;  // past the last step
            }
            EXPECT_TRUE(filled) << at << ": the publish never filled its stage, so nothing it wrote was checked\n" << why;
            EXPECT_TRUE(committed) << at << ": the publish never began its commit, so its name check was never reached\n" << why;
            EXPECT_EQ(treeSnapshot(outside), outsideBefore) << at << ": written through the link\n" << why;
            EXPECT_TRUE(failed) << at << ": success reported though the destination's name leads elsewhere\n" << why;
            const fs::path opened = swap.parent ? movedTo / destination.filename() : movedTo;
            if (fs::exists(opened / file)) {
                EXPECT_NE(why.find("its files went to " + fs::canonical(opened).string()), std::string::npos) << at << ": " << why;
            }
        }
    }
    plat::StagedFolder::setStageStepHookForTesting(nullptr);
    plat::StagedFolder::setFillHookForTesting(nullptr);
    plat::StagedFolder::setCommitStepHookForTesting(nullptr);
}

}  // namespace vellamtest

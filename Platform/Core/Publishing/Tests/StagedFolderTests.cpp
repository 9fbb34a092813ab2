// plat::StagedFolder: a tree published into a folder whole or not at all, one run at a time, and what a
// run killed part way left put right by the next.
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/Publishing/TerminationSignalsHeld.hpp"
#include "Tests/Support/FailedFileSteps.hpp"
#include "Tests/Support/FileSizeLimit.hpp"
#include "Tests/Support/ScratchFolder.hpp"
#include "Tests/Support/StoppedCommit.hpp"
#include "Tests/Support/SwappedDestination.hpp"
#include "Tests/Support/TreeSnapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Named, not anonymous: the test files are compiled together in batches.
namespace stagedfoldertests {

using TempFolder = vellamtest::ScratchFolder;

void writeText(const std::filesystem::path& path, std::string_view text) { plat::writeFileAtomically(path, text); }
std::string readText(const std::filesystem::path& path) {
    const auto bytes = plat::readFileBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}
// A file of the tree, written through the stage's open folder as every writer does.
void writeIn(const plat::StagedFolder& stage, const std::filesystem::path& relative, std::string_view text) {
    stage.fill([&](const plat::OpenFolder& tree) { tree.writeFile(relative, text); });
}

// What another process says on `fd`, added to `said` until `enough` is true of it, the pipe ends, or a
// minute passes without a word.
void readUntil(int fd, std::string& said, const std::function<bool()>& enough) {
    while (!enough()) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 60'000) <= 0) return;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        said.append(buffer, static_cast<size_t>(n));
    }
}

// Where a run started by startPublishingRun stops in its commit: the commit-step hook takes no state, so
// it reads these, set before the fork.
std::filesystem::path heldDest;
bool heldInto = false;
int heldGoFd = -1;

// A run publishing "CMakeLists.txt" and "manifest.json" (both `title`) into `dest` in a process of its own,
// once `become` (its user, its umask) has held; what it says comes on the returned pipe. A run that
// `stops` says "held" where its commit has placed the first file into an existing folder (`into`), or at
// its first commit step, and waits there for a byte on `go`.
std::pair<pid_t, int> startPublishingRun(const std::filesystem::path& dest, bool into, int go, const char* title, bool stops,
                                         const std::function<bool()>& become) {
    heldDest = dest;
    heldInto = into;
    heldGoFd = go;
    int said[2];
    EXPECT_EQ(::pipe(said), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(said[1], STDERR_FILENO);
        if (!become()) ::_exit(5);
        if (stops) {
            plat::StagedFolder::setCommitStepHookForTesting([](int step) {
                static bool held = false;
                if (held || (heldInto ? readText(heldDest / "CMakeLists.txt") != "A" : step != 0)) return;
                held = true;
                (void)!::write(STDERR_FILENO, "held\n", 5);
                char byte = 0;
                (void)!::read(heldGoFd, &byte, 1);
            });
        }
        try {
            plat::StagedFolder stage(dest);
            writeIn(stage, "CMakeLists.txt", title);
            writeIn(stage, "manifest.json", title);
            stage.commit();
        } catch (const plat::DomainError& e) {
            std::fprintf(stderr, "%s\n", e.message().c_str());
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(said[1]);
    return std::pair(pid, said[0]);
}

TEST(StagedFolder, PublishesANewTreeWholeAndMergesIntoAnExistingOne) {
    TempFolder tmp;
    using Tree = std::map<std::string, std::string>;
    const auto fill = [](const plat::StagedFolder& stage) {
        writeIn(stage, "a.txt", "new a");
        writeIn(stage, "sub/b.txt", "new b");
    };
    {
        const auto fresh = tmp.path() / "x" / "y" / "out";  // its parents are made too
        plat::StagedFolder stage(fresh);
        fill(stage);
        EXPECT_FALSE(std::filesystem::exists(fresh)) << "nothing shows before the commit";
        stage.commit();
        EXPECT_THROW(stage.commit(), plat::DomainError) << "once only";
        EXPECT_EQ(vellamtest::treeSnapshot(tmp.path() / "x"),
                  (Tree{{"y", "folder"}, {"y/out", "folder"}, {"y/out/a.txt", "file new a"}, {"y/out/sub", "folder"},
                        {"y/out/sub/b.txt", "file new b"}}));
    }
    {
        const auto existing = tmp.path() / "existing";
        writeText(existing / "a.txt", "old a");
        writeText(existing / "keep.txt", "theirs");
        writeText(existing / "sub" / "c.txt", "theirs too");
        plat::StagedFolder stage(existing / "");  // a trailing separator names the same folder
        EXPECT_EQ(stage.destination(), existing);
        fill(stage);
        stage.commit();
        EXPECT_EQ(vellamtest::treeSnapshot(existing),
                  (Tree{{"a.txt", "file new a"}, {"keep.txt", "file theirs"}, {"sub", "folder"},
                        {"sub/b.txt", "file new b"}, {"sub/c.txt", "file theirs too"}}));
    }
}

// Each way a staged write can fail: the tree around the destination is byte for byte as it was, with no
// stage, no parent folder made for it and no file moved, and the error says why.
TEST(StagedFolder, AFailedRunLeavesEverythingAsItWas) {
    struct Case {
        const char* name;
        const char* destination;  // under the scratch folder
        std::function<void(const std::filesystem::path& scratch)> arrange;
        std::function<void(plat::StagedFolder&)> run;  // throws, or returns without committing
        int64_t code;                                  // 0: dropped before its commit, no error
    };
    const auto writeThree = [](plat::StagedFolder& stage) {
        writeIn(stage, "a.txt", "new a");  // replaces a file, taken back
        writeIn(stage, "n.txt", "new n");  // a new file, removed again
        writeIn(stage, "z/z.txt", "new z");
    };
    const auto theirs = [](const std::filesystem::path& dest) {
        writeText(dest / "a.txt", "old a");
        writeText(dest / "unrelated.txt", "theirs");
    };
    const Case cases[] = {
        {"dropped before its commit", "p/q/out", {}, writeThree, 0},
        {"dropped with the destination there", "out", [&](const auto& s) { theirs(s / "out"); }, writeThree, 0},
        {"a file in the way of a folder", "out",
         [&](const auto& s) { theirs(s / "out"); writeText(s / "out" / "z", "a file"); },
         [&](plat::StagedFolder& stage) { writeThree(stage); stage.commit(); }, ENOTDIR},
        {"a folder in the way of a file", "out",
         [&](const auto& s) { theirs(s / "out"); std::filesystem::create_directories(s / "out" / "z" / "z.txt"); },
         [&](plat::StagedFolder& stage) { writeThree(stage); stage.commit(); }, EISDIR},
        {"a write into the stage fails", "p/out", {},
         [&](plat::StagedFolder& stage) {
             stage.fill([&](const plat::OpenFolder& tree) {
                 tree.writeFile("f", std::string_view("a file"));
                 tree.writeFile("f/g.txt", std::string_view("cannot be"));
             });
         },
         ENOTDIR},
        {"a write cut by the file size limit", "out", [&](const auto& s) { theirs(s / "out"); },
         [&](plat::StagedFolder& stage) {
             stage.fill([&](const plat::OpenFolder& tree) {
                 tree.writeFile("n.txt", std::string_view("new n"));
                 const vellamtest::FileSizeLimit limit(4096);
                 tree.writeFile("a.txt", std::string(10000, 'x'));
             });
             stage.commit();
         },
         EFBIG},
        {"the destination is a file", "out", [](const auto& s) { writeText(s / "out", "a file"); }, {}, ENOTDIR},
        {"a parent is a file", "f/out", [](const auto& s) { writeText(s / "f", "a file"); }, {}, ENOTDIR},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        if (c.arrange) c.arrange(tmp.path());
        const auto before = vellamtest::treeSnapshot(tmp.path());
        int64_t code = 0;
        std::string message;
        try {
            plat::StagedFolder stage(tmp.path() / c.destination);
            if (c.run) c.run(stage);
        } catch (const plat::DomainError& e) {
            code = e.code();
            message = e.message();
        }
        EXPECT_EQ(code, c.code) << c.name << ": " << message;
        EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before) << c.name;
        EXPECT_EQ(message.find(".part-"), std::string::npos) << c.name << ": the message names the hidden stage: " << message;
    }
}

// The stages in and beside a destination, as the next run looks for them.
std::vector<std::filesystem::path> stagesOf(const std::filesystem::path& dest) {
    std::vector<std::filesystem::path> found;
    for (const auto& folder : {dest.parent_path(), dest}) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with("." + dest.filename().string() + ".part-")) found.push_back(it->path());
        }
    }
    return found;
}

// A run killed before its commit, in its own process, beside a run still at work in another: the very
// next run removes the killed run's stage, however young, and never the live run's, however old. Both
// beside a new destination and inside an existing one.
TEST(StagedFolder, TheNextRunRemovesAKilledRunsStageAtOnceButNeverALiveOne) {
    namespace fs = std::filesystem;
    for (const bool existing : {false, true}) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        if (existing) writeText(dest / "keep.txt", "theirs");
        const auto before = vellamtest::treeSnapshot(tmp.path());
        const pid_t killed = ::fork();
        ASSERT_GE(killed, 0);
        if (killed == 0) {
            plat::StagedFolder stage(dest);
            writeIn(stage, "a.txt", "never published");
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(killed, &status, 0), killed);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        const auto killedStages = stagesOf(dest);
        ASSERT_EQ(killedStages.size(), 1u) << "existing " << existing;

        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t live = ::fork();
        ASSERT_GE(live, 0);
        if (live == 0) {
            {
                plat::StagedFolder stage(dest);
                writeIn(stage, "b.txt", "still at work");
                char byte = 'r';
                (void)!::write(ready[1], &byte, 1);
                (void)!::read(go[0], &byte, 1);
            }
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        std::vector<fs::path> liveStages;
        for (const auto& stage : stagesOf(dest)) {
            if (stage != killedStages.front()) liveStages.push_back(stage);
        }
        EXPECT_FALSE(fs::exists(killedStages.front())) << "existing " << existing << ": the live run's own start put it right";
        ASSERT_EQ(liveStages.size(), 1u) << "existing " << existing;
        fs::last_write_time(liveStages.front(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
        testing::internal::CaptureStderr();
        { plat::StagedFolder next(dest); }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "existing " << existing;
        EXPECT_TRUE(fs::exists(liveStages.front() / "tree" / "b.txt")) << "existing " << existing;
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ASSERT_EQ(::waitpid(live, &status, 0), live);
        for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before) << "existing " << existing;
    }
}

// A commit stopped at each of its steps in turn, in a child process. Killed outright, it leaves a mix
// that the next run of the same destination takes back to the old tree before removing anything, unless
// its last move was made: that publish is done. Interrupted (SIGINT, SIGTERM), it finishes first and the
// signal then ends the process, also where the commit runs on a thread that blocks it.
TEST(StagedFolder, ACommitStoppedAtAnyStepLeavesTheOldTreeOrTheNewOne) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    const auto arrange = [](const fs::path& dest) {
        writeText(dest / "a.txt", "old a");
        writeText(dest / "keep.txt", "theirs");
        writeText(dest / "sub" / "b.txt", "old b");
        writeText(dest / "sub" / "c.txt", "theirs too");
    };
    const auto publish = [](const fs::path& dest) {
        plat::StagedFolder stage(dest);
        writeIn(stage, "a.txt", "new a");
        writeIn(stage, "n.txt", "new n");
        writeIn(stage, "sub/b.txt", "new b");
        writeIn(stage, "sub/d/e.txt", "new e");
        writeIn(stage, "z/z.txt", "new z");
        stage.commit();
    };
    const Tree newTree{{"a.txt", "file new a"},        {"keep.txt", "file theirs"},     {"n.txt", "file new n"},
                       {"sub", "folder"},             {"sub/b.txt", "file new b"},     {"sub/c.txt", "file theirs too"},
                       {"sub/d", "folder"},           {"sub/d/e.txt", "file new e"},   {"z", "folder"},
                       {"z/z.txt", "file new z"}};
    struct Mode {
        const char* name;
        int signal;
        vellamtest::CommitThread thread;
    };
    const Mode modes[] = {
        {"killed", SIGKILL, vellamtest::CommitThread::main},
        {"interrupted", SIGINT, vellamtest::CommitThread::main},
        {"interrupted on a worker thread that blocks it", SIGINT, vellamtest::CommitThread::workerBlockingTheSignal},
        {"terminated on a worker thread that blocks it", SIGTERM, vellamtest::CommitThread::workerBlockingTheSignal},
    };
    for (const Mode& mode : modes) {
        const bool killed = mode.signal == SIGKILL;
        std::vector<Tree> afterNextRun;  // by step
        std::vector<std::string> said;
        Tree before;
        for (int step = 0;; ++step) {
            TempFolder tmp;
            const auto dest = tmp.path() / "out";
            arrange(dest);
            before = vellamtest::treeSnapshot(dest);
            const auto stop = vellamtest::runStoppingCommitAt(step, mode.signal, [&] { publish(dest); }, mode.thread);
            if (stop == vellamtest::CommitStop::pastTheEnd) break;
            ASSERT_EQ(stop, vellamtest::CommitStop::stopped) << mode.name << " at " << step;
            if (killed) {
                // A run killed before its commit began left a stage that only age tells from a live one's;
                // one cut short in its commit is taken back by the very next run.
                for (const auto& entry : fs::directory_iterator(dest)) {
                    if (entry.path().filename().string().starts_with(".out.part-") && !fs::exists(entry.path() / "publishing")) {
                        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
                    }
                }
                testing::internal::CaptureStderr();
                { plat::StagedFolder next(dest); }  // dropped: it only puts right what it found
                said.push_back(testing::internal::GetCapturedStderr());
            }
            afterNextRun.push_back(vellamtest::treeSnapshot(dest));
        }
        const size_t steps = afterNextRun.size();
        EXPECT_GE(steps, 15u) << mode.name << ": a record, two steps per entry moved and three per file replaced";
        for (size_t step = 0; step < steps; ++step) {
            const bool lastMoveMade = step + 1 == steps;
            const Tree& expected = killed && !lastMoveMade ? before : newTree;
            EXPECT_EQ(afterNextRun[step], expected) << mode.name << " at step " << step;
            if (!killed) continue;
            EXPECT_EQ(said[step].find("kept"), std::string::npos) << mode.name << " at step " << step << ": " << said[step];
            if (lastMoveMade) {
                EXPECT_EQ(said[step], "") << mode.name << ": a finished publish is not taken back";
            }
        }
    }
}

// A run killed part way, then the user at work in the folder before the next run of any tool there:
// the take-back puts back only what is still exactly what the killed run moved in, keeps everything
// made or changed since, and says both.
TEST(StagedFolder, ATakeBackKeepsWhatWasMadeOrChangedSince) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    const auto arrange = [](const fs::path& dest) {
        writeText(dest / "a.txt", "old a");
        writeText(dest / "b.txt", "old b");
        writeText(dest / "keep.txt", "theirs");
    };
    const auto publish = [](const fs::path& dest) {
        plat::StagedFolder stage(dest);
        writeIn(stage, "a.txt", "new a");
        writeIn(stage, "b.txt", "new b");
        writeIn(stage, "n.txt", "new n");
        writeIn(stage, "p/x.txt", "new x");
        writeIn(stage, "p/q/y.txt", "new y");
        writeIn(stage, "zz.txt", "new zz");
        stage.commit();
    };
    const auto read = [](const fs::path& file) {
        const auto bytes = plat::readFileBytes(file);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
    };
    struct Case {
        const char* name;
        std::function<bool(const fs::path& dest)> stopWhen;
        std::function<void(const fs::path& dest)> userWork;
        Tree expected;
        std::vector<std::string> said;  // on standard error by the next run
    };
    // Everything before "zz.txt" is in: the new folder moved in, both files replaced.
    const auto folderMovedAndFilesReplaced = [&](const fs::path& dest) {
        return fs::exists(dest / "p" / "q" / "y.txt") && read(dest / "b.txt") == "new b";
    };
    const Tree old{{"a.txt", "file old a"}, {"b.txt", "file old b"}, {"keep.txt", "file theirs"}};
    const Case cases[] = {
        {"the user saved a file in its new folder and edited a replaced file in place",
         folderMovedAndFilesReplaced,
         [](const fs::path& dest) {
             writeText(dest / "p" / "q" / "mine.txt", "the user's");
             const std::string edit = "the user's edit";
             plat::writeFileInPlace(dest / "a.txt", std::span(reinterpret_cast<const uint8_t*>(edit.data()), edit.size()));
         },
         {{"a.txt", "file the user's edit"}, {"b.txt", "file old b"}, {"keep.txt", "file theirs"}, {"p", "folder"},
          {"p/q", "folder"}, {"p/q/mine.txt", "file the user's"}},
         {"kept a.txt: changed since", "kept p/q/mine.txt: made since", "put back b.txt as it was", "took out n.txt"}},
        {"the user saved over a file it moved in and over one it replaced",
         folderMovedAndFilesReplaced,
         [](const fs::path& dest) {
             writeText(dest / "n.txt", "the user's n");
             writeText(dest / "b.txt", "the user's b");
             writeText(dest / "p" / "x.txt", "the user's x");
         },
         {{"a.txt", "file old a"}, {"b.txt", "file the user's b"}, {"keep.txt", "file theirs"}, {"n.txt", "file the user's n"},
          {"p", "folder"}, {"p/x.txt", "file the user's x"}},
         {"put back a.txt as it was", "kept b.txt: changed since", "kept n.txt: changed since", "kept p/x.txt: changed since"}},
        {"nothing changed since", folderMovedAndFilesReplaced, {}, old,
         {"put back a.txt as it was", "took out n.txt", "took out p,"}},
        {"killed after its last move, before its record went",
         [&](const fs::path& dest) { return fs::exists(dest / "zz.txt"); },
         [](const fs::path& dest) { writeText(dest / "p" / "mine.txt", "the user's"); },
         {{"a.txt", "file new a"}, {"b.txt", "file new b"}, {"keep.txt", "file theirs"}, {"n.txt", "file new n"},
          {"p", "folder"}, {"p/mine.txt", "file the user's"}, {"p/q", "folder"}, {"p/q/y.txt", "file new y"},
          {"p/x.txt", "file new x"}, {"zz.txt", "file new zz"}},
         {}},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        arrange(dest);
        const auto stop = vellamtest::runStoppingCommitWhen([&](int) { return c.stopWhen(dest); }, SIGKILL, [&] { publish(dest); });
        ASSERT_EQ(stop, vellamtest::CommitStop::stopped) << c.name;
        if (c.userWork) c.userWork(dest);
        testing::internal::CaptureStderr();
        { plat::StagedFolder next(dest); }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vellamtest::treeSnapshot(dest), c.expected) << c.name << "\n" << said;
        for (const auto& line : c.said) EXPECT_NE(said.find(line), std::string::npos) << c.name << ": " << line << "\n" << said;
        if (c.said.empty()) {
            EXPECT_EQ(said, "") << c.name;
        }
    }
}

// Two runs publishing into one folder at once, each in its own process, the first one's commit held up
// after its first move (as on a slow file system): the second waits for it, saying so, and publishes
// after it, so the folder ends with the second run's files whole, whether the first one's commit
// succeeds or fails at a later step and is taken back.
TEST(StagedFolder, TwoRunsIntoOneFolderTakeTurns) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        bool firstFails;  // a folder stands where its last file goes
        int firstStatus;
        Tree expected;
    };
    const Case cases[] = {
        {"both succeed", false, 0,
         {{"a.txt", "file second a"}, {"keep.txt", "file theirs"}, {"m.txt", "file second m"}, {"z", "folder"},
          {"z/z.txt", "file first z"}}},
        {"the first one fails after its first move", true, 1,
         {{"a.txt", "file second a"}, {"keep.txt", "file theirs"}, {"m.txt", "file second m"}, {"z", "folder"},
          {"z/z.txt", "folder"}}},
    };
    static int pausedFd = -1, goFd = -1;
    static fs::path firstA;
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        writeText(dest / "a.txt", "old a");
        writeText(dest / "keep.txt", "theirs");
        if (c.firstFails) fs::create_directories(dest / "z" / "z.txt");
        int paused[2], go[2], secondSaid[2];
        ASSERT_EQ(::pipe(paused), 0);
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(secondSaid), 0);
        const auto publish = [&](const char* who, const std::vector<const char*>& names) {
            try {
                plat::StagedFolder stage(dest);
                for (const char* name : names) writeIn(stage, name, std::string(who) + " " + fs::path(name).stem().string());
                stage.commit();
            } catch (const plat::DomainError&) {
                ::_exit(1);
            }
            ::_exit(0);
        };
        pausedFd = paused[1];
        goFd = go[0];
        firstA = dest / "a.txt";
        const pid_t first = ::fork();
        ASSERT_GE(first, 0);
        if (first == 0) {
            ::close(secondSaid[1]);  // the second run's end alone, so that its end is seen
            plat::StagedFolder::setCommitStepHookForTesting([](int) {
                const auto bytes = plat::readFileBytes(firstA);
                if (pausedFd < 0 || !bytes || std::string(bytes->begin(), bytes->end()) != "first a") return;
                char byte = 'p';
                (void)!::write(pausedFd, &byte, 1);
                (void)!::read(goFd, &byte, 1);
                pausedFd = -1;
            });
            publish("first", {"a.txt", "m.txt", "z/z.txt"});
        }
        char byte = 0;
        ASSERT_EQ(::read(paused[0], &byte, 1), 1) << c.name << ": the first run did not reach its pause";
        const pid_t second = ::fork();
        ASSERT_GE(second, 0);
        if (second == 0) {
            ::dup2(secondSaid[1], STDERR_FILENO);
            publish("second", {"a.txt", "m.txt"});
        }
        ::close(secondSaid[1]);
        // Until the second run says it waits, or ends without waiting.
        std::string said;
        readUntil(secondSaid[0], said, [&] { return said.find('\n') != std::string::npos; });
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        int firstStatus = 0, secondStatus = 0;
        ASSERT_EQ(::waitpid(first, &firstStatus, 0), first);
        ASSERT_EQ(::waitpid(second, &secondStatus, 0), second);
        for (const int fd : {paused[0], paused[1], go[0], go[1], secondSaid[0]}) ::close(fd);
        EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == c.firstStatus) << c.name << ": status " << firstStatus;
        EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << c.name << ": status " << secondStatus;
        EXPECT_NE(said.find(dest.string() + ": waiting for another run publishing into this folder to finish"), std::string::npos)
            << c.name << ": " << said;
        EXPECT_EQ(vellamtest::treeSnapshot(dest), c.expected) << c.name;
    }
}

// A user moving folders while a publish runs: just before the commit takes the destination's lock again,
// the destination is replaced by a link to a folder elsewhere (or, for a new one, a link appears at its
// name). The lock is taken and removed only in the folder the run opened: nothing is made or removed in
// the folder the link leads to, and where the real folder is put back meanwhile and a second process
// takes its turn there, that process's lock is never removed under it. The files go into the folder the run
// opened, and a commit whose destination's name no longer leads there fails, saying where they went.
TEST(StagedFolder, ADestinationSwappedForALinkNeverLeadsItsLockElsewhere) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        bool existing;            // the destination is a folder when the run begins
        bool putBack;             // the real folder is put back at its name during the commit, and a second run starts
        bool commitFails;         // the name leads elsewhere: a link at a new destination's name is refused, as a
                                  // file there is; into a folder moved away, the files go there and it is said
        bool fileAtTheLocksName;  // the folder elsewhere holds a file named as the lock
    };
    const Case cases[] = {
        {"an existing folder, the link left standing", true, false, true, true},
        {"an existing folder, nothing at the lock's name elsewhere", true, false, true, false},
        {"a new folder, a link made at its name", false, false, true, false},
        {"an existing folder put back while a second process takes its turn", true, true, false, true},
    };
    static int startFd = -1;
    static fs::path outsideFolder;
    static Tree outsideAtTheLock;
    static std::function<void()> putBackNow;
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out", moved = tmp.path() / "moved", outside = tmp.path() / "elsewhere";
        writeText(outside / "theirs.txt", "theirs");
        if (c.fileAtTheLocksName) writeText(outside / ".out.lock", "not a lock of ours");
        if (c.existing) writeText(dest / "a.txt", "old a");
        const Tree outsideBefore = vellamtest::treeSnapshot(outside);
        int start[2], said[2], go[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(said), 0);
        ASSERT_EQ(::pipe(go), 0);
        // The second run, a process of its own, publishes once told to and says when it holds its turn.
        static int goFd = -1;
        static fs::path secondLock;
        goFd = go[0];
        secondLock = dest / ".out.lock";
        const pid_t second = ::fork();
        ASSERT_GE(second, 0);
        if (second == 0) {
            ::dup2(said[1], STDERR_FILENO);
            ::close(start[1]);  // the parent's end alone, so that its close ends the wait
            char byte = 0;
            if (::read(start[0], &byte, 1) != 1) ::_exit(0);  // not needed by this case
            plat::StagedFolder::setCommitStepHookForTesting([](int step) {
                if (step != 0) return;
                struct stat held {};
                ::lstat(secondLock.c_str(), &held);
                const std::string line = "held " + std::to_string(held.st_ino) + "\n";
                (void)!::write(STDERR_FILENO, line.data(), line.size());
                char wait = 0;
                (void)!::read(goFd, &wait, 1);
            });
            try {
                plat::StagedFolder stage(dest);
                writeIn(stage, "b.txt", "second b");
                stage.commit();
            } catch (const plat::DomainError&) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(said[1]);
        ::close(start[0]);
        // What the second run says, read until `enough` is true of it.
        std::string secondSaid;
        const auto readSecond = [&](const std::function<bool()>& enough) { readUntil(said[0], secondSaid, enough); };
        startFd = c.putBack ? start[1] : -1;
        outsideFolder = outside;
        putBackNow = [&] {
            fs::remove(dest);
            fs::rename(moved, dest);
            char byte = 's';
            ASSERT_EQ(::write(startFd, &byte, 1), 1);
            // Until the second run holds its turn, or says it waits for this one's.
            readSecond([&] { return secondSaid.find("held ") != std::string::npos || secondSaid.find("waiting for another run") != std::string::npos; });
        };
        plat::StagedFolder::setCommitStepHookForTesting([](int step) {
            if (step != 0) return;
            outsideAtTheLock = vellamtest::treeSnapshot(outsideFolder);
            if (startFd >= 0) putBackNow();
        });
        bool failed = false;
        std::string why;
        {
            plat::StagedFolder stage(dest);
            writeIn(stage, "a.txt", "new a");
            if (c.existing) fs::rename(dest, moved);
            fs::create_directory_symlink(outside, dest);
            try {
                stage.commit();
            } catch (const plat::DomainError& e) {
                failed = true;
                why = e.what();
            }
        }
        plat::StagedFolder::setCommitStepHookForTesting(nullptr);
        EXPECT_EQ(failed, c.commitFails) << c.name;
        if (c.existing && c.commitFails) {
            EXPECT_NE(why.find("was moved or replaced while this run wrote into it: its files went to " + moved.string()), std::string::npos)
                << c.name << ": " << why;
        }
        EXPECT_EQ(outsideAtTheLock, outsideBefore) << c.name << ": the lock was taken in the folder the link leads to";
        EXPECT_EQ(vellamtest::treeSnapshot(outside), outsideBefore) << c.name;
        if (c.existing) {
            const auto published = plat::readFileBytes((c.putBack ? dest : moved) / "a.txt");
            EXPECT_TRUE(published && std::string(published->begin(), published->end()) == "new a")
                << c.name << ": not published into the folder the run opened";
        }
        if (c.putBack) {
            readSecond([&] {
                const size_t at = secondSaid.find("held ");
                return at != std::string::npos && secondSaid.find('\n', at) != std::string::npos;
            });
            const size_t at = secondSaid.find("held ");
            ASSERT_NE(at, std::string::npos) << c.name << ": the second run never held its turn: " << secondSaid;
            struct stat standing {};
            EXPECT_EQ(::lstat((dest / ".out.lock").c_str(), &standing), 0) << c.name << ": the second run's lock was removed under it";
            EXPECT_EQ(std::to_string(standing.st_ino), secondSaid.substr(at + 5, secondSaid.find('\n', at) - at - 5)) << c.name;
        }
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::close(start[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(second, &status, 0), second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status << "\n" << secondSaid;
        for (const int fd : {said[0], go[0], go[1]}) ::close(fd);
    }
}

// A file named like the destination's lock that this run did not make is someone's own unless it is empty,
// as every lock file is: the run takes its turn on it all the same, and removes only an empty one.
TEST(StagedFolder, OnlyALockFileThisRunMadeOrAnEmptyOneIsRemoved) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool existing;  // the lock stands inside the destination; beside a new one otherwise
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        {"a user's file inside the destination", true, "my notes on the lock", true},
        {"a user's file beside a new destination", false, "my notes on the lock", true},
        {"an empty lock file a killed run left", true, "", false},
        {"an empty lock file a killed run left beside", false, "", false},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const fs::path dest = tmp.path() / "out";
        if (c.existing) writeText(dest / "a.txt", "old a");
        const fs::path lock = (c.existing ? dest : tmp.path()) / ".out.lock";
        writeText(lock, c.text);
        {
            plat::StagedFolder stage(dest);
            writeIn(stage, "a.txt", "new a");
            stage.commit();
        }
        EXPECT_EQ(readText(dest / "a.txt"), "new a") << c.name;
        EXPECT_EQ(fs::exists(lock), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(readText(lock), c.text) << c.name;
        }
    }
}

// The user `uid` by name, else by number.
std::string nameOf(uid_t uid) {
    const passwd* named = ::getpwuid(uid);
    return named != nullptr ? std::string(named->pw_name) : std::to_string(uid);
}

// What another user or an old state can leave at the lock's name never turns the turns off. Two runs into
// one folder, each a process of its own: the first stops in the middle of its commit (one file moved in,
// the next not yet; into a new folder, just before it moves its tree in) and the second starts meanwhile.
// Whatever stands at the name, inside the folder or beside a new one, is left as it is; the second never
// finishes while the first is held, and the folder ends with its old files, the first run's or the
// second's, never a mix. A run that cannot take its turn is refused, saying what stands there, and
// publishes nothing.
TEST(StagedFolder, NothingAtTheLocksNameLetsTwoRunsMixTheirFiles) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    constexpr uid_t kNobody = 65534;
    struct Kind {
        const char* name;
        std::string said;  // what stands there, in words
        // Puts it at `at`; false where this machine cannot make it.
        std::function<bool(const fs::path& at, const fs::path& scratch)> plant;
        bool unopenable = false;  // a file the runs may not open: root's runs are run as another user
    };
    const Kind kinds[] = {
        {"a dangling link", "a symbolic link", [](const auto& at, const auto&) { fs::create_symlink("nowhere", at); return true; }},
        {"a link to a file", "a symbolic link",
         [](const auto& at, const auto& scratch) {
             writeText(scratch / "notes.txt", "my notes");
             fs::create_symlink(scratch / "notes.txt", at);
             return true;
         }},
        {"a folder", "a folder", [](const auto& at, const auto&) { return fs::create_directory(at); }},
        {"a named pipe", "a named pipe", [](const auto& at, const auto&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
        {"a socket", "a socket", [](const auto& at, const auto&) { return ::mknod(at.c_str(), S_IFSOCK | 0600, 0) == 0; }},
        {"a device", "a device", [](const auto& at, const auto&) { return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
        // Root's runs are another user's, to whom the file of a third is closed: it is that user's lock, which a
        // run of theirs may hold. Another's runs meet a file of their own they may not open.
        {"a file of another user the runs may not open",
         ::geteuid() == 0 ? "the lock file of user " + nameOf(4242) + ", which this run cannot open for writing"
                          : std::string("a file this run cannot open for writing"),
         [](const auto& at, const auto&) {
             writeText(at, "theirs");
             // Root opens any file: its runs are another user's, to whom this one is closed.
             return ::geteuid() == 0 ? ::chown(at.c_str(), 4242, 4242) == 0 && ::chmod(at.c_str(), 0600) == 0 : ::chmod(at.c_str(), 0) == 0;
         },
         true},
    };
    const auto standingAt = [](const fs::path& at) {
        struct stat entry {};
        if (::lstat(at.c_str(), &entry) != 0) return std::string("nothing");
        std::error_code ec;
        return std::to_string(entry.st_mode) + " " + std::to_string(entry.st_ino) + " " + std::to_string(entry.st_uid) + " " +
               std::to_string(entry.st_size) + " " + std::to_string(entry.st_mtim.tv_sec) + "." +
               std::to_string(entry.st_mtim.tv_nsec) + " " + fs::read_symlink(at, ec).string();
    };
    for (const Kind& k : kinds) {
        for (const bool existing : {true, false}) {
            const std::string name = std::string(k.name) + (existing ? " inside the folder" : " beside a new folder");
            TempFolder tmp;
            const fs::path dest = tmp.path() / "p" / "d";
            fs::create_directories(tmp.path() / "p");
            if (existing) {
                writeText(dest / "CMakeLists.txt", "old");
                writeText(dest / "manifest.json", "old");
            }
            const fs::path lock = (existing ? dest : tmp.path() / "p") / ".d.lock";
            if (!k.plant(lock, tmp.path())) {
                std::printf("skipped %s: it cannot be made here (%s)\n", name.c_str(), std::strerror(errno));
                continue;
            }
            const bool asAnotherUser = k.unopenable && ::geteuid() == 0;
            if (asAnotherUser) {
                // All but the lock's name is theirs, and the way to it open to them.
                for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
                    if (entry.path() != lock) {
                        ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << name;
                    }
                }
                ASSERT_EQ(::chown(tmp.path().c_str(), kNobody, kNobody), 0);
                if (::fork() == 0) {
                    ::_exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::access(tmp.path().c_str(), W_OK | X_OK) == 0 ? 0 : 1);
                }
                int status = 0;
                ::wait(&status);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::printf("skipped %s: another user cannot reach %s\n", name.c_str(), tmp.path().c_str());
                    continue;
                }
            }
            const Tree before = vellamtest::treeSnapshot(tmp.path());
            const std::string standingBefore = standingAt(lock);
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            // A run in a process of its own, what it says on a pipe; the first says "held" when it stops.
            const auto start = [&](const char* title, bool stops) {
                return startPublishingRun(dest, existing, go[0], title, stops, [&] {
                    return !asAnotherUser || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
                });
            };
            const auto [first, firstPipe] = start("A", true);
            std::string firstSaid, secondSaid;
            readUntil(firstPipe, firstSaid, [&] { return firstSaid.find("held\n") != std::string::npos; });
            const bool firstHeld = firstSaid.find("held\n") != std::string::npos;
            const auto [second, secondPipe] = start("B", false);
            // Until it says it waits, or ends.
            readUntil(secondPipe, secondSaid, [&] { return secondSaid.find("waiting for another run") != std::string::npos; });
            int secondStatus = 0;
            const bool secondEndedMeanwhile = ::waitpid(second, &secondStatus, secondSaid.find("waiting for another run") == std::string::npos ? 0 : WNOHANG) == second;
            EXPECT_EQ(::write(go[1], "g", 1), 1);
            ::close(go[1]);
            ::close(go[0]);
            readUntil(firstPipe, firstSaid, [] { return false; });
            readUntil(secondPipe, secondSaid, [] { return false; });
            int firstStatus = 0;
            EXPECT_EQ(::waitpid(first, &firstStatus, 0), first);
            if (!secondEndedMeanwhile) {
                EXPECT_EQ(::waitpid(second, &secondStatus, 0), second);
            }
            ::close(firstPipe);
            ::close(secondPipe);
            const std::string at = name + "\nfirst run: " + firstSaid + "second run: " + secondSaid;
            const bool firstPublished = WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0;
            const bool secondPublished = WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0;
            EXPECT_FALSE(firstHeld && secondEndedMeanwhile && secondPublished) << at << "the second run published while the first was in its commit";
            const std::string cmake = readText(dest / "CMakeLists.txt"), manifest = readText(dest / "manifest.json");
            EXPECT_EQ(cmake, manifest) << at << "a mix of two runs";
            EXPECT_EQ(standingAt(lock), standingBefore) << at << "what stood at the lock's name was changed";
            if (fs::exists(tmp.path() / "notes.txt")) {
                EXPECT_EQ(readText(tmp.path() / "notes.txt"), "my notes") << at;
            }
            // Here no run can take its turn: each is refused, naming what stands there, and publishes nothing.
            EXPECT_FALSE(firstPublished) << at;
            EXPECT_FALSE(secondPublished) << at;
            for (const std::string& said : {firstSaid, secondSaid}) {
                EXPECT_NE(said.find("cannot take turns with other runs publishing into " + dest.string() + ": " + lock.string() + " is " + k.said), std::string::npos) << at;
                // Only what no run can hold as its lock is worth removing: never a plain file.
                EXPECT_EQ(said.find("remove it and run again") != std::string::npos, !k.unopenable) << at;
                if (asAnotherUser) {
                    EXPECT_NE(said.find("a run of theirs may be publishing into " + dest.string() + " now"), std::string::npos) << at;
                }
            }
            EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before) << at;
        }
    }
}

// A user moving folders while a publish runs: the destination, or the folder holding it, is moved away and
// a link to a folder elsewhere put at its name at each step that makes the stage, or as the stage is
// filled. Every file goes into the folder the run opened: nothing is made in the folder the link leads
// to, and since the destination's name no longer leads where the files went, the run fails and says where
// they are (a link at a new destination's name is refused before anything moves).
TEST(StagedFolder, ADestinationOrItsParentSwappedAsItsStageIsMadeOrFilledLeadsNoWriteElsewhere) {
    vellamtest::expectNoWriteThroughASwap(
        [](const std::filesystem::path& destination, std::string&) {
            plat::StagedFolder stage(destination);
            stage.fill([](const plat::OpenFolder& tree) {
                tree.writeFile("a.txt", std::string_view("new a"));
                tree.writeFile("sub/b.txt", std::string_view("new b"));
            });
            stage.commit();
            return true;
        },
        "sub/b.txt");
}

// The other steps a run takes after it began, with a folder on its way replaced by a link to a folder
// elsewhere meanwhile: the parent folders it made are removed only where it made them, and the room for
// the tree is looked for in the folder it publishes into; the folder the link leads to is never touched
// nor looked at.
TEST(StagedFolder, AFolderReplacedByALinkAfterTheRunBeganLeadsNoLaterStepElsewhere) {
    namespace fs = std::filesystem;
    {
        TempFolder tmp;
        const auto outside = tmp.path() / "elsewhere";
        fs::create_directories(outside / "y");  // empty, as the folder the run made for its destination is
        const auto outsideBefore = vellamtest::treeSnapshot(outside);
        {
            plat::StagedFolder stage(tmp.path() / "x" / "y" / "out");
            writeIn(stage, "a.txt", "new a");
            fs::rename(tmp.path() / "x", tmp.path() / "moved");
            fs::create_directory_symlink(outside, tmp.path() / "x");
        }  // dropped before its commit
        EXPECT_EQ(vellamtest::treeSnapshot(outside), outsideBefore) << "a folder was removed through the link";
        EXPECT_EQ(vellamtest::treeSnapshot(tmp.path() / "moved"), (std::map<std::string, std::string>{}));
    }
    {
        TempFolder tmp;
        const auto dest = tmp.path() / "out", outside = tmp.path() / "elsewhere";
        writeText(dest / "a.txt", "old a");
        fs::create_directories(outside / "a.txt");
        plat::StagedFolder stage(dest);
        writeIn(stage, "a.txt", "new a");
        fs::rename(dest, tmp.path() / "moved");
        fs::create_directory_symlink(outside, dest);
        EXPECT_NO_THROW(stage.requireRoomFor({"a.txt"})) << "the room was looked for in the folder the link leads to";
    }
}

// A stage whose commit was cut short, with a record this version does not read (an earlier version's
// empty mark, a damaged or a forged one): nothing is taken back, the stage stays, and the next run says
// where. A record that reads well never reaches outside the destination, not even through a link.
TEST(StagedFolder, ARecordThisVersionDoesNotReadIsLeftAsItIs) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::string record;
        const char* said;
    };
    const std::string header = "vellam-staged-folder-record 1\n";
    const Case cases[] = {
        {"an earlier version's empty mark", "", "whose record this version does not read"},
        {"another version", "vellam-staged-folder-record 2\n", "whose record this version does not read"},
        {"a line cut short", header + "new f 1 2 3 4 5 n.t", "whose record this version does not read"},
        {"a name that climbs out", header + "new f 1 2 3 4 5 ../outside/victim.txt\n", "whose record this version does not read"},
        {"a slash written as a byte", header + "new f 1 2 3 4 5 %2E%2E%2Foutside\n", "whose record this version does not read"},
        {"an unknown kind", header + "gone f 1 2 3 4 5 n.txt\n", "whose record this version does not read"},
        {"nanoseconds past a second", header + "new f 1 2 3 4 1000000000 n.txt\n", "whose record this version does not read"},
        {"seconds of minus zero", header + "new f 1 2 3 -0 5 n.txt\n", "whose record this version does not read"},
        {"seconds with a zero after the sign", header + "new f 1 2 3 -04 5 n.txt\n", "whose record this version does not read"},
        {"a path through a link", "<through the link>", "kept link/victim.txt: a link now stands on its way"},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        writeText(dest / "a.txt", "theirs");
        writeText(dest / "n.txt", "theirs too");
        writeText(tmp.path() / "outside" / "victim.txt", "not the destination's");
        fs::create_directory_symlink(tmp.path() / "outside", dest / "link");
        const auto stage = dest / ".out.part-AbC123";
        writeText(stage / "tree" / "unmoved.txt", "never moved in");
        writeText(stage / "kept" / "a.txt", "an earlier a");
        fs::create_directories(stage / "added");
        writeText(stage / "added" / "n.txt", "");
        std::string record = c.record;
        if (record == "<through the link>") {
            struct stat victim {};
            ASSERT_EQ(::lstat((tmp.path() / "outside" / "victim.txt").c_str(), &victim), 0);
            record = header + "new f " + std::to_string(victim.st_dev) + " " + std::to_string(victim.st_ino) + " " +
                     std::to_string(victim.st_size) + " " + std::to_string(victim.st_mtim.tv_sec) + " " +
                     std::to_string(victim.st_mtim.tv_nsec) + " link/victim.txt\n";
        }
        writeText(stage / "publishing", record);
        const auto before = vellamtest::treeSnapshot(tmp.path());
        testing::internal::CaptureStderr();
        { plat::StagedFolder next(dest); }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        auto after = vellamtest::treeSnapshot(tmp.path());
        if (c.record == "<through the link>") {
            EXPECT_EQ(after.at("outside/victim.txt"), "file not the destination's") << c.name;
            EXPECT_FALSE(fs::exists(stage)) << c.name << ": a record that reads well is done with";
            continue;
        }
        EXPECT_EQ(after, before) << c.name << ": " << said;
        EXPECT_NE(said.find(".out.part-AbC123"), std::string::npos) << c.name << ": the stage is named: " << said;
    }
}

// The identity a record gives the entry at `path` as it stands.
std::string identityText(const std::filesystem::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return "0 0 0 0 0";
    return std::to_string(entry.st_dev) + " " + std::to_string(entry.st_ino) + " " + std::to_string(entry.st_size) + " " +
           std::to_string(entry.st_mtim.tv_sec) + " " + std::to_string(entry.st_mtim.tv_nsec);
}

// A stage as a run killed part way through replacing `replaced` leaves it (the destination's file
// unchanged since): its record, the original in "kept", a file of its tree not moved in yet.
void plantCutShortStage(const std::filesystem::path& stage, const std::filesystem::path& dest, const std::filesystem::path& replaced) {
    writeText(stage / "tree" / "zz.txt", "not moved in yet");
    writeText(stage / "kept" / replaced, "the earlier file");
    std::string record = "vellam-staged-folder-record 1\n";
    if (replaced.has_parent_path()) record += "into d " + identityText(dest / replaced.parent_path()) + " " + replaced.parent_path().string() + "\n";
    record += "over f " + identityText(dest / replaced) + " " + replaced.string() + "\n";
    writeText(stage / "publishing", record);
}

// A stage found on disk is outside input: made by hand, inside the destination or beside it (as anyone
// can leave one in a shared folder), with links where the next run looks. The next run follows none of
// them: nothing outside the destination is moved or removed, what it cannot reach without a link it
// keeps, and it says so.
TEST(StagedFolder, ATakeBackFollowsNoLinkInAStage) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool beside;  // the stage stands beside the destination rather than inside it
        std::function<void(const fs::path& stage, const fs::path& dest, const fs::path& outside)> plant;
        std::map<std::string, std::string> destAfter;  // the destination's files, stages left out
        const char* said;                             // "" for nothing
        bool stageStays;
    };
    const std::map<std::string, std::string> untouched{{"a.txt", "file the new file"}, {"sub", "folder"}, {"sub/a.txt", "file the new file"}};
    auto putBack = untouched;
    putBack["a.txt"] = "file the earlier file";
    const auto keptIsALink = [](const fs::path& stage, const fs::path& dest, const fs::path& outside) {
        plantCutShortStage(stage, dest, "a.txt");
        fs::remove_all(stage / "kept");
        fs::create_directory_symlink(outside, stage / "kept");
    };
    const Case cases[] = {
        {"its kept folder is a link", false, keptIsALink, untouched,
         "kept a.txt: a link stands where its earlier file was kept, and is not followed", false},
        {"its kept folder is a link, beside the destination", true, keptIsALink, untouched,
         "kept a.txt: a link stands where its earlier file was kept, and is not followed", false},
        {"a folder in its kept folder is a link", false,
         [](const fs::path& stage, const fs::path& dest, const fs::path& outside) {
             plantCutShortStage(stage, dest, fs::path("sub") / "a.txt");
             fs::remove_all(stage / "kept" / "sub");
             fs::create_directory_symlink(outside, stage / "kept" / "sub");
         },
         untouched, "kept sub/a.txt: a link stands where its earlier file was kept, and is not followed", false},
        {"its tree is a link to an empty folder", false,
         [](const fs::path& stage, const fs::path& dest, const fs::path& outside) {
             plantCutShortStage(stage, dest, "a.txt");
             fs::remove_all(stage / "tree");
             fs::create_directories(outside / "empty");
             fs::create_directory_symlink(outside / "empty", stage / "tree");
         },
         putBack, "put back a.txt as it was", false},
        {"its record is a link", false,
         [](const fs::path& stage, const fs::path& dest, const fs::path& outside) {
             plantCutShortStage(stage, dest, "a.txt");
             fs::rename(stage / "publishing", outside / "record");
             fs::create_symlink(outside / "record", stage / "publishing");
         },
         untouched, "whose record this version does not read", true},
        {"its lock file is a link", false,
         [](const fs::path& stage, const fs::path&, const fs::path& outside) {
             writeText(stage / "tree" / "zz.txt", "never moved in");
             fs::create_symlink(outside / "a.txt", stage / "lock");
         },
         untouched, "cannot tell whether a run still uses it", true},
        {"the stage itself is a link", false,
         [](const fs::path& stage, const fs::path& dest, const fs::path& outside) {
             plantCutShortStage(outside / "stage", dest, "a.txt");
             fs::create_directory_symlink(outside / "stage", stage);
         },
         untouched, ": it is a link named like a hidden stage, and is not followed", true},
        {"the destination's own name is now a link, beside it", true,
         [](const fs::path& stage, const fs::path& dest, const fs::path& outside) {
             // The destination the killed run moved into stands elsewhere now, a link in its place.
             plantCutShortStage(stage, dest, "a.txt");
             fs::remove_all(outside);
             fs::rename(dest, outside);
             fs::create_directory_symlink(outside, dest);
         },
         untouched, "kept a.txt: a link now stands on its way", true},
        {"the stage itself is a link to /, beside the destination", true,
         [](const fs::path& stage, const fs::path&, const fs::path&) { fs::create_directory_symlink("/", stage); },
         untouched, ": it is a link named like a hidden stage, and is not followed", true},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        const auto outside = tmp.path() / "outside";
        writeText(dest / "a.txt", "the new file");
        writeText(dest / "sub" / "a.txt", "the new file");
        writeText(outside / "a.txt", "not the destination's");
        writeText(outside / "sub" / "a.txt", "not the destination's either");
        const auto stage = (c.beside ? tmp.path() : dest) / ".out.part-AbC123";
        c.plant(stage, dest, outside);
        const auto outsideBefore = vellamtest::treeSnapshot(outside);
        testing::internal::CaptureStderr();
        { plat::StagedFolder next(dest); }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vellamtest::treeSnapshot(outside), outsideBefore) << c.name << "\n" << said;
        auto after = vellamtest::treeSnapshot(dest);
        // What is in a stage left, its links shown resolved, is not the destination's.
        std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".out.part-") || entry.first.starts_with("../"); });
        EXPECT_EQ(after, c.destAfter) << c.name << "\n" << said;
        if (*c.said == '\0') {
            EXPECT_EQ(said, "") << c.name;
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(stage)), c.stageStays) << c.name << "\n" << said;
    }
}

// Every entry under `folder`, links not followed, as what it holds and its inode: a tree that a publish
// must neither create in, replace nor remove from.
std::map<std::string, std::string> sentinelOf(const std::filesystem::path& folder) {
    auto tree = vellamtest::treeSnapshot(folder);
    for (auto& [name, what] : tree) {
        struct stat entry {};
        ::lstat((folder / name).c_str(), &entry);
        what += " inode " + std::to_string(entry.st_ino);
    }
    return tree;
}

// A link standing where a publish puts an entry, pointing outside (a folder, a file, "/", nowhere): the
// publish replaces the link itself and says so, and what it leads to stays as it was, checked by content
// and inode. A commit that fails after it, or a run killed at any step of its commit and put right by the
// next run, leaves the link as it was, and no run says a link "now stands" there.
TEST(StagedFolder, ALinkWhereThePublishPutsAnEntryIsReplacedAsItStandsNeverFollowed) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        const char* link;  // in the destination
        std::string to;    // "@" stands for the folder outside
        bool killed;       // also killed at each step (a folder and a file over a link)
    };
    const Case cases[] = {
        {"the product folder is a link to a folder outside", "Ombrith", "@/Ombrith", true},
        {"the product folder is a link relative to it", "Ombrith", "../outside/Ombrith", false},
        {"the product folder is a link to nothing", "Ombrith", "@/missing", false},
        {"a file's place holds a link to a file outside", "readme.txt", "@/readme.txt", false},
        {"a file's place holds a link to a folder outside", "readme.txt", "@/Ombrith", true},
        {"a file's place deeper in holds a link", "sub/note.txt", "@/readme.txt", false},
    };
    const std::vector<fs::path> files{"Ombrith/steam_appid.txt", "Ombrith/game/data.txt", "readme.txt", "sub/note.txt", "zz.txt"};
    const Tree newTree{{"Ombrith", "folder"},         {"Ombrith/game", "folder"},     {"Ombrith/game/data.txt", "file new"},
                       {"Ombrith/steam_appid.txt", "file new"}, {"keep.txt", "file theirs"}, {"readme.txt", "file new"},
                       {"sub", "folder"},             {"sub/note.txt", "file new"},   {"sub/theirs.txt", "file theirs"},
                       {"zz.txt", "file new"}};
    enum class Mode { commits, failsAfterIt, killedAtEachStep };
    for (const Mode mode : {Mode::commits, Mode::failsAfterIt, Mode::killedAtEachStep}) {
        for (const Case& c : cases) {
            if (mode == Mode::killedAtEachStep && !c.killed) continue;
            const std::string name = std::string(c.name) + (mode == Mode::commits ? ", committed" : mode == Mode::failsAfterIt ? ", failing" : ", killed");
            std::vector<int> publishedAt;  // the steps after which the next run finds the new tree
            int step = 0;
            for (;; ++step) {
                TempFolder tmp;
                const auto dest = tmp.path() / "out", outside = tmp.path() / "outside";
                writeText(outside / "Ombrith" / "steam_appid.txt", "the user's own");
                writeText(outside / "Ombrith" / "other.txt", "the user's other");
                writeText(outside / "readme.txt", "the user's readme");
                writeText(dest / "keep.txt", "theirs");
                writeText(dest / "sub" / "theirs.txt", "theirs");
                std::string to = c.to;
                if (to.starts_with("@")) to = outside.string() + to.substr(1);
                fs::create_symlink(to, dest / c.link);
                // A folder where the last file goes: the commit fails after the link was replaced.
                if (mode == Mode::failsAfterIt) fs::create_directories(dest / "zz.txt");
                const auto before = sentinelOf(tmp.path());
                const auto outsideBefore = sentinelOf(outside);
                const auto publish = [&] {
                    plat::StagedFolder stage(dest);
                    for (const auto& file : files) writeIn(stage, file, "new");
                    if (mode == Mode::commits) stage.requireRoomFor(files);
                    stage.commit();
                };
                testing::internal::CaptureStderr();
                int64_t code = 0;
                if (mode == Mode::killedAtEachStep) {
                    const auto stop = vellamtest::runStoppingCommitAt(step, SIGKILL, publish);
                    if (stop == vellamtest::CommitStop::pastTheEnd) {
                        testing::internal::GetCapturedStderr();
                        break;
                    }
                    ASSERT_EQ(stop, vellamtest::CommitStop::stopped) << name << " at " << step;
                    { plat::StagedFolder next(dest); }
                } else {
                    try {
                        publish();
                    } catch (const plat::DomainError& e) {
                        code = e.code();
                    }
                }
                const std::string said = testing::internal::GetCapturedStderr();
                const std::string at = name + (mode == Mode::killedAtEachStep ? " at step " + std::to_string(step) : "") + "\n" + said;
                EXPECT_EQ(sentinelOf(outside), outsideBefore) << at;
                EXPECT_EQ(said.find("now stands"), std::string::npos) << at;
                EXPECT_EQ(said.find("kept"), std::string::npos) << at;
                const bool published = vellamtest::treeSnapshot(dest) == newTree;
                if (mode == Mode::commits) {
                    EXPECT_EQ(code, 0) << at;
                    EXPECT_TRUE(published) << at;
                    const std::string replaced = "replaced the link " + std::string(c.link) + " (to " + to + ") as it stood: it was not followed";
                    EXPECT_NE(said.find(replaced), std::string::npos) << at;
                    break;
                }
                if (mode == Mode::failsAfterIt) {
                    EXPECT_EQ(code, EISDIR) << at;
                }
                if (published) {
                    publishedAt.push_back(step);
                } else {
                    EXPECT_EQ(sentinelOf(tmp.path()), before) << at;
                    EXPECT_EQ(said.find("replaced the link"), std::string::npos) << at;
                }
                if (mode == Mode::failsAfterIt) break;
            }
            if (mode == Mode::killedAtEachStep) {
                EXPECT_GE(step, 10) << name;
                EXPECT_EQ(publishedAt, std::vector<int>{step - 1}) << name << ": only a run killed after its last move is done";
            }
        }
    }
}

std::string treeText(const std::map<std::string, std::string>& tree) {
    std::string text;
    for (const auto& [name, what] : tree) text += name + ": " + what + "\n";
    return text;
}

// The leftovers of stages named after `dest` (being made, live, being removed) in and beside it.
std::vector<std::string> stageLeftovers(const std::filesystem::path& dest) {
    std::vector<std::string> found;
    for (const auto& folder : {dest.parent_path(), dest}) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            for (const char* infix : {".part-", ".born-", ".gone-"}) {
                if (name.starts_with("." + dest.filename().string() + infix)) found.push_back(it->path().string());
            }
        }
    }
    return found;
}

// A run killed at each step of making its stage, of removing it (dropped, or after its commit), or of
// removing a stage a killed run left, in its own process: the very next run removes what it left, at
// once and without a word, and the destination holds the old tree or the new one.
TEST(StagedFolder, ARunKilledWhileItsStageIsMadeOrRemovedLeavesNothingTheNextRunKeeps) {
    namespace fs = std::filesystem;
    using Tree = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        bool existing;             // the destination is there before the run
        bool commits;
        bool afterAKilledRun;      // a run killed before its commit left its stage for this one to remove
    };
    const Case cases[] = {
        {"dropped, the destination new", false, false, false},
        {"committed into a new destination", false, true, false},
        {"committed into an existing one", true, true, false},
        {"removing a killed run's stage", true, false, true},
    };
    for (const Case& c : cases) {
        int step = 0;
        for (;; ++step) {
            TempFolder tmp;
            const auto dest = tmp.path() / "p" / "out";
            if (c.existing) writeText(dest / "keep.txt", "theirs");
            if (c.afterAKilledRun) {
                const auto stop = vellamtest::runStoppingCommitAt(0, SIGKILL, [&] {
                    plat::StagedFolder stage(dest);
                    writeIn(stage, "a.txt", "never published");
                    stage.commit();
                });
                ASSERT_EQ(stop, vellamtest::CommitStop::stopped) << c.name;
                ASSERT_EQ(stageLeftovers(dest).size(), 1u) << c.name;
            }
            const auto before = vellamtest::treeSnapshot(tmp.path());
            const auto stop = vellamtest::runStoppingStageAt(step, SIGKILL, [&] {
                plat::StagedFolder stage(dest);
                writeIn(stage, "a.txt", "new a");
                if (c.commits) stage.commit();
            });
            if (stop == vellamtest::CommitStop::pastTheEnd) break;
            ASSERT_EQ(stop, vellamtest::CommitStop::stopped) << c.name << " at " << step;
            testing::internal::CaptureStderr();
            { plat::StagedFolder next(dest); }
            const std::string said = testing::internal::GetCapturedStderr();
            const std::string at = std::string(c.name) + " at step " + std::to_string(step) + "\n" + said;
            EXPECT_EQ(said, "") << at;
            EXPECT_EQ(stageLeftovers(dest), std::vector<std::string>{}) << at;
            auto after = vellamtest::treeSnapshot(tmp.path());
            Tree published = before;
            published["p/out"] = "folder";
            published["p/out/a.txt"] = "file new a";
            if (c.afterAKilledRun) std::erase_if(published, [](const auto& entry) { return entry.first.starts_with("p/out/.out."); });
            if (!c.existing) {
                // The parent made for a new destination goes with a run that published nothing. A lock file
                // left beside the destination by a run killed once its tree was in goes with the next run,
                // which locks inside.
                after.erase("p");
                published.erase("p");
            }
            Tree unpublished = before;
            std::erase_if(unpublished, [](const auto& entry) { return entry.first.starts_with("p/out/.out."); });
            if (!c.existing) unpublished.erase("p");
            EXPECT_TRUE(after == unpublished || (c.commits && after == published)) << at << treeText(after);
        }
        EXPECT_GE(step, c.commits ? 7 : 6) << c.name << ": the steps of making a stage and of removing it";
    }
}

// Two users sharing a folder through its group (set-group-id, mode 2775; 3775, sticky, as many shared
// folders are) publish into it, each a process of their own: the first user's run stops in the middle of
// its commit (one file moved in; into a new folder, just before it moves its tree in), and is either still
// there or killed (SIGKILL) a minute ago, or just now; the second user's starts meanwhile. With umask 002
// the lock file the first made is the group's to write, as any file made there, so the second waits its
// turn and publishes after it, whole. Where the first user's umask keeps their files from the group (022),
// the second is refused, told whose lock it is, and publishes nothing: while a run of theirs holds it (or
// it is too recent to tell), that they may be publishing, never to remove it; once no run holds it, that,
// and who can remove it (the second user too where the folder lets them). Root takes its turn on any
// user's lock. A killed run's stage is left to its user, and said.
TEST(StagedFolder, TwoUsersSharingAFolderTakeTurns) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run processes of two other users";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user 'nobody' to be the second user";
    const uid_t secondUser = nobody->pw_uid;
    const gid_t secondGroup = nobody->pw_gid;
    constexpr uid_t kFirstUser = 4242;
    constexpr gid_t kShared = 4343;
    const std::string firstNamed = nameOf(kFirstUser);
    enum class First { held, killed, killedJustNow };
    enum class Second { takesTurns, refusedMayBePublishing, refusedNoRunHolds };
    struct Case {
        const char* name;
        bool existing;  // the folder is there before the runs; new otherwise
        mode_t firstUmask;
        First first;
        bool secondIsRoot;
        Second second;
        bool sticky = false;  // the shared folder
        std::string whoMayRemove = "";  // the lock's, as said
        std::string stageSaid = "";     // of the killed run's stage, as said
    };
    const std::string cannotTell = "this run cannot tell whether a run of theirs still uses it (" + std::string(std::strerror(EACCES)) + ")";
    const Case cases[] = {
        {"an existing folder, umask 002", true, 002, First::held, false, Second::takesTurns},
        {"a new folder, umask 002", false, 002, First::held, false, Second::takesTurns},
        {"an existing folder, the first user's umask 022", true, 022, First::held, false, Second::refusedMayBePublishing},
        {"a new folder, the first user's umask 022", false, 022, First::held, false, Second::refusedMayBePublishing},
        {"an existing folder, root after a user of umask 022", true, 022, First::held, true, Second::takesTurns},
        {"an existing folder, the first user's umask 022, their run killed", true, 022, First::killed, false, Second::refusedNoRunHolds, false,
         "you, user " + firstNamed + " or root"},
        {"a new folder, the first user's umask 022, their run killed", false, 022, First::killed, false, Second::refusedNoRunHolds, false,
         "you, user " + firstNamed + " or root"},
        {"a new folder in a sticky one, the first user's umask 022, their run killed", false, 022, First::killed, false,
         Second::refusedNoRunHolds, true, "user " + firstNamed + " or root"},
        {"an existing folder, the first user's umask 022, their run killed just now", true, 022, First::killedJustNow, false,
         Second::refusedMayBePublishing},
        {"an existing folder, umask 002, the first run killed", true, 002, First::killed, false, Second::takesTurns, false, "", cannotTell},
        {"a new folder, umask 002, the first run killed", false, 002, First::killed, false, Second::takesTurns, false, "", cannotTell},
        {"an existing folder, root after a killed run of umask 022", true, 022, First::killed, true, Second::takesTurns, false, "",
         "no run holds it"},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        const fs::path shared = tmp.path() / "shared", dest = shared / "d";
        const mode_t sharedMode = c.sticky ? 03775 : 02775;
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(shared.c_str(), sharedMode), 0);
        if (c.existing) {
            writeText(dest / "CMakeLists.txt", "old");
            writeText(dest / "manifest.json", "old");
            for (const fs::path& entry : {dest, dest / "CMakeLists.txt", dest / "manifest.json"}) {
                ASSERT_EQ(::chown(entry.c_str(), 0, kShared), 0);
                ASSERT_EQ(::chmod(entry.c_str(), entry == dest ? 02775 : 0664), 0);
            }
        }
        const fs::path lock = (c.existing ? dest : shared) / ".d.lock";
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        // A run as `uid` in the shared group, in a process of its own, what it says on a pipe; the first
        // says "held" when it stops.
        const auto start = [&](const char* title, uid_t uid, gid_t gid, mode_t mask, bool stops) {
            return startPublishingRun(dest, c.existing, go[0], title, stops, [&] {
                ::umask(mask);
                return uid == 0 || (::setgroups(1, &kShared) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0);
            });
        };
        const auto [firstRun, firstPipe] = start("A", kFirstUser, kFirstUser, c.firstUmask, true);
        std::string firstSaid, secondSaid;
        readUntil(firstPipe, firstSaid, [&] { return firstSaid.find("held\n") != std::string::npos; });
        struct stat held {};
        const bool lockStood = ::lstat(lock.c_str(), &held) == 0;
        int firstStatus = 0;
        const auto firstStages = stageLeftovers(dest);
        if (c.first != First::held) {
            ::kill(firstRun, SIGKILL);
            EXPECT_EQ(::waitpid(firstRun, &firstStatus, 0), firstRun);
        }
        if (c.first == First::killed) {
            // Killed a minute ago: its lock and its stage's have stood unchanged since.
            const auto aMinuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
            if (lockStood) fs::last_write_time(lock, aMinuteAgo);
            for (const auto& stage : firstStages) fs::last_write_time(fs::path(stage) / "lock", aMinuteAgo);
        }
        const auto before = vellamtest::treeSnapshot(tmp.path());
        const auto [secondRun, secondPipe] = start("B", c.secondIsRoot ? 0 : secondUser, secondGroup, 002, false);
        readUntil(secondPipe, secondSaid, [&] { return secondSaid.find("waiting for another run") != std::string::npos; });
        int secondStatus = 0;
        const bool secondWaits = secondSaid.find("waiting for another run") != std::string::npos;
        const bool secondEndedMeanwhile = ::waitpid(secondRun, &secondStatus, secondWaits ? WNOHANG : 0) == secondRun;
        EXPECT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        ::close(go[0]);
        readUntil(firstPipe, firstSaid, [] { return false; });
        readUntil(secondPipe, secondSaid, [] { return false; });
        if (c.first == First::held) {
            EXPECT_EQ(::waitpid(firstRun, &firstStatus, 0), firstRun);
        }
        if (!secondEndedMeanwhile) {
            EXPECT_EQ(::waitpid(secondRun, &secondStatus, 0), secondRun);
        }
        ::close(firstPipe);
        ::close(secondPipe);
        const std::string at = std::string(c.name) + "\nfirst run: " + firstSaid + "second run: " + secondSaid;
        ASSERT_NE(firstSaid.find("held\n"), std::string::npos) << at;
        EXPECT_TRUE(lockStood) << at << "no lock file while the first run held its turn";
        EXPECT_EQ(held.st_uid, kFirstUser) << at;
        EXPECT_EQ(held.st_mode & 07777, 0666 & ~c.firstUmask) << at << "the lock file's mode is not that of a file made there";
        if (c.first == First::held) {
            EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << at << "status " << firstStatus;
        }
        const std::string cmake = readText(dest / "CMakeLists.txt"), manifest = readText(dest / "manifest.json");
        const std::string refused = "cannot take turns with other runs publishing into " + dest.string() + ": " + lock.string() +
                                    " is the lock file of user " + firstNamed + ", which this run cannot open for writing (" +
                                    std::strerror(EACCES) + ")";
        if (c.second == Second::takesTurns) {
            if (c.first == First::held) {
                EXPECT_TRUE(secondWaits && !secondEndedMeanwhile) << at << "the second run did not wait its turn";
            }
            EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << at << "status " << secondStatus;
            EXPECT_EQ(cmake, "B") << at;
            EXPECT_EQ(manifest, "B") << at;
        } else {
            EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 1) << at << "status " << secondStatus;
            if (c.second == Second::refusedMayBePublishing) {
                EXPECT_NE(secondSaid.find(refused + ": a run of theirs may be publishing into " + dest.string() + " now; nothing was published"),
                          std::string::npos)
                    << at;
                EXPECT_EQ(secondSaid.find("remove"), std::string::npos) << at << "advised removing a lock a live run may hold";
            } else {
                EXPECT_NE(secondSaid.find(refused + "; no run holds it now: " + c.whoMayRemove + " can remove it; nothing was published"),
                          std::string::npos)
                    << at;
            }
            if (c.first == First::held) {
                EXPECT_EQ(cmake, "A") << at;
            }
        }
        if (c.first == First::held) {
            EXPECT_EQ(cmake, manifest) << at << "a mix of two runs";
            EXPECT_FALSE(fs::exists(fs::symlink_status(dest / ".d.lock"))) << at;
            EXPECT_FALSE(fs::exists(fs::symlink_status(shared / ".d.lock"))) << at;
            EXPECT_EQ(stageLeftovers(dest), std::vector<std::string>{}) << at;
        } else {
            // The killed run's stage is its user's: left, and said where the second run gets that far.
            EXPECT_EQ(stageLeftovers(dest), firstStages) << at;
            ASSERT_EQ(firstStages.size(), 1u) << at;
            if (!c.stageSaid.empty()) {
                EXPECT_NE(secondSaid.find("left " + firstStages[0] + ": it belongs to another user, " + firstNamed + ", and " + c.stageSaid +
                                          ": user " + firstNamed + " or root can remove it"),
                          std::string::npos)
                    << at;
            }
            if (c.second != Second::takesTurns) {
                EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before) << at << "changed though nothing was published";
            }
        }
    }
}

// Another user's stage in a shared folder, or in the user's own destination, is theirs: the next run
// leaves it as it is, takes nothing back from it, and says so.
TEST(StagedFolder, AnotherUsersStageIsLeftAsItIsAndSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a stage to another user; the owner is checked against the run's user";
    namespace fs = std::filesystem;
    for (const bool beside : {false, true}) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        writeText(dest / "a.txt", "the new file");
        const auto stage = (beside ? tmp.path() : dest) / ".out.part-AbC123";
        plantCutShortStage(stage, dest, "a.txt");
        for (const auto& entry : fs::recursive_directory_iterator(stage)) ASSERT_EQ(::lchown(entry.path().c_str(), 4242, 4242), 0);
        ASSERT_EQ(::lchown(stage.c_str(), 4242, 4242), 0);
        const auto before = vellamtest::treeSnapshot(tmp.path());
        testing::internal::CaptureStderr();
        { plat::StagedFolder next(dest); }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before) << "beside " << beside << "\n" << said;
        EXPECT_NE(said.find("left " + stage.string() + ": it belongs to another user"), std::string::npos) << said;
    }
}

// On a file system without locks (every lock refused), a run says it cannot take turns and publishes
// without them, its lock file gone again; an empty lock file found there, a killed run's, is no one's held
// lock and is made afresh. A file holding anything at that name is someone's own: no turn can be had on it
// either, so it is kept and the run refused, nothing published.
TEST(StagedFolder, WithoutLocksARunGoesOnWithoutTurnsOnlyOnALockFileItMade) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool existing;                     // the lock stands inside the destination; beside a new one otherwise
        std::optional<std::string> found;  // the text of a file found at the lock's name
        bool publishes;
    };
    const Case cases[] = {
        {"nothing at the name", true, std::nullopt, true},
        {"nothing at the name beside a new folder", false, std::nullopt, true},
        {"an empty lock file a killed run left", true, "", true},
        {"an empty lock file a killed run left beside a new folder", false, "", true},
        {"a user's file", true, "my notes on the lock", false},
        {"a user's file beside a new folder", false, "my notes on the lock", false},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        if (c.existing) writeText(dest / "a.txt", "old a");
        const fs::path lock = (c.existing ? dest : tmp.path()) / ".out.lock";
        if (c.found) writeText(lock, *c.found);
        const auto before = vellamtest::treeSnapshot(tmp.path());
        std::string error;
        testing::internal::CaptureStderr();
        {
            testsupport::FailedFileSteps noLocks(testsupport::noLocks());
            try {
                plat::StagedFolder stage(dest);
                writeIn(stage, "a.txt", "new a");
                stage.commit();
            } catch (const plat::DomainError& e) {
                error = e.message();
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string at = std::string(c.name) + "\n" + said + error;
        if (c.publishes) {
            EXPECT_EQ(error, "") << at;
            EXPECT_NE(said.find(dest.string() + ": cannot lock this folder against other runs publishing into it (" + std::strerror(ENOLCK) +
                                "): going on without taking turns"),
                      std::string::npos)
                << at;
            EXPECT_EQ(readText(dest / "a.txt"), "new a") << at;
            EXPECT_FALSE(fs::exists(lock)) << at;
        } else {
            EXPECT_NE(error.find(lock.string() + " is a file holding data that this file system cannot lock"), std::string::npos) << at;
            EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before) << at;
        }
    }
}

// Each lock a run holds keeps another process out under the rule NFS sets for every lock: an exclusive
// lock is taken only on a file opened for writing (an open-file-description lock, refused on a read-only
// descriptor on every file system, is what such a file system honours). Each case runs in a child
// process, which names the file it holds locked and waits.
TEST(FileLocks, EachLockARunHoldsKeepsOthersOutWhereOnlyAFileOpenForWritingLocks) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& dest, const std::function<void(const fs::path& held)>& hold)> run;
    };
    const Case cases[] = {
        {"a staged folder's stage",
         [](const fs::path& dest, const auto& hold) {
             plat::StagedFolder stage(dest);
             for (const auto& entry : fs::directory_iterator(dest)) {
                 if (entry.path().filename().string().starts_with(".out.part-")) hold(entry.path() / "lock");
             }
         }},
        {"a commit's turn in its destination",
         [](const fs::path& dest, const auto& hold) {
             plat::StagedFolder stage(dest);
             writeIn(stage, "a.txt", "new a");
             static const std::function<void(const fs::path&)>* holdAt = nullptr;
             static fs::path lockFile;
             holdAt = &hold;
             lockFile = dest / ".out.lock";
             plat::StagedFolder::setCommitStepHookForTesting([](int step) {
                 if (step == 0) (*holdAt)(lockFile);
             });
             stage.commit();
         }},
        {"a file being exported",
         [](const fs::path& dest, const auto& hold) {
             plat::PendingFile file(dest / "clip.mp4");
             for (const auto& entry : fs::directory_iterator(dest)) {
                 if (entry.path().filename().string().starts_with("clip.mp4.tmp-")) hold(entry.path());
             }
         }},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto dest = tmp.path() / "out";
        writeText(dest / "a.txt", "old a");
        int named[2], go[2];
        ASSERT_EQ(::pipe(named), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            static int namedFd = -1, goFd = -1;
            namedFd = named[1];
            goFd = go[0];
            c.run(dest, [](const fs::path& held) {
                const std::string text = held.string();
                (void)!::write(namedFd, text.data(), text.size());
                ::close(namedFd);
                char byte = 0;
                (void)!::read(goFd, &byte, 1);
            });
            ::_exit(0);
        }
        ::close(named[1]);
        std::string held;
        char buffer[512];
        for (ssize_t n = 0; (n = ::read(named[0], buffer, sizeof buffer)) > 0;) held.append(buffer, static_cast<size_t>(n));
        ASSERT_FALSE(held.empty()) << c.name << ": the child named no file";
        const int forWriting = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(forWriting, 0) << c.name << ": " << held << ": " << std::strerror(errno);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        EXPECT_NE(::fcntl(forWriting, F_OFD_SETLK, &whole), 0) << c.name << ": " << held << " is not held locked";
        EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << c.name << ": " << std::strerror(errno);
        if (forWriting >= 0) ::close(forWriting);
        // The rule itself: a read-only descriptor gets no exclusive lock at all.
        const int readOnly = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(::fcntl(readOnly, F_OFD_SETLK, &whole), 0);
        EXPECT_EQ(errno, EBADF) << c.name;
        if (readOnly >= 0) ::close(readOnly);
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
        for (const int fd : {named[0], go[0], go[1]}) ::close(fd);
    }
}

TEST(StagedFolder, AReadOnlyDestinationIsRefusedUntouched) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders, so only another user sees the refusal";
    TempFolder tmp;
    const auto dest = tmp.path() / "read-only";
    writeText(dest / "keep.txt", "theirs");
    namespace fs = std::filesystem;
    fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = vellamtest::treeSnapshot(tmp.path());
    try {
        plat::StagedFolder stage(dest);
        ADD_FAILURE() << "no error";
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.code(), EACCES) << e.message();
    }
    EXPECT_EQ(vellamtest::treeSnapshot(tmp.path()), before);
    fs::permissions(dest, fs::perms::owner_all);
}

// Ctrl-C while a commit runs on a worker thread that blocks it: another thread takes the signal, and its
// handler may run only after the hold has ended. The signal still acts, once, as the disposition before
// the hold says: the default ends the process, a handler of the program's own runs.
bool waitUpTo10sFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 10000 && !flag.load(); ++i) ::usleep(1000);
    return flag.load();
}

TEST(TerminationSignalsHeld, ASignalAnotherThreadTakesAsTheHoldEndsStillActs) {
    static std::atomic<bool> inHandler{false};
    static std::atomic<bool> holdOver{false};
    static std::atomic<int> ownHandlerRuns{0};
    enum Exit { notLost = 0, lost = 10, neverTaken = 11, neverReleased = 12 };
    struct Case {
        const char* before;
        void (*disposition)(int);
    };
    const Case cases[] = {{"the default", SIG_DFL}, {"a handler of its own", [](int) { ownHandlerRuns.fetch_add(1); }}};
    for (const Case& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGINT, c.disposition);
            plat::TerminationSignalsHeld::setHandlerHookForTesting([](int) {
                inHandler.store(true);
                if (!waitUpTo10sFor(holdOver)) ::_exit(neverReleased);
            });
            std::thread worker([&] {
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, SIGINT);
                ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
                {
                    plat::TerminationSignalsHeld held;
                    ::kill(::getpid(), SIGINT);
                    if (!waitUpTo10sFor(inHandler)) ::_exit(neverTaken);
                }
                holdOver.store(true);
            });
            worker.join();
            // The main thread is back from the handler; a signal sent on is taken at once.
            ::_exit(ownHandlerRuns.load() == 1 ? notLost : lost);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.disposition == SIG_DFL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
                << c.before << ": the Ctrl-C was lost (status " << status << ")";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == notLost)
                << c.before << ": the program's own handler did not run once (status " << status << ")";
        }
    }
}

}  // namespace stagedfoldertests

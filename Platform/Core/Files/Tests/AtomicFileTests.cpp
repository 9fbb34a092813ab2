#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Tests/Support/FailedFileSteps.hpp"
#include "Tests/Support/StoppedAtFirstFile.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <grp.h>
#include <limits>
#include <memory>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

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

// A write killed between creating its temporary file and the rename, for real: the file size limit
// stops the child process with SIGXFSZ in the middle of writing.
TEST(AtomicFile, TheNextWriteRemovesWhatAKilledWriteLeft) {
    TempFolder tmp;
    const auto target = tmp.path() / "scores.json";
    plat::writeFileAtomically(target, std::string_view("old"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        const rlimit small{1024, 1024};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            plat::writeFileAtomically(target, std::vector<uint8_t>(64 * 1024, 'x'));
        } catch (...) {
            ::_exit(1);  // the write failed instead of being killed; the parent reports the status
        }
        ::_exit(0);  // reached only if the limit did not stop the write
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        if (entry.path() != target) leftovers.push_back(entry.path());
    }
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(plat::readFileBytes(target)->size(), 3u) << "the killed write left the old file whole";

    // Right after a kill the leftover could still be a write in progress; once it is old, it goes.
    plat::writeFileAtomically(target, std::string_view("new"));
    EXPECT_TRUE(std::filesystem::exists(leftovers[0]));
    std::filesystem::last_write_time(leftovers[0], std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    plat::writeFileAtomically(target, std::string_view("newer"));
    EXPECT_FALSE(std::filesystem::exists(leftovers[0]));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

// What a cleaning may find beside a file: a leftover (old, or fresh from a write that has not locked it
// yet), one a writer still holds locked, a link and a folder that only look like leftovers.
enum class Leftover { file, lockedFile, freshFile, link, folder };

// Makes `kind` at `path`; a locked file's lock is held by a descriptor added to `lockHolders`.
void makeLeftover(const std::filesystem::path& path, Leftover kind, const std::filesystem::path& linkTarget, std::vector<int>& lockHolders) {
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    switch (kind) {
        case Leftover::file:
        case Leftover::lockedFile:
        case Leftover::freshFile:
            plat::writeFileInPlace(path, std::vector<uint8_t>{1, 2, 3});
            if (kind != Leftover::freshFile) std::filesystem::last_write_time(path, old);
            if (kind == Leftover::lockedFile) {
                // As a writer holds it: the file opened for writing, locked as FileLock.hpp locks.
                lockHolders.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_EQ(plat::tryLockExclusively(lockHolders.back()), plat::LockAttempt::taken);
            }
            break;
        case Leftover::link:
            std::filesystem::create_symlink(linkTarget, path);
            break;
        case Leftover::folder:
            std::filesystem::create_directory(path);
            break;
    }
}

// Only the written file's own abandoned temporary files in its own folder are removed.
TEST(AtomicFile, CleaningTouchesOnlyThisFilesAbandonedTemporaries) {
    TempFolder tmp;
    const auto target = tmp.path() / "report.json";
    const auto outside = tmp.path() / "sub" / "outside.txt";
    plat::writeFileAtomically(outside, std::string_view("keep me"));
    struct Case {
        const char* name;
        Leftover kind;
        bool removed;
    };
    const Case cases[] = {
        {"report.json.tmp-Ab12Cd", Leftover::file, true},
        {"report.json.tmp-zZ09aa", Leftover::file, true},
        {"report.json.tmp-Ab12C", Leftover::file, false},     // too short for mkstemp's six
        {"report.json.tmp-Ab12Cd7", Leftover::file, false},   // too long
        {"report.json.tmp-Ab_2Cd", Leftover::file, false},    // not mkstemp's letters
        {"report.json.backup", Leftover::file, false},        // a user's copy
        {"xreport.json.tmp-Ab12Cd", Leftover::file, false},   // another file's
        {"other.json.tmp-Ab12Cd", Leftover::file, false},     // another file's
        {"report.json.tmp-Locked", Leftover::lockedFile, false},  // a write in progress elsewhere
        {"report.json.tmp-Fresh1", Leftover::freshFile, false},   // maybe created and not yet locked
        {"report.json.tmp-Link01", Leftover::link, false},
        {"report.json.tmp-Dir001", Leftover::folder, false},
        {"sub/report.json.tmp-Ab12Cd", Leftover::file, false},  // another folder
    };
    std::vector<int> lockHolders;
    for (const auto& c : cases) {
        makeLeftover(tmp.path() / c.name, c.kind, outside, lockHolders);
        if (HasFatalFailure()) return;
    }
    plat::writeFileAtomically(target, std::string_view("{}"));
    for (const auto& c : cases) {
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(tmp.path() / c.name)), c.removed) << c.name;
    }
    EXPECT_EQ(plat::readFileBytes(outside)->size(), 7u);
    for (int fd : lockHolders) ::close(fd);
}

// A store opened cleans what killed writes of its own files left, even when it is only read: the
// temporaries of the names it owns, none that a writer may still hold, nothing else.
TEST(AtomicFile, AStoreRemovesOnlyItsOwnAbandonedTemporaries) {
    TempFolder tmp;
    struct Case {
        const char* name;
        Leftover kind;
        bool removed;
    };
    const Case cases[] = {
        {"map-1.json.tmp-Ab12Cd", Leftover::file, true},
        {"map 2.json.tmp-zZ09aa", Leftover::file, true},
        {"map-1.json", Leftover::file, false},                 // the store's own file
        {"notes.txt.tmp-Ab12Cd", Leftover::file, false},       // not a file of this store
        {".tmp-Ab12Cd", Leftover::file, false},                // names no file
        {"map-1.json.tmp-Ab12C", Leftover::file, false},       // not mkstemp's six
        {"map-1.json.tmp-Ab_2Cd", Leftover::file, false},
        {"map-1.json.tmp-Locked", Leftover::lockedFile, false},  // a save in progress
        {"map-1.json.tmp-Fresh1", Leftover::freshFile, false},   // maybe created and not yet locked
        {"map-1.json.tmp-Link01", Leftover::link, false},
        {"map-1.json.tmp-Dir001", Leftover::folder, false},
        {"sub/map-1.json.tmp-Ab12Cd", Leftover::file, false},  // another folder
    };
    std::vector<int> lockHolders;
    for (const auto& c : cases) {
        makeLeftover(tmp.path() / c.name, c.kind, tmp.path() / "map-1.json", lockHolders);
        if (HasFatalFailure()) return;
    }
    plat::removeAbandonedTemporaries(tmp.path(), [](std::string_view name) { return name.ends_with(".json"); });
    for (const auto& c : cases) {
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(tmp.path() / c.name)), c.removed) << c.name;
    }
    for (int fd : lockHolders) ::close(fd);
    plat::removeAbandonedTemporaries(tmp.path() / "absent", [](std::string_view) { return true; });  // no folder: nothing to do
}

// All that the process writing into `fd` says until it closes it, or a minute passes without a word.
std::string saidUntilClosed(int fd) {
    std::string said;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 60'000) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return said;
}

// Two users share a folder through its group (set-group-id; 3775, sticky, as many shared folders are, or
// 2775). The first user's write (umask 022) has made its temporary of r.json and was killed (SIGKILL) a
// minute ago, or just now, or is still at work; then the second user writes r.json, or a store of the
// folder cleans up, each in a process of its own. A temporary no write holds is removed where the folder
// lets the second user remove it, and said, with who can, where it does not; one a write holds, or one
// too recent to tell, is left without a word. Root's write removes one in a sticky folder too.
TEST(AtomicFile, AnotherUsersTemporaryThatNoWriteHoldsIsRemovedWhereTheFolderLetsOrSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run processes of two other users";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user 'nobody' to be the second user";
    const uid_t secondUser = nobody->pw_uid;
    const gid_t secondGroup = nobody->pw_gid;
    constexpr uid_t kFirstUser = 4242;
    constexpr gid_t kShared = 4343;
    const passwd* first = ::getpwuid(kFirstUser);
    const std::string firstNamed = first != nullptr ? first->pw_name : std::to_string(kFirstUser);
    enum class First { killed, killedJustNow, atWork };
    enum class Second { writes, storeCleansUp, rootWrites };
    struct Case {
        const char* name;
        mode_t folderMode;
        First first;
        Second second;
        bool removed;
        bool said;
    };
    const Case cases[] = {
        {"a group's folder", 02775, First::killed, Second::writes, true, false},
        {"a group's folder, a store's clean-up", 02775, First::killed, Second::storeCleansUp, true, false},
        {"a sticky folder", 03775, First::killed, Second::writes, false, true},
        {"a sticky folder, a store's clean-up", 03775, First::killed, Second::storeCleansUp, false, true},
        {"a sticky folder, root's write", 03775, First::killed, Second::rootWrites, true, false},
        {"a group's folder, the first write still at work", 02775, First::atWork, Second::writes, false, false},
        {"a group's folder, the first write killed just now", 02775, First::killedJustNow, Second::writes, false, false},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        const auto shared = tmp.path() / "shared", target = shared / "r.json";
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        // A process as `uid` in the shared group running `act`, what it says on standard error on a pipe.
        const auto start = [&](uid_t uid, gid_t gid, mode_t mask, const std::function<void()>& act) {
            int said[2];
            EXPECT_EQ(::pipe(said), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(said[1], STDERR_FILENO);
                ::umask(mask);
                if (uid != 0 && (::setgroups(1, &kShared) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(5);
                try {
                    act();
                } catch (const plat::DomainError& e) {
                    std::fprintf(stderr, "%s\n", e.message().c_str());
                    ::_exit(1);
                }
                ::_exit(0);
            }
            ::close(said[1]);
            return std::pair(pid, said[0]);
        };
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const auto [firstRun, firstPipe] = start(kFirstUser, kFirstUser, 022, [&] {
            plat::PendingFile pending(target);
            pending.write(std::vector<uint8_t>{'A'});
            std::fprintf(stderr, "made\n");
            ::close(go[1]);
            char byte = 0;
            (void)!::read(go[0], &byte, 1);
        });
        char made[5] = {};
        ASSERT_EQ(::read(firstPipe, made, sizeof made), 5) << c.name;
        if (c.first != First::atWork) {
            ::kill(firstRun, SIGKILL);
            ASSERT_EQ(::waitpid(firstRun, nullptr, 0), firstRun);
        }
        std::vector<std::filesystem::path> temporaries;
        for (const auto& entry : std::filesystem::directory_iterator(shared)) temporaries.push_back(entry.path());
        ASSERT_EQ(temporaries.size(), 1u) << c.name;
        const auto temporary = temporaries[0];
        if (c.first == First::killed) {
            std::filesystem::last_write_time(temporary, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
        }
        const bool root = c.second == Second::rootWrites;
        const auto [secondRun, secondPipe] = start(root ? 0 : secondUser, secondGroup, 002, [&] {
            if (c.second == Second::storeCleansUp) {
                plat::removeAbandonedTemporaries(shared, [](std::string_view name) { return name.ends_with(".json"); });
            } else {
                plat::writeFileAtomically(target, std::string_view("B"));
            }
        });
        const std::string said = saidUntilClosed(secondPipe);
        int status = 0;
        EXPECT_EQ(::waitpid(secondRun, &status, 0), secondRun);
        const std::string at = std::string(c.name) + "\n" + said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << "status " << status;
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(temporary)), c.removed) << at;
        if (c.said) {
            EXPECT_NE(said.find(temporary.string() + ": a temporary file of user " + firstNamed + " that no write holds, left as it is: user " +
                                firstNamed + " or root can remove it"),
                      std::string::npos)
                << at;
        } else {
            EXPECT_EQ(said, "") << at;
        }
        if (c.second != Second::storeCleansUp) {
            const auto written = plat::readFileBytes(target);
            EXPECT_EQ(written ? std::string(written->begin(), written->end()) : "", "B") << at;
        }
        ::close(go[1]);
        ::close(go[0]);
        if (c.first == First::atWork) {
            EXPECT_EQ(::waitpid(firstRun, nullptr, 0), firstRun);
        }
        ::close(firstPipe);
    }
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

// A named pipe left where a file is read (a mesh, a record) is outside input: read as nothing, at once,
// never waited on until some writer opens it.
TEST(AtomicFile, ANamedPipeAtAFilesNameReadsAsNothingWithoutWaiting) {
    TempFolder tmp;
    const auto pipe = tmp.path() / "mesh.bin";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    auto read = std::async(std::launch::async, [&] { return plat::readFileBytes(pipe); });
    if (read.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        // Let the stuck read go, so that the test ends.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the read waited for a writer to open the pipe";
    }
    EXPECT_FALSE(read.get());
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

TEST(PendingFile, AppearsOnlyWhenCommittedAndKeepsOrReplacesWhatIsThere) {
    TempFolder tmp;
    const auto target = tmp.path() / "sub" / "clip.mp4";
    const auto write = [](plat::PendingFile& f, std::string_view text) {
        f.write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    {
        plat::PendingFile dropped(target);
        write(dropped, "never committed");
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 0) << "nothing left behind";

    struct Step { plat::PendingFile::Placement placement; const char* text; const char* placedAs; };
    const Step steps[] = {
        {plat::PendingFile::Placement::keepExisting, "one", "clip.mp4"},
        {plat::PendingFile::Placement::keepExisting, "two", "clip_2.mp4"},
        {plat::PendingFile::Placement::keepExisting, "three", "clip_3.mp4"},
        {plat::PendingFile::Placement::replaceExisting, "four", "clip.mp4"},
    };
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

// While a process holds its pending files (as one that ends says where its files stand), none of its
// threads makes one, moves one into place or removes one: each waits, and goes on once the hold goes. A
// file is found by its identity under whatever name it then has: a numbered one where its own was taken,
// and both names of a link.
TEST(PendingFile, NoneIsMadeMovedOrRemovedWhileTheyAreHeldAndEachIsFoundByItsIdentity) {
    TempFolder tmp;
    const auto target = tmp.path() / "clip.mp4";
    plat::writeFileAtomically(target, std::string_view("an earlier clip"));
    const auto names = [&] {
        std::set<std::string> listed;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) listed.insert(entry.path().filename().string());
        return listed;
    };
    auto committed = std::make_unique<plat::PendingFile>(target, plat::PendingFile::FailedCommit::keep);
    auto dropped = std::make_unique<plat::PendingFile>(tmp.path() / "other.mp4", plat::PendingFile::FailedCommit::keep);
    const std::optional<plat::filesteps::FileIdentity> identity = committed->identity();
    ASSERT_TRUE(identity.has_value());
    const plat::UniqueFd folder = plat::filesteps::openFolder(tmp.path());
    ASSERT_TRUE(folder);
    bool listed = false;
    const std::vector<std::string> before = plat::filesteps::namesOf(folder.get(), *identity, listed);
    ASSERT_TRUE(listed);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(before[0].starts_with("clip.mp4.keep-")) << before[0];
    const std::set<std::string> standing = names();

    std::future<std::filesystem::path> placed, made;
    std::future<void> removed;
    {
        const plat::PendingFilesHeld held;
        placed = std::async(std::launch::async, [&] { return committed->commit(plat::PendingFile::Placement::keepExisting); });
        removed = std::async(std::launch::async, [&] { dropped.reset(); });
        made = std::async(std::launch::async, [&] { return plat::PendingFile(tmp.path() / "third.mp4").path(); });
        // A while for each to reach its step: none is made, moved or removed.
        EXPECT_EQ(placed.wait_for(300ms), std::future_status::timeout);
        EXPECT_EQ(removed.wait_for(0ms), std::future_status::timeout);
        EXPECT_EQ(made.wait_for(0ms), std::future_status::timeout);
        EXPECT_EQ(names(), standing);
        EXPECT_EQ(plat::filesteps::namesOf(folder.get(), *identity, listed), before);
    }
    EXPECT_EQ(placed.get(), tmp.path() / "clip_2.mp4");
    removed.get();
    EXPECT_EQ(made.get(), tmp.path() / "third.mp4");
    EXPECT_EQ(names(), (std::set<std::string>{"clip.mp4", "clip_2.mp4"})) << "the third made and dropped, the other removed";

    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> found;
    } cases[] = {
        {"under its numbered name, not the earlier file's", [] {}, {"clip_2.mp4"}},
        {"linked under a second name", [&] { std::filesystem::create_hard_link(tmp.path() / "clip_2.mp4", tmp.path() / "linked.mp4"); },
         {"clip_2.mp4", "linked.mp4"}},
        {"removed", [&] { std::filesystem::remove(tmp.path() / "clip_2.mp4"), std::filesystem::remove(tmp.path() / "linked.mp4"); }, {}},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(plat::filesteps::namesOf(folder.get(), *identity, listed), c.found) << c.name;
        EXPECT_TRUE(listed) << c.name;
    }
    const plat::UniqueFd gone = plat::filesteps::openFolder(tmp.path() / "no such folder");
    EXPECT_TRUE(plat::filesteps::namesOf(gone.get(), *identity, listed).empty());
    EXPECT_FALSE(listed) << "a folder that cannot be read says so";
}

// An export in progress may stay unwritten for a while (an encoder waiting for frames); its lock keeps
// it, while what a killed export left goes with the next write of the same path.
TEST(PendingFile, TheNextWriteRemovesAKilledExportsFileButNotALiveOne) {
    TempFolder tmp;
    const auto target = tmp.path() / "clip.mp4";
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    const auto abandoned = tmp.path() / "clip.mp4.tmp-Ab12Cd";
    plat::writeFileInPlace(abandoned, std::vector<uint8_t>{1});
    std::filesystem::last_write_time(abandoned, old);

    plat::PendingFile live(target);
    live.write(std::vector<uint8_t>{2});
    const auto temporaries = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            if (entry.path().filename().string().starts_with("clip.mp4.tmp-")) found.push_back(entry.path());
        }
        return found;
    };
    ASSERT_EQ(temporaries().size(), 1u) << "the abandoned one went";
    const auto livePath = temporaries()[0];
    std::filesystem::last_write_time(livePath, old);

    plat::PendingFile next(target);
    plat::writeFileAtomically(target, std::string_view("x"));
    EXPECT_EQ(temporaries().size(), 2u) << "the live one and the next one stay";
    EXPECT_TRUE(std::filesystem::exists(livePath));
    EXPECT_EQ(live.commit(plat::PendingFile::Placement::keepExisting), tmp.path() / "clip_2.mp4");
}

// On a share with neither the no-replace rename nor links the file is still placed, never over another;
// where it cannot be placed at all, or not synced, a file the user made stays (unlocked, its place said)
// and one the caller can make again goes.
TEST(PendingFile, AFailedLastStepKeepsAUsersFileAndSaysWhereAndRemovesOneThatCanBeMadeAgain) {
    using testsupport::FailedFileSteps;
    using Kept = plat::PendingFile::FailedCommit;
    struct Case {
        const char* name;
        std::vector<testsupport::FileStepFailure> failures;
        bool placed;
    };
    const Case cases[] = {
        {"a share without the no-replace rename or links", testsupport::shareWithoutNoReplaceRenameOrLinks(), true},
        {"no move at all", testsupport::noMoveAtAll(), false},
        {"a failed sync", testsupport::failedSync(), false},
    };
    for (const Case& c : cases) {
        for (const Kept failedCommit : {Kept::keep, Kept::remove}) {
            SCOPED_TRACE(std::string(c.name) + (failedCommit == Kept::keep ? ", kept" : ", removed"));
            TempFolder tmp;
            const auto target = tmp.path() / "clip.mp4";
            plat::writeFileAtomically(target, std::string_view("earlier"));
            plat::PendingFile file(target, failedCommit);
            file.write(std::vector<uint8_t>{'n', 'e', 'w'});
            const FailedFileSteps failing(c.failures);
            std::optional<std::filesystem::path> placed;
            std::optional<std::filesystem::path> kept;
            std::string error;
            try {
                placed = file.commit(plat::PendingFile::Placement::keepExisting);
            } catch (const plat::KeptFileError& e) {
                kept = e.keptAt();
                error = e.message();
            } catch (const plat::DomainError& e) {
                error = e.message();
            }
            const auto earlier = plat::readFileBytes(target);
            EXPECT_EQ(std::string(earlier->begin(), earlier->end()), "earlier") << "never over another file";
            if (c.placed) {
                EXPECT_EQ(placed, tmp.path() / "clip_2.mp4") << error;
                EXPECT_EQ(plat::readFileBytes(tmp.path() / "clip_2.mp4"), (std::vector<uint8_t>{'n', 'e', 'w'}));
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2) << "no temporary left";
                continue;
            }
            EXPECT_FALSE(placed);
            EXPECT_FALSE(std::filesystem::exists(tmp.path() / "clip_2.mp4"));
            if (failedCommit == Kept::remove) {
                EXPECT_FALSE(kept);
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << "the temporary went";
                continue;
            }
            ASSERT_TRUE(kept) << "what the user made is kept: " << error;
            EXPECT_EQ(kept->parent_path(), tmp.path());
            EXPECT_TRUE(kept->filename().string().starts_with("clip.mp4.keep-")) << *kept;
            EXPECT_NE(error.find("kept as " + kept->string()), std::string::npos) << error;
            // What failed names the file as it stands, not the name it never took.
            EXPECT_EQ(error.find("clip.mp4:"), std::string::npos) << error;
            EXPECT_EQ(plat::readFileBytes(*kept), (std::vector<uint8_t>{'n', 'e', 'w'}));
            // Its lock released with the object still alive: a later look can take it.
            const int fd = ::open(kept->c_str(), O_RDWR | O_CLOEXEC);
            EXPECT_EQ(plat::tryLockExclusively(fd), plat::LockAttempt::taken);
            ::close(fd);
        }
    }
}

// A file kept for the user never looks abandoned to any clean-up: not to the next write of its name
// (kept or not), nor to a store's, once it has stood long past the time a writer takes to lock its file;
// nor what a keeping write killed mid-write left. Only the clean-up's own temporaries go.
TEST(PendingFile, AFileKeptForTheUserIsNeverTakenForAnAbandonedTemporary) {
    using Kept = plat::PendingFile::FailedCommit;
    TempFolder tmp;
    const auto target = tmp.path() / "clip.mp4";
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(11);
    // Kept when every way of moving it failed.
    std::optional<std::filesystem::path> kept;
    {
        plat::PendingFile file(target, Kept::keep);
        file.write(std::vector<uint8_t>{'k', 'e', 'p', 't'});
        const testsupport::FailedFileSteps failing(testsupport::noMoveAtAll());
        try {
            file.commit(plat::PendingFile::Placement::keepExisting);
        } catch (const plat::KeptFileError& e) {
            kept = e.keptAt();
        }
    }
    ASSERT_TRUE(kept);
    // Left by a keeping write whose process was killed mid-write.
    std::string killedName;
    {
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* file = new plat::PendingFile(target, Kept::keep);  // never destroyed: the process dies
            file->write(std::vector<uint8_t>{'h', 'a', 'l', 'f'});
            for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
                const std::string n = entry.path().filename().string();
                if (n != kept->filename().string() && n.starts_with("clip.mp4.")) (void)!::write(said[1], n.data(), n.size());
            }
            ::close(said[1]);
            ::kill(::getpid(), SIGKILL);
        }
        ::close(said[1]);
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(said[0], buffer, sizeof buffer)) > 0) killedName.append(buffer, size_t(n));
        ::close(said[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ASSERT_FALSE(killedName.empty());
    const auto killed = tmp.path() / killedName;
    ASSERT_TRUE(std::filesystem::exists(killed));
    // A write of the same name killed before it: its temporary is the clean-ups' to remove.
    const auto abandoned = tmp.path() / "clip.mp4.tmp-Ab12Cd";
    plat::writeFileInPlace(abandoned, std::vector<uint8_t>{1});
    for (const auto& file : {*kept, killed, abandoned}) std::filesystem::last_write_time(file, longAgo);

    struct Cleanup {
        const char* what;
        std::function<void()> run;
    };
    const Cleanup cleanups[] = {
        {"a pending file of its name", [&] { plat::PendingFile next(target); }},
        {"a kept pending file of its name", [&] { plat::PendingFile next(target, Kept::keep); }},
        {"an atomic write of its name", [&] { plat::writeFileAtomically(target, std::string_view("other")); }},
        {"the clean-up of its name", [&] { plat::removeAbandonedTemporaries(target); }},
        {"a store's clean-up of every name", [&] { plat::removeAbandonedTemporaries(tmp.path(), [](std::string_view) { return true; }); }},
    };
    for (const auto& cleanup : cleanups) {
        SCOPED_TRACE(cleanup.what);
        cleanup.run();
        EXPECT_EQ(plat::readFileBytes(*kept), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
        EXPECT_EQ(plat::readFileBytes(killed), (std::vector<uint8_t>{'h', 'a', 'l', 'f'}));
    }
    EXPECT_FALSE(std::filesystem::exists(abandoned)) << "an abandoned temporary still goes";
}

// Named: the test files are compiled together in batches.
namespace atomicfiletests {

namespace fs = std::filesystem;

std::vector<uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Runs writeFileAtomically(target, bytes) in a child process and stops it (SIGSTOP, as a machine that
// stalls) once its temporary file stands beside the target and before the target is replaced. Returns
// what lets it go on and waits for it, which throws with what the child said when its write failed;
// nothing (the failure added) when it could not be stopped so.
std::function<void()> beginStoppedAtomicWrite(const fs::path& target, const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> before = *plat::readFileBytes(target);
    return vellamtest::beginStoppedAtFirstFile(
        target.parent_path(), [&] { plat::writeFileAtomically(target, bytes); },
        [&](pid_t) {
            bool temporaryStands = false;
            for (const auto& name : namesIn(target.parent_path())) temporaryStands |= name.find(".tmp-") != std::string::npos;
            return temporaryStands && plat::readFileBytes(target) == before;
        },
        [&] { plat::writeFileAtomically(target, before); });
}

// A write begun in the folder D, then D moved to D2 and a link D -> outside put in its place before the
// write ends (another program moving folders about, or someone else in a shared one): the write ends in
// the folder it began in, now D2, and nothing is written through the link.
TEST(AtomicFile, AFolderReplacedByALinkMidWriteKeepsTheFileWhereTheWriteBegan) {
    using Placement = plat::PendingFile::Placement;
    const std::vector<uint8_t> bytes(4 << 20, 'n');
    struct Case {
        const char* name;
        // Begins writing `bytes` to the target; returns what ends the write.
        std::function<std::function<void()>(const fs::path& target, const std::vector<uint8_t>& bytes)> begin;
        const char* placedAs;
    };
    const auto pending = [](Placement placement, bool writtenBeforeTheSwap) {
        return [=](const fs::path& target, const std::vector<uint8_t>& bytes) {
            auto file = std::make_shared<plat::PendingFile>(target);
            // As a library (an encoder) writes it: through its descriptor, before the folder is moved.
            if (writtenBeforeTheSwap) {
                EXPECT_EQ(::write(file->descriptor(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
            }
            return std::function<void()>([=] {
                if (!writtenBeforeTheSwap) file->write(bytes);
                file->commit(placement);
            });
        };
    };
    const Case cases[] = {
        {"a pending file written, replacing", pending(Placement::replaceExisting, false), "clip.mp4"},
        {"a pending file written, keeping what is there", pending(Placement::keepExisting, false), "clip_2.mp4"},
        {"a pending file written through its descriptor before, replacing", pending(Placement::replaceExisting, true), "clip.mp4"},
        {"a pending file written through its descriptor before, keeping what is there", pending(Placement::keepExisting, true), "clip_2.mp4"},
        {"an atomic write stopped mid-write", beginStoppedAtomicWrite, "clip.mp4"},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const auto folder = tmp.path() / "D", moved = tmp.path() / "D2", outside = tmp.path() / "outside";
        plat::writeFileAtomically(folder / "clip.mp4", std::string_view("old"));
        plat::writeFileAtomically(outside / "clip.mp4", std::string_view("not ours"));
        const auto finish = c.begin(folder / "clip.mp4", bytes);
        if (!finish) continue;
        fs::rename(folder, moved);
        fs::create_directory_symlink(outside, folder);
        try {
            finish();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_EQ(namesIn(outside), std::set<std::string>{"clip.mp4"}) << c.name;
        EXPECT_EQ(plat::readFileBytes(outside / "clip.mp4"), textBytes("not ours")) << c.name;
        EXPECT_EQ(namesIn(moved), (std::set<std::string>{"clip.mp4", c.placedAs})) << c.name;
        EXPECT_TRUE(plat::readFileBytes(moved / c.placedAs) == bytes) << c.name << ": the new file is not whole in the folder the write began in";
    }
}

// A link at the file's own name, leading outside to a file or to a folder: a write that renames its file
// into place replaces the link itself (a rename replaces the entry it names, never what a link leads
// to); a write in place refuses it. What the link leads to is never written. A real folder at the name
// is refused by every writer alike, before anything is written.
TEST(AtomicFile, ALinkAtTheFilesNameIsReplacedOrRefusedNeverWrittenThrough) {
    using Placement = plat::PendingFile::Placement;
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> write;
        std::set<std::string> namesAfter;
        bool linkStays;
        int refusedWith;  // 0: not refused
    };
    const auto pending = [](Placement placement) {
        return [=](const fs::path& target) {
            plat::PendingFile file(target);
            file.write(textBytes("new"));
            file.commit(placement);
        };
    };
    const Case cases[] = {
        {"an atomic write", [](const fs::path& target) { plat::writeFileAtomically(target, std::string_view("new")); }, {"clip.mp4"}, false, 0},
        {"a pending file, replacing", pending(Placement::replaceExisting), {"clip.mp4"}, false, 0},
        {"a pending file, keeping what is there", pending(Placement::keepExisting), {"clip.mp4", "clip_2.mp4"}, true, 0},
        {"a write in place", [](const fs::path& target) { plat::writeFileInPlace(target, textBytes("new")); }, {"clip.mp4"}, true, ELOOP},
    };
    for (const Case& c : cases) {
        for (const bool toFolder : {false, true}) {
            TempFolder tmp;
            const auto folder = tmp.path() / "D", outside = tmp.path() / "outside";
            plat::writeFileAtomically(outside / "theirs.mp4", std::string_view("not ours"));
            fs::create_directories(folder);
            if (toFolder) {
                fs::create_directory_symlink(outside, folder / "clip.mp4");
            } else {
                fs::create_symlink(outside / "theirs.mp4", folder / "clip.mp4");
            }
            const std::string what = std::string(c.name) + (toFolder ? ", a link to a folder" : ", a link to a file");
            int refusedWith = 0;
            try {
                c.write(folder / "clip.mp4");
            } catch (const plat::DomainError& e) {
                refusedWith = e.code();
                EXPECT_EQ(refusedWith, c.refusedWith) << what << ": " << e.what();
            }
            EXPECT_EQ(refusedWith, c.refusedWith) << what;
            EXPECT_EQ(namesIn(outside), std::set<std::string>{"theirs.mp4"}) << what;
            EXPECT_EQ(plat::readFileBytes(outside / "theirs.mp4"), textBytes("not ours")) << what;
            EXPECT_EQ(namesIn(folder), c.namesAfter) << what;
            EXPECT_EQ(fs::is_symlink(folder / "clip.mp4"), c.linkStays) << what;
            for (const auto& name : c.namesAfter) {
                if (!fs::is_symlink(folder / name)) {
                    EXPECT_EQ(plat::readFileBytes(folder / name), textBytes("new")) << what;
                }
            }
        }
        TempFolder tmp;
        const auto folder = tmp.path() / "D";
        plat::writeFileAtomically(folder / "clip.mp4" / "inside.txt", std::string_view("kept"));
        std::string refusal;
        try {
            c.write(folder / "clip.mp4");
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.code(), EISDIR) << c.name;
            refusal = e.what();
        }
        EXPECT_NE(refusal.find("refusing to write a file over the folder " + (folder / "clip.mp4").string()), std::string::npos)
            << c.name << ", a folder: " << refusal;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"clip.mp4"}) << c.name << ", a folder";
        EXPECT_EQ(namesIn(folder / "clip.mp4"), std::set<std::string>{"inside.txt"}) << c.name << ", a folder";
    }
}

}  // namespace atomicfiletests

}  // namespace

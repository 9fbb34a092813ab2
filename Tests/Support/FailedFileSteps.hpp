#pragma once
// The publishing steps' system calls made to fail, as a file system or a share that lacks them does, for
// the life of one object: every call of each named step fails with its errno; all of them work again
// once it goes.

#include "Platform/Core/Files/FileSteps.hpp"

#include <cerrno>
#include <string>
#include <vector>

namespace testsupport {

struct FileStepFailure {
    plat::filesteps::Step step;
    int err;
};

class FailedFileSteps {
public:
    explicit FailedFileSteps(const std::vector<FileStepFailure>& failures) {
        for (const auto& f : failures) plat::filesteps::failStepForTesting(f.step, f.err);
    }
    ~FailedFileSteps() {
        for (int s = 0; s < int(plat::filesteps::Step::count); ++s) plat::filesteps::failStepForTesting(plat::filesteps::Step(s), 0);
    }
    FailedFileSteps(const FailedFileSteps&) = delete;
    FailedFileSteps& operator=(const FailedFileSteps&) = delete;
};

// A share with neither the no-replace rename nor links (CIFS, some FUSE file systems), as the kernel
// answers there.
inline std::vector<FileStepFailure> shareWithoutNoReplaceRenameOrLinks() {
    return {{plat::filesteps::Step::renameWithoutReplacing, EINVAL}, {plat::filesteps::Step::link, EPERM}};
}

// The same share refusing the plain rename too: the file cannot be placed at all.
inline std::vector<FileStepFailure> noMoveAtAll() {
    auto failures = shareWithoutNoReplaceRenameOrLinks();
    failures.push_back({plat::filesteps::Step::rename, EACCES});
    return failures;
}

// A file system without locks (an NFS share with no lock daemon): every lock is refused.
inline std::vector<FileStepFailure> noLocks() { return {{plat::filesteps::Step::lock, ENOLCK}}; }

// The file's sync fails, as on a disk that reports a write error.
inline std::vector<FileStepFailure> failedSync() { return {{plat::filesteps::Step::sync, EIO}}; }

}  // namespace testsupport

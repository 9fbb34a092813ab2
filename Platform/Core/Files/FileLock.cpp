/*
 * Describes the whole file in one record and passes it to fcntl through filesteps::lockRange, so
 * an injected lock failure reaches every function here.
 */
#include "Platform/Core/Files/FileLock.hpp"

#include "Platform/Core/Files/FileSteps.hpp"

#include <cerrno>
#include <fcntl.h>

namespace plat {
namespace {

int setLock(int fd, int command, short type = F_WRLCK) {
    // Zeroed because the F_OFD_ commands fail with EINVAL unless l_pid is 0.
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;  // to the end, however long the file grows
    return filesteps::lockRange(fd, command, &whole);
}

}  // namespace

LockAttempt tryLockExclusively(int fd) {
    if (setLock(fd, F_OFD_SETLK) == 0) return LockAttempt::taken;
    return errno == EAGAIN || errno == EACCES ? LockAttempt::heldElsewhere : LockAttempt::failed;
}

LockAttempt tryLockShared(int fd) {
    if (setLock(fd, F_OFD_SETLK, F_RDLCK) == 0) return LockAttempt::taken;
    return errno == EAGAIN || errno == EACCES ? LockAttempt::heldElsewhere : LockAttempt::failed;
}

std::optional<bool> isLockHeldElsewhere(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (filesteps::lockRange(fd, F_OFD_GETLK, &whole) != 0) return std::nullopt;
    // The call rewrote l_type: F_UNLCK if a write lock would fit, otherwise the conflicting lock's
    // type, so a shared holder counts too.
    return whole.l_type != F_UNLCK;
}

bool lockExclusively(int fd) {
    int result = 0;
    // Only EINTR retries; any other error ends the wait with errno intact.
    while ((result = setLock(fd, F_OFD_SETLKW)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

}  // namespace plat

#pragma once
// Exclusive locks between processes, each on an open file (an open-file-description lock over the
// whole file, F_OFD_SETLK): held while any copy of the descriptor that took it is open, so a process
// killed lets go at once, and two descriptors of one process exclude each other, as with flock. Unlike
// flock they hold on NFS, where every lock is a byte-range lock on the server: an exclusive one needs a
// descriptor opened for writing, so these are only ever taken on a file opened for writing (they refuse
// a read-only descriptor on every file system). A run that may only read a file (another user's) can still
// ask whether a lock is held, and hold a shared lock, which keeps every exclusive one out while it lasts:
// that is how it knows no run is using a file it is about to remove, never a turn of its own.

#include <optional>

namespace plat {

enum class LockAttempt {
    taken,
    heldElsewhere,  // another open file holds it
    failed,         // the file system or the descriptor cannot lock; errno says why
};

// Takes the lock on `fd` (opened for writing) if no other open file holds it.
LockAttempt tryLockExclusively(int fd);
// Whether another open file holds the lock of `fd` (opened for reading or writing), asked without taking
// it, so that a writer about to lock a file it has just made is never kept from it. Nothing when it cannot
// be told.
std::optional<bool> isLockHeldElsewhere(int fd);
// Takes a shared lock on `fd` (opened for reading) if no open file holds the exclusive one; it keeps every
// exclusive lock out until the descriptor is closed.
LockAttempt tryLockShared(int fd);
// Waits for the lock on `fd`; a signal that interrupts the wait and returns lets it go on waiting.
// False (errno set) when it cannot be had.
bool lockExclusively(int fd);

}  // namespace plat

// UUCP lock files for serial lines (POSIX): /var/lock/LCK..NAME holding the PID of the process
// that uses the line. Terminal programs and modem managers agree through them.
#pragma once

#include <string>

namespace quil {

// The directory of the lock files; "/var/lock" unless set. nullptr puts the default back.
void SetSerialLockDirectory(const char* directory);

// Lock file of the device at `devicePath`: its path in the lock directory, empty when the
// device does not exist (there is nothing to lock).
std::string SerialLockPath(const char* devicePath);

// Takes the lock of a device before it is opened. False when a live process holds it (the port
// is then left alone). A stale lock (its process is gone) is removed. True without a lock of
// our own when the directory is missing or not writable; `held` then stays empty.
bool AcquireSerialLock(const char* devicePath, std::string& held);

// Removes the lock file at `held` if it still names this process, and empties `held`.
void ReleaseSerialLock(std::string& held);

}  // namespace quil

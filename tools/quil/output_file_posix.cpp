/*
 * Writes an output file so that its name shows either what was there before or a complete new
 * file. OutputFile::Open takes the lock, then opens a hidden temporary file beside the target, or
 * the target itself when appending. Write adds whole records, Publish moves the temporary file to
 * its real name, and Commit publishes if need be, syncs, closes and unlocks. Until it is
 * published, the temporary file is on the pending list, so both Abandon and the stop handlers can
 * remove it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/quil/output_file.h"
#include "tools/quil/output_file_parts.h"

namespace quil::cli {

using namespace output_parts;

namespace {

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

// "out/a.csv" gives "out", "a.csv" gives "." and "/a.csv" gives "/", so the result can always be
// opened as a directory.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new file gets the permissions a plain create would give it, not mkstemp's 0600.
void UsualMode(int fd) {
    // The mask can only be read by setting it, so it is set to 0 and put straight back. A mask of
    // 022 gives the file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

// A rename or link lasts through a power cut only once its directory is synced too. This is best
// effort: a failure here is not reported, as the output is already in place.
void SyncDirectory(const std::string& dir) {
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

}  // namespace

// A write may take only part of the data: if 60 of 100 bytes go in, the loop carries on with the
// other 40. Size 0 succeeds without a call.
bool output_parts::WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs while the process is being stopped, so it keeps to reading fixed slots and calling unlink,
// with no allocation. The slots are left filled.
void RemovePendingOutputs() {
    for (int i = 0; i < kMaxPending; ++i)
        if (PendingSlot(i)[0] != 0) ::unlink(PendingSlot(i));
}

// Compares device and inode rather than names, so a symbolic or hard link to an input is
// recognised too. An output that does not exist yet matches nothing.
bool IsOneOf(const std::string& path, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (path.empty() || ::stat(path.c_str(), &out) != 0) return false;
    for (const std::string& input : inputs) {
        struct stat in {};
        if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
            in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

OutputLock::~OutputLock() { Release(); }

bool OutputLock::Take(const std::string& path, std::string& error) {
    Release();
    const std::string name = path + ".lock";
    // A lock file removed by the run that held it while this one opened it is no lock: try
    // again on the file that is there now.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int f = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (f < 0) {
            error = Reason(name);
            return false;
        }
        // l_start and l_len stay 0, which locks the whole file however long it grows.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(f, F_SETLK, &fl) != 0) {
            struct flock held {};
            held.l_type = F_WRLCK;
            held.l_whence = SEEK_SET;
            // The holder may have let go between the two calls. F_GETLK then answers F_UNLCK, and
            // the message shows "?" for the process id.
            const bool known = ::fcntl(f, F_GETLK, &held) == 0 && held.l_type != F_UNLCK;
            ::close(f);
            const std::string pid = known ? std::to_string(held.l_pid) : "?";
            error = LockedByMessage(path, pid);
            return false;
        }
        struct stat open {
        }, named{};
        if (::fstat(f, &open) == 0 && ::stat(name.c_str(), &named) == 0 &&
            open.st_ino == named.st_ino && open.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // The process id only serves people who look into the file. The lock holds even if
            // writing it fails.
            if (::ftruncate(f, 0) == 0) WriteAll(f, pid.data(), pid.size());
            fd = f;
            lockPath = name;
            return true;
        }
        ::close(f);
    }
    error = LockChangingMessage(name);
    return false;
}

void OutputLock::Release() {
    if (fd < 0) return;
    // Removed while still held, so no other run can lock this file once it is released.
    ::unlink(lockPath.c_str());
    ::close(fd);
    fd = -1;
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& p, Existing e, const std::vector<std::string>& inputs,
                      std::string& error) {
    Abandon();
    path = p;
    existing = e;
    if (IsOneOf(path, inputs)) {
        error = InputMessage(path);
        return false;
    }
    const std::string dir = DirectoryOf(path);
    struct stat d {};
    if (::stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode)) {
        error = NoDirectoryMessage(dir);
        return false;
    }
    // Taken before the target is looked at, so that other runs using the lock cannot change it
    // between these checks and Publish. Each failure below must release it again.
    if (!lock.Take(path, error)) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused as not regular instead of being
    // replaced by the rename.
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        error = NotRegularMessage(path);
        lock.Release();
        return false;
    }
    const bool holds = exists && st.st_size > 0;
    if (holds && existing == Existing::kRefuse) {
        error = ExistsMessage(path);
        lock.Release();
        return false;
    }
    // An empty file holds nothing to keep: it is replaced as if it were not there.
    if (exists && !holds) existing = Existing::kForce;
    if (holds && existing == Existing::kAppend) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            error = Reason(path);
            lock.Release();
            return false;
        }
        size = st.st_size;
        // Appended records go straight into the real file. Marking it published makes Publish do
        // nothing and keeps Abandon from deleting it.
        appending = published = true;
        return true;
    }
    // "out/a.csv" gives "out/.a.csv.XXXXXX". Being in the same directory keeps it on the same file
    // system, which link and rename both need.
    std::string pattern = dir + "/." + BaseOf(path) + ".XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Reason(dir);
        lock.Release();
        return false;
    }
    UsualMode(fd);
    temp = pattern;
    AddPending(temp);
    size = 0;
    return true;
}

bool OutputFile::Write(const std::string& record, std::string& error) {
    if (fd < 0) {
        error = NotOpenMessage(path);
        return false;
    }
    if (WriteAll(fd, record.data(), record.size())) {
        size += static_cast<off_t>(record.size());
        return true;
    }
    // The reason is taken first, because the calls below may change errno.
    error = Reason(path);
    // What part of the record went in is cut off again: the file ends with a whole record.
    if (::ftruncate(fd, size) == 0) ::lseek(fd, size, SEEK_SET);
    return false;
}

bool OutputFile::Publish(std::string& error) {
    if (published) return true;
    if (fd < 0) {
        error = NotOpenMessage(path);
        return false;
    }
    if (::fsync(fd) != 0) {
        error = Reason(path);
        return false;
    }
    if (existing != Existing::kForce) {
        // Never over a file that appeared meanwhile. A file system without hard links (a FAT
        // stick) gets the look before the rename instead.
        struct stat st {};
        // link fails if the name exists, so the check and the creation are one step. rename would
        // silently replace the file.
        const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
        const bool appeared = linked ? false : errno == EEXIST || ::lstat(path.c_str(), &st) == 0;
        if (appeared) {
            error = AppearedMessage(path);
            return false;
        }
        if (linked) {
            ::unlink(temp.c_str());
        } else if (::rename(temp.c_str(), path.c_str()) != 0) {
            error = Reason(path);
            return false;
        }
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = Reason(path);
        return false;
    }
    DropPending(temp);
    SyncDirectory(DirectoryOf(path));
    published = true;
    return true;
}

bool OutputFile::Commit(std::string& error) {
    if (!Publish(error)) return false;
    if (fd >= 0) {
        // Records may have been written since Publish, which leaves the descriptor open, so the
        // file is synced again.
        const bool synced = ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        fd = -1;
        if (!synced || !closed) {
            error = Reason(path);
            return false;
        }
    }
    lock.Release();
    return true;
}

bool OutputFile::CutTo(off_t whole) {
    // ftruncate would lengthen the file with zeros if `whole` were past the end.
    if (fd < 0 || whole > size) return false;
    if (::ftruncate(fd, whole) != 0) return false;
    ::lseek(fd, whole, SEEK_SET);
    size = whole;
    return true;
}

void OutputFile::Abandon() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    // A published file stays, even without Commit. Only a temporary file is removed.
    if (!published && !temp.empty()) {
        ::unlink(temp.c_str());
        DropPending(temp);
    }
    temp.clear();
    published = appending = false;
    lock.Release();
}

}  // namespace quil::cli

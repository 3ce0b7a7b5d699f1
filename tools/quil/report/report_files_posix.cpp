#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/quil/fail.h"
#include "tools/quil/output_file.h"
#include "tools/quil/output_file_parts.h"
#include "tools/quil/report/report_files.h"

namespace quil::cli::report {

namespace {

// Where the system has no sync of a whole file system, each file is synced before it takes
// its name, as every other output of the program is.
bool SyncEach(const std::string& path) {
#ifdef __linux__
    (void)path;
    return true;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
#endif
}

// Puts the temporary file `temp` in place as `path`; the temporary file goes either way.
bool Place(const std::string& temp, const std::string& path, const std::vector<std::string>& inputs,
           std::string* error) {
    bool good = true;
    if (IsOneOf(path, inputs))
        good = Fail(error, output_parts::InputMessage(path));
    else if (!SyncEach(temp) || ::rename(temp.c_str(), path.c_str()) != 0)
        good = FailErrno(error, path);
    if (!good) ::unlink(temp.c_str());
    return good;
}

}  // namespace

bool ReportFiles::Write(const std::string& name, const std::string& text,
                        std::string* error) const {
    const std::string path = dir_ + "/" + name, temp = dir_ + "/" + TemporaryName(name);
    // A temporary file a run cut short left is no file of anyone's: never written through.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return FailErrno(error, temp);
    const bool written = output_parts::WriteAll(fd, text.data(), text.size());
    const int saved = errno;
    if (::close(fd) != 0 || !written) {
        if (!written) errno = saved;
        const bool failed = FailErrno(error, path);
        ::unlink(temp.c_str());
        return failed;
    }
    return Place(temp, path, inputs_, error);
}

bool ReportFiles::Picture(const std::string& name,
                          const std::function<bool(const std::string& path)>& draw) const {
    const std::string temp = dir_ + "/" + TemporaryName(name);
    ::unlink(temp.c_str());
    if (!draw(temp)) {
        ::unlink(temp.c_str());
        return false;
    }
    return Place(temp, dir_ + "/" + name, inputs_, nullptr);
}

bool ReportFiles::SyncAll(std::string* error) const {
    // syncfs writes out every file of the report's file system, names included, and (since
    // Linux 5.8) answers the errors of their writing: once it succeeds every file written
    // before is on the disk, as if each had been synced when it was put in place.
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailErrno(error, dir_);
#ifdef __linux__
    bool synced = ::syncfs(fd) == 0;
#else
    bool synced = ::fsync(fd) == 0;
    const int pictures = ::open((dir_ + "/pictures").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pictures >= 0) {
        synced = ::fsync(pictures) == 0 && synced;
        ::close(pictures);
    }
#endif
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced || FailErrno(error, dir_);
}

}  // namespace quil::cli::report

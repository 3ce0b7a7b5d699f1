// The form file's one piece of I/O on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "form/form_file.h"

namespace quil {

CFormFile::CFormFile(const char* path) {
    if (path == nullptr) return;
    // O_NONBLOCK: opening a FIFO without a writer or a device must not wait.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kFormFileCap) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

CFormFile::~CFormFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool CFormFile::Refill() {
    if (handle_ < 0 || failed_) return false;
    ssize_t n;
    do {
        n = ::read(static_cast<int>(handle_), chunk_, kChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) failed_ = true;
    if (n <= 0) return false;
    at_ = 0;
    end_ = static_cast<int>(n);
    return true;
}

}  // namespace quil

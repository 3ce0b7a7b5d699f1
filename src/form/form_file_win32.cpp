// The form file's one piece of I/O on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "form/form_file.h"

namespace quil {

CFormFile::CFormFile(const char* path) {
    if (path == nullptr) return;
    // Binary mode hands over carriage returns and a Ctrl-Z byte as they stand; text mode would
    // translate the first and take the second as the end of the file.
    const int fd = ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return;
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG ||
        st.st_size > kFormFileCap) {
        ::_close(fd);
        return;
    }
    handle_ = fd;
}

CFormFile::~CFormFile() {
    if (handle_ >= 0) ::_close(static_cast<int>(handle_));
}

bool CFormFile::Refill() {
    if (handle_ < 0 || failed_) return false;
    const int n = ::_read(static_cast<int>(handle_), chunk_, kChunk);
    if (n < 0) failed_ = true;
    // Zero bytes is the plain end of the file, so failed_ stays clear.
    if (n <= 0) return false;
    at_ = 0;
    end_ = n;
    return true;
}

}  // namespace quil

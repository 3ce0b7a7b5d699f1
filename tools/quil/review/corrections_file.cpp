/*
 * Reads a corrections file once at the start, then adds lines to it through one locked descriptor.
 * Open has to succeed first: it leaves the descriptor for Append and notes whether the text stops
 * in mid-line. Append turns cells into a CSV line and passes it to WriteAll, with a mutex keeping
 * writes one at a time.
 */
#include "tools/quil/review/corrections_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/quil/fail.h"

namespace quil::cli::review {

std::string CsvCell(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    // A quote inside the cell is doubled, so a"b becomes "a""b".
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

bool CorrectionsFile::Open(const std::string& path, std::string& text, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return FailErrno(error, path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return Fail(error, path + ": not a regular file");
    }
    // LOCK_NB makes a second run fail at once instead of waiting for the first to end.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        Close();
        return Fail(error, path + ": another quil review is writing this file");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxCorrectionsBytes) {
        Close();
        return Fail(error,
                    path + ": larger than " + std::to_string(kMaxCorrectionsBytes >> 20) + " MiB");
    }
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd_, &text[got], text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Close();
            return FailErrno(error, path);
        }
        got += static_cast<std::size_t>(n);
    }
    newlineOwed_ = !text.empty() && text.back() != '\n';
    // A file of nothing but white space counts as empty. The header goes to the disk but not into
    // `text`, which stays as it was read.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return WriteAll(std::string(kCorrectionsHeader) + "\n", error);
    return true;
}

bool CorrectionsFile::Append(const std::vector<std::string>& cells, std::string* error) {
    std::string line = newlineOwed_ ? "\n" : "";
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + CsvCell(cells[i]);
    line += "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return Fail(error, path_ + ": the file is closed");
    if (!WriteAll(line, error)) return false;
    // Cleared only after a successful write, so a failed one leaves the newline owed to the next
    // line.
    newlineOwed_ = false;
    return true;
}

// One write for the whole line where the system allows it, so a line is never interleaved,
// then the data on the disk.
bool CorrectionsFile::WriteAll(const std::string& bytes, std::string* error) {
    // The caller holds mutex_, which is not recursive, so it is not taken here. A short write goes
    // on from `done`: after 60 of 100 bytes, the next call writes 40 from offset 60.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FailErrno(error, path_);
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd_) != 0) return FailErrno(error, path_);
    return true;
}

// Takes no lock, since Open calls it while holding mutex_. With fd_ at -1 a second call does
// nothing.
void CorrectionsFile::Close() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
    fd_ = -1;
}

}  // namespace quil::cli::review

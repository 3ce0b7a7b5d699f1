// Serial candidates on POSIX systems: the tty device nodes that exist, family by family, with
// the system consoles and the UART placeholders left out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/candidates.h"

namespace quil {

namespace {

// A reader is far more often behind a USB adapter than on an on-board port: the families in
// the order of kSerialFamilies.
constexpr const char* const* kFamilies = kSerialFamilies;
constexpr int kFamilyCount = kSerialFamilyCount;
constexpr int kUartFamily = 2;
static_assert(kFamilyCount == 3, "ttyS is the third family");
// Longest device number taken; longer digit runs are no serial devices of ours.
constexpr size_t kMaxDigits = 6;
// Console names longer than this are none of our candidates.
constexpr size_t kMaxConsoleName = 64;
// A console list longer than this is not read further.
constexpr int kMaxConsoles = 64;

struct Candidate {
    int family;
    long number;
    std::string name;
};

// The family and number of a device name such as "ttyUSB3"; false for other names.
bool Classify(const char* entry, int& family, long& number) {
    for (int f = 0; f < kFamilyCount; ++f) {
        size_t prefix = std::strlen(kFamilies[f]);
        if (std::strncmp(entry, kFamilies[f], prefix) != 0) continue;
        const char* digits = entry + prefix;
        size_t n = std::strlen(digits);
        if (n == 0 || n > kMaxDigits || std::strspn(digits, "0123456789") != n) continue;
        family = f;
        number = std::strtol(digits, nullptr, 10);
        return true;
    }
    return false;
}

bool ExistsAndNotDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Adds the whitespace-separated words of `path` to `names`; with `firstWordOnly` only the first
// word of each line (the name column of /proc/consoles). A missing file adds nothing.
void ReadConsoleNames(const char* path, bool firstWordOnly, std::vector<std::string>& names) {
    if (path == nullptr) return;
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return;
    std::string word;
    bool skipLine = false;
    int c = 0;
    while (static_cast<int>(names.size()) < kMaxConsoles && (c = std::fgetc(file)) != EOF) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank && !skipLine) {
            if (word.size() < kMaxConsoleName) word += static_cast<char>(c);
            continue;
        }
        if (!word.empty()) {
            names.push_back(word);
            word.clear();
            if (firstWordOnly) skipLine = true;
        }
        if (c == '\n') skipLine = false;
    }
    if (!word.empty() && static_cast<int>(names.size()) < kMaxConsoles) names.push_back(word);
    std::fclose(file);
}

bool IsConsole(const char* entry, const std::vector<std::string>& consoles) {
    return std::find(consoles.begin(), consoles.end(), entry) != consoles.end();
}

// A ttyS* node whose driver reports no UART (type PORT_UNKNOWN): most PCs list several such
// placeholders. A node that cannot be asked counts as a port.
bool IsUartPlaceholder(const std::string& path) {
#if defined(__linux__) && defined(TIOCGSERIAL)
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    bool placeholder = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    close(fd);
    return placeholder;
#else
    (void)path;
    return false;
#endif
}

}  // namespace

void SerialCandidatesIn(const SerialCandidateSources& sources, std::vector<std::string>& out) {
    out.clear();
    std::vector<std::string> consoles;
    ReadConsoleNames(sources.consoles, true, consoles);
    ReadConsoleNames(sources.activeConsoles, false, consoles);
    DIR* dir = sources.devices != nullptr ? opendir(sources.devices) : nullptr;
    if (dir == nullptr) return;
    std::vector<Candidate> found;
    while (dirent* entry = readdir(dir)) {
        Candidate c{};
        if (!Classify(entry->d_name, c.family, c.number) || IsConsole(entry->d_name, consoles))
            continue;
        c.name = std::string(sources.devices) + "/" + entry->d_name;
        if (ExistsAndNotDirectory(c.name)) found.push_back(std::move(c));
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.family != b.family) return a.family < b.family;
        if (a.number != b.number) return a.number < b.number;
        return a.name < b.name;
    });
    for (const Candidate& c : found) {
        if (static_cast<int>(out.size()) >= kMaxSerialCandidates) break;
        if (c.family == kUartFamily && IsUartPlaceholder(c.name)) continue;
        out.push_back(c.name);
    }
}

void PlatformSerialCandidates(std::vector<std::string>& out) {
    SerialCandidatesIn(SerialCandidateSources{}, out);
}

}  // namespace quil

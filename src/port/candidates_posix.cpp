// Serial candidates on POSIX systems: the tty device nodes that exist, family by family.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "port/candidates.h"

namespace quil {

namespace {

// Built-in UARTs, then USB serial adapters, then USB modems (CDC ACM).
constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
constexpr int kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];
// Longest device number taken; longer digit runs are no serial devices of ours.
constexpr size_t kMaxDigits = 6;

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

}  // namespace

void SerialCandidatesIn(const char* directory, std::vector<std::string>& out) {
    out.clear();
    DIR* dir = opendir(directory);
    if (dir == nullptr) return;
    std::vector<Candidate> found;
    while (dirent* entry = readdir(dir)) {
        Candidate c{};
        if (!Classify(entry->d_name, c.family, c.number)) continue;
        c.name = std::string(directory) + "/" + entry->d_name;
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
        out.push_back(c.name);
    }
}

void PlatformSerialCandidates(std::vector<std::string>& out) { SerialCandidatesIn("/dev", out); }

}  // namespace quil

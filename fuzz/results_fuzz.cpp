// One line of a results file through the record reader: simdjson reads the line into a
// record, and the strict reader alone (CheckRecord) must refuse exactly the lines simdjson's
// reader refuses, for the reason ParseRecord gives. The first byte picks whether every key
// quil read writes must be there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/quil/marking/results.h"

using quil::cli::marking::CheckRecord;
using quil::cli::marking::ParseRecord;
using quil::cli::marking::Record;

namespace {

[[noreturn]] void Differ(const std::string& line, const std::string& read,
                         const std::string& checked) {
    std::fprintf(stderr, "the readers differ on %s\nParseRecord: %s\nCheckRecord: %s\n",
                 line.c_str(), read.c_str(), checked.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool complete = (data[0] & 1) != 0;
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    Record record;
    std::string why;
    const bool read = ParseRecord(line, record, &why, complete);
    const std::string checked = CheckRecord(line, complete);
    if (read != checked.empty() || (!read && why != checked)) Differ(line, why, checked);
    if (read && record.sheet < 1) Differ(line, "a record without a sheet number", checked);
    return 0;
}

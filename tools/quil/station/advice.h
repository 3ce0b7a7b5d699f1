// What the operator should do about each reader status and error a reading run can meet, in
// English and Chinese, from one table (docs/cli.md shows the same table).
#pragma once

#include <string>
#include <vector>

namespace quil::cli::station {

struct Advice {
    int code;
    const char* english;  // what happened; what to do
    const char* chinese;
};

// Every entry of the table, in code order.
const std::vector<Advice>& AdviceTable();

// The advice for `code` in the chosen language: the table's, or a general one for a code the
// table does not know.
std::string AdviceFor(int code);

// The catalogue message followed by the advice: "Double page: two sheets went through ...".
std::string OperatorMessage(int code);

}  // namespace quil::cli::station

// The report's item analysis: the test's spread, reliability interval and percentiles, and per
// question alpha without it, the upper-lower index and every option's share and point-biserial.
#pragma once

#include <string>

#include "tools/quil/marking/batch.h"

namespace quil::cli::report {

std::string AnalysisSection(const marking::Batch& batch);
// "coefficient alpha" or, when every question is right or wrong, "KR-20".
std::string AlphaName(const marking::Batch& batch);
// The z and T score cards of score `index`; empty when they are undefined.
std::string StandardScoreCards(const marking::Batch& batch, std::size_t index);

}  // namespace quil::cli::report

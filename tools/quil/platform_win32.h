// The Windows side's own helpers (platform_win32.cpp): the program's UTF-8 text as the UTF-16
// the W functions take.
#pragma once

#include <string>

namespace quil::cli {

std::wstring Wide(const std::string& text);

}  // namespace quil::cli

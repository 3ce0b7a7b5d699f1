// A C locale whose decimal separator is a comma, for the tests that number reading does not
// depend on the locale. The names cover glibc and the Windows runtime, which knows only its
// own names (German_Germany.1252, de-DE), not de_DE.UTF-8.
#pragma once

#include <clocale>

namespace quil::test {

// Sets the category to the first comma locale the runtime accepts and returns its name;
// nullptr, with the category left as it was, when none is installed.
inline const char* SetCommaLocale(int category) {
    static const char* const kNames[] = {
        "de_DE.UTF-8",         "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8",
        "German_Germany.1252", "de-DE",      "German",      "French_France.1252",
    };
    for (const char* name : kNames) {
        if (std::setlocale(category, name) == nullptr) continue;
        const std::lconv* c = std::localeconv();
        if (c != nullptr && c->decimal_point[0] == ',') return name;
        std::setlocale(category, "C");
    }
    return nullptr;
}

}  // namespace quil::test

// Answers for sheets of the sample form examples/forms/exam.txt: ten student-number digits
// (kind B), two subject digits (kind S over 0-9), fifty single answers (forty over A-D, ten
// over A-E) and five multiple answers (kind M, mode 2). "-" is the form's blank character and
// "*" its multiple-mark character.
#pragma once

#include <random>
#include <string>

namespace quil::test {

inline std::string ExamFormPath() {
    return std::string(QUIL_SOURCE_DIR) + "/examples/forms/exam.txt";
}

inline const std::string kExamAnswers =
    "0123456789"
    "42"
    "ABCDABCDAB"
    "CDABCDABCD"
    "-*ABCDABCD"
    "ABCDABCDAB"
    "ABCDE-*ABC"
    "PFOAK";

inline std::string RandomExamAnswers(std::mt19937& rng) {
    auto pick = [&rng](const char* from) {
        const std::string s(from);
        return s[std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng)];
    };
    std::string a;
    for (int i = 0; i < 10; ++i) a += pick("0123456789012345678*");
    for (int i = 0; i < 2; ++i) a += pick("0123456789-*");
    for (int i = 0; i < 40; ++i) a += pick("ABCDABCDABCD-*");
    for (int i = 0; i < 10; ++i) a += pick("ABCDEABCDE-*");
    for (int i = 0; i < 5; ++i) a += pick("PABECFHKDGILJMNO");
    return a;
}

}  // namespace quil::test

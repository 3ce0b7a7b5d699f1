// A file in the test's temporary directory, named after the running test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quil::test {

inline std::string WriteFile(const std::string& content, const char* suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "quil_" + info->test_suite_name() + "_" +
                       info->name() + suffix + ".txt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace quil::test

// Command strings of 100 KB through OmrS with a reader connected over a scripted port: each
// rule of OmrS meets a string far longer than any buffer behind it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "api/omr.h"
#include "support/fake_port.h"

namespace quil {
namespace {

constexpr size_t kHuge = 100 * 1024;

class LongCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        state->connectedHandle = fake.Open();
        reader->port = &fake;
        reader->portHandle = fake.Handle();
    }
    void TearDown() override { reader->port = nullptr; }

    // Runs the command from a heap copy of exactly its size; answers OmrS and what the
    // command string holds afterwards.
    std::pair<int, std::string> Run(const std::string& command) {
        auto text = std::make_unique<char[]>(command.size() + 1);
        std::memcpy(text.get(), command.c_str(), command.size() + 1);
        const int result = OmrCommand(*reader, *state, text.get());
        return {result, std::string(text.get())};
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
    std::unique_ptr<COmrState> state = std::make_unique<COmrState>();
};

TEST_F(LongCommand, FormFileNameTooLongForTheNameBuffer) {
    // Nothing is cleared and nothing is loaded; the reply is "01" in both places.
    auto [result, after] = Run("S " + std::string(kHuge, 'n') + "/  ");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(after, "01");
    EXPECT_STREQ(state->reply, "01");
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(LongCommand, FormLineTooLongIsIgnored) {
    EXPECT_EQ(Run("D 01 " + std::string(kHuge, 'A') + "/").first, 0);
    EXPECT_EQ(Run("T B 040 01/" + std::string(kHuge, ' ')).first, 0);
    EXPECT_EQ(reader->formSet.forms[0].optionLists.entries[0].used, 0);
    EXPECT_EQ(reader->formSet.forms[0].letter, ' ');
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(LongCommand, ResultPieceWithFarMoreBlanksThanText) {
    // No sheet was read: the piece is empty whatever the count of blanks asks for.
    EXPECT_EQ(Run("001" + std::string(kHuge, ' ')).first, 0);
    EXPECT_EQ(Run("2147483647999" + std::string(kHuge, ' ')).first, 0);
    EXPECT_STREQ(state->reply, "");
}

TEST_F(LongCommand, ReadWithALongTail) {
    auto [result, after] = Run("R/" + std::string(kHuge, 'x'));
    EXPECT_EQ(result, -1);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d", static_cast<int>(reader->lastError));
    EXPECT_NE(reader->lastError, 0);
    EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace quil

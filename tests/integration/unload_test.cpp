// Unloading the library: a reader still connected receives the clear exchange exactly once;
// one that was let go receives nothing.
#include <gtest/gtest.h>

#include "session.h"

namespace quil::test {
namespace {

constexpr uint8_t kClear = 0x23;

class Unloading : public Session {};

TEST_F(Unloading, SendsTheClearOnceWhileConnected) {
    LoadForms("examples/forms/exam.txt");
    EXPECT_TRUE(line->reader.HasFormBlock());
    EXPECT_EQ(line->Requests(kClear), 0);
    Unload();
    EXPECT_EQ(line->Requests(kClear), 1);
    EXPECT_FALSE(line->reader.HasFormBlock()) << "the reader took the clear";
}

TEST_F(Unloading, SendsNothingAfterAClose) {
    ASSERT_TRUE(api.KQ_Close());
    Unload();
    EXPECT_EQ(line->Requests(kClear), 0);
}

TEST_F(Unloading, ALoadedLibraryAgainFindsTheReader) {
    Unload();
    lib = std::make_unique<Library>();
    ASSERT_TRUE(api.Bind(*lib));
    EXPECT_EQ(api.KQ_GetLastError(), 0) << "a fresh reader object";
    EXPECT_NE(api.KQ_Installed(0), 0) << "the port was closed at unload";
    api.KQ_Clear();
    EXPECT_EQ(line->Requests(kClear), 2);
}

}  // namespace
}  // namespace quil::test

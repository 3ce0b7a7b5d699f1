// The byte trace on POSIX systems: the files it refuses and the mode of the one it creates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "protocol/commands.h"
#include "protocol/exchange.h"
#include "protocol/trace.h"
#include "support/fake_port.h"

namespace quil {
namespace {

// The running test's name goes into the path, so tests with different names do not share files.
// current_test_info() is null outside a running test, so call this only from a test or its
// fixture.
std::string TempPath(const char* suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "quil_trace_" + info->name() + suffix;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class TracePosixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = TempPath(".log");
        // A file left by an earlier run has to go, or the mode test would look at an old file
        // instead of a new one.
        unlink(path.c_str());
        fake.Open();
    }
    void TearDown() override {
        StopTrace();
        unlink(path.c_str());
    }

    std::string path;
    test::FakePort fake;
};

TEST_F(TracePosixTest, RefusesALinkAFifoAndADirectoryAndTracesNothingThen) {
    const std::string target = TempPath(".target");
    std::ofstream(target) << "keep\n";
    const std::string link = TempPath(".link");
    const std::string fifo = TempPath(".fifo");
    unlink(link.c_str());
    unlink(fifo.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Opening a FIFO for writing normally blocks until a reader appears, so a StartTrace that did
    // so would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& where : {link, fifo, ::testing::TempDir(), std::string()}) {
        EXPECT_FALSE(StartTrace(where.c_str())) << where;
        EXPECT_FALSE(Tracing()) << where;
    }
    int32_t error = 0;
    // If the link had been followed, this request would append a line to the target and the
    // comparison below would fail.
    SendRequest(&fake, error, proto::SlotOf(proto::kClear).bytes, 2);
    EXPECT_EQ(Slurp(target), "keep\n");  // the link's target is never written
    unlink(link.c_str());
    unlink(fifo.c_str());
    unlink(target.c_str());
}

TEST_F(TracePosixTest, NewFileIsCreatedForItsOwnerOnly) {
    ASSERT_TRUE(StartTrace(path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the group and other bits: 0600 gives 0, while 0644 would give 044 and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

}  // namespace
}  // namespace quil

// The connection and form loading through the exports: what KQ_LoadForm returns and does with an
// option text, how long a silent reader keeps a call waiting, and the connected handle after a
// close the port refused.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "session.h"

namespace quil::test {
namespace {

using Clock = std::chrono::steady_clock;

const char kExam[] = "examples/forms/exam.txt";
const std::string kAnswers = "202401357907ABCDDCBA-*BBCCAADD-ACDAB*-ABCDDABCABCDABEABCD-*EDAPFOGK";
constexpr uint8_t kFormDownload = 0x21;

// A silent reader may keep a call no longer than its time-out and this much more: the request's
// own write, the thread switches, a slow machine. Well below the 400 ms of a doubled deadline.
constexpr int kLateMarginMs = 300;

class Connection : public Session {
  protected:
    int Load(const char* option) {
        std::string path = SourcePath(kExam);
        std::vector<char> name(path.begin(), path.end());
        name.push_back('\0');
        std::vector<char> text(option, option + std::strlen(option) + 1);
        return api.KQ_LoadForm(name.data(), text.data());
    }
};

TEST_F(Connection, LoadFormWithAnOptionTextLoadsAndDownloadsAndReportsNotSupported) {
    std::string error;
    ASSERT_TRUE(painter.Load(SourcePath(kExam), &error)) << error;
    const int downloads = line->Requests(kFormDownload);
    EXPECT_EQ(Load("fast"), -100);
    EXPECT_TRUE(line->reader.HasFormBlock());
    EXPECT_GT(line->Requests(kFormDownload), downloads);
    Feed('A', kAnswers);
    ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
    EXPECT_EQ(Result(0), kAnswers);
    const std::vector<uint8_t> block = line->reader.FormBlock();

    // Without an option text: the same forms, the same download, and 0.
    api.KQ_Clear();
    ASSERT_FALSE(line->reader.HasFormBlock());
    EXPECT_EQ(Load(""), 0);
    EXPECT_EQ(line->reader.FormBlock(), block);
    Feed('A', kAnswers);
    ASSERT_EQ(api.KQ_Read(), 0) << "error " << api.KQ_GetLastError();
    EXPECT_EQ(Result(0), kAnswers);

    // A file that cannot be loaded gives -1 whatever the option.
    char missing[] = "";
    char option[] = "fast";
    api.KQ_Clear();
    EXPECT_EQ(api.KQ_LoadForm(missing, option), -1);
}

// Each call with a reader that does not answer: it fails with code 8 after its time-out, not
// much later.
TEST_F(Connection, ASilentReaderKeepsACallNoLongerThanItsTimeOut) {
    const struct {
        const char* fault;
        int timeoutMs;
        bool (*call)(const Api&);
    } cases[] = {
        {"noreply@25", 333, [](const Api& a) { return a.KQ_IsReading() != -1; }},
        {"noreply@4A", 333, [](const Api& a) { return a.KQ_ReadTotal() != 0; }},
        {"noreply@03", 2000, [](const Api& a) { return a.KQ_PassSheet(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sim::Fault f;
        std::string error;
        ASSERT_TRUE(sim::ParseFault(c.fault, f, &error)) << error;
        line->reader.AddFault(f);
        const auto start = Clock::now();
        EXPECT_FALSE(c.call(api));
        const int64_t took = ElapsedMs(start);
        EXPECT_GE(took, c.timeoutMs - 5);
        EXPECT_LT(took, c.timeoutMs + kLateMarginMs);
        EXPECT_EQ(api.KQ_GetLastError(), 8);
        // After a failure the next exchange first lets a late reply arrive, within the failed
        // read's time-out plus its longest reply's line time from the failure: waiting that
        // out here keeps each case measuring its own call.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.timeoutMs + 600));
    }
}

// A reader on USB whose close fails: the stand-in libftdi1 carries the real soname, so the
// library's driver finds it already loaded.
class RefusedClose : public ::testing::Test {
  protected:
    void SetUp() override {
        // A real libftdi1 that an earlier test of this process loaded would be found first.
        void* earlier = dlopen("libftdi1.so.2", RTLD_NOW | RTLD_NOLOAD);
        if (earlier != nullptr) {
            const bool fake = dlsym(earlier, "fake_ftdi_set") != nullptr;
            dlclose(earlier);
            if (!fake) GTEST_SKIP() << "the real libftdi1 is loaded already; run this test alone";
        }
        ftdi = dlopen(QUIL_FAKE_FTDI_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(ftdi, nullptr) << dlerror();
        set = reinterpret_cast<void (*)(int, int)>(dlsym(ftdi, "fake_ftdi_set"));
        probes = reinterpret_cast<int (*)()>(dlsym(ftdi, "fake_ftdi_probes"));
        ASSERT_TRUE(set && probes);
        setenv("QUIL_SERIAL_PORTS", "", 1);  // no serial candidates: the search goes to USB
        set(1, 0);
        lib = std::make_unique<Library>();
        ASSERT_TRUE(lib->Loaded()) << dlerror();
        ASSERT_TRUE(api.Bind(*lib));
    }
    void TearDown() override {
        if (set) set(1, 0);
        lib.reset();
        if (set) set(0, 0);  // later tests of this process see no USB reader
        if (ftdi) dlclose(ftdi);
    }

    void* ftdi = nullptr;
    void (*set)(int, int) = nullptr;
    int (*probes)() = nullptr;
    std::unique_ptr<Library> lib;
    Api api;
};

TEST_F(RefusedClose, ForgetsTheConnectionAndTheNextCommandStringSearchesAnew) {
    ASSERT_NE(api.KQ_Installed(0), 0);
    const int searched = probes();
    set(1, 1);
    EXPECT_FALSE(api.KQ_Close());
    set(1, 0);
    // The connected handle is 0: the command string does not use the old connection but looks
    // for the reader again, and finds it.
    char command[8] = "";
    EXPECT_EQ(api.OmrS(command), 0);
    EXPECT_EQ(probes(), searched + 1);
    char reply[2048] = {};
    EXPECT_EQ(api.OmrG(reply), 0);
    EXPECT_STREQ(reply, "OK");
    EXPECT_TRUE(api.KQ_Close()) << "the new connection is the port in use";
}

}  // namespace
}  // namespace quil::test

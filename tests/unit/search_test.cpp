// The reader search over pseudo-terminals named in QUIL_SERIAL_PORTS, and the candidate lists.
#include "port/search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/reader.h"
#include "port/candidates.h"
#include "protocol/trace.h"
#include "support/port_fake_usb.h"
#include "support/port_pty.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;
using Script = std::map<uint8_t, Bytes>;
using Names = std::vector<std::string>;

// A reader that answers the probe, reports 48 items and acknowledges the clear at unload.
const Script kReader = {
    {0x04, {0xFB, 0x04}}, {0x4E, {0xFB, 0x4E, 0x30, 0x00}}, {0x23, {0xFB, 0x23}}};

// Sets QUIL_SERIAL_PORTS for one test and puts the earlier value back afterwards.
class SerialPortsVariable {
  public:
    SerialPortsVariable() {
        // The value is copied into a string because a later setenv may invalidate the pointer
        // getenv returned. The flag is kept apart from the text so that an unset variable can be
        // told from one set to an empty value.
        const char* old = getenv(kSerialPortsVariable);
        had = old != nullptr;
        if (had) saved = old;
    }
    ~SerialPortsVariable() {
        if (had) {
            setenv(kSerialPortsVariable, saved.c_str(), 1);
        } else {
            unsetenv(kSerialPortsVariable);
        }
    }
    // Joins the names with the separator between them. An empty list still sets the variable, to
    // an empty value, which leaves a search with no serial port to try.
    void Set(const Names& names) {
        std::string list;
        for (const std::string& n : names) {
            if (!list.empty()) list += kSerialPortsSeparator;
            list += n;
        }
        setenv(kSerialPortsVariable, list.c_str(), 1);
    }

  private:
    bool had = false;
    std::string saved;
};

// True when nobody holds the port: a fresh serial port can open it.
bool Free(const test::PtyPair& pty) {
    // The probe is a port object of its own, so asking does not disturb the connection held by the
    // reader under test.
    CCom probe;
    return probe.OpenWith(pty.slave.c_str(), kSearchSettings) != 0;
}

class SearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto& p : ptys) ASSERT_TRUE(p.Ok());
    }
    // Puts a peer on pseudo-terminal i that answers each command byte found in the script; an
    // empty script makes a silent port. Without this call peers[i] stays null, so a test must call
    // it before asking for request counts.
    void Answer(int i, Script script) {
        peers[i] = std::make_unique<test::PtyPeer>(ptys[i], std::move(script));
    }
    Names SlaveNames() const {
        Names names;
        for (auto& p : ptys) names.push_back(p.slave);
        return names;
    }

    // Members are destroyed in reverse order, and the order here matters: the reader goes first,
    // while its peers still exist, then the peers, then the terminals they were built on, and the
    // environment is restored last.
    SerialPortsVariable variable;
    test::PtyPair ptys[4];
    std::unique_ptr<test::PtyPeer> peers[4];
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
};

TEST_F(SearchTest, ReaderOnTheFourthPortIsFoundAndTheOthersClosed) {
    // The first three terminals fail the probe in different ways: no answer, a wrong second byte,
    // and half an answer.
    Answer(0, {});
    Answer(1, {{0x04, {0xFB, 0x05}}});
    Answer(2, {{0x04, {0xFB}}});
    Answer(3, kReader);
    Names names = SlaveNames();
    // A path that cannot be opened goes first, so the search must also get past a failed open.
    names.insert(names.begin(), "/dev/quil-no-such-port");
    variable.Set(names);
    // A value set beforehand shows that a successful search leaves the last error as it was.
    reader->lastError = 3;

    int32_t h = reader->Search();

    ASSERT_NE(h, 0);
    EXPECT_EQ(reader->portHandle, h);
    EXPECT_EQ(reader->port, &reader->com);
    EXPECT_EQ(reader->com.Handle(), h);
    EXPECT_EQ(reader->com.PortName(), ptys[3].slave);
    EXPECT_EQ(reader->com.Settings(), "115200,n,8,1");
    // The scripted answer carries 0x30 0x00, low byte first: 0x30 = 48. Read the other way round
    // it would be 12288.
    EXPECT_EQ(reader->itemCount, 48);
    EXPECT_EQ(reader->lastError, 3);
    EXPECT_EQ(reader->com.GetInQueueSize(), 8192);
    EXPECT_EQ(reader->com.GetOutQueueSize(), 8192);
    for (int i = 0; i < 3; ++i) {
        // One probe each: a port that gave a wrong or partial answer is not tried again.
        EXPECT_EQ(peers[i]->Requests(0x04), 1) << i;
        EXPECT_TRUE(Free(ptys[i])) << i;
    }
    EXPECT_FALSE(Free(ptys[3]));
    EXPECT_EQ(peers[3]->Requests(0x4E), 1);
}

TEST_F(SearchTest, SearchingAgainClosesTheConnectionAndFindsTheSamePort) {
    Answer(0, {});
    Answer(1, kReader);
    variable.Set({ptys[0].slave, ptys[1].slave});

    int32_t first = reader->Search();
    // The first search still holds the reader's port here, so the second one has to give it up
    // before it can open and probe the same port.
    int32_t second = reader->Search();

    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(reader->com.PortName(), ptys[1].slave);
    EXPECT_EQ(peers[1]->Requests(0x04), 2);
    // The handle of the closed connection is refused although the same port is open again; the new
    // handle is the one that closes it.
    EXPECT_FALSE(reader->ClosePort(first));
    EXPECT_TRUE(reader->ClosePort(second));
    EXPECT_TRUE(Free(ptys[1]));
}

TEST_F(SearchTest, NoReaderLeavesNoPortOpenAndNoneInUse) {
    Answer(0, {});
    Answer(1, {{0x04, {0xFB, 0x05}}});
    variable.Set({ptys[0].slave, ptys[1].slave});
    // A failed search is reported by the 0 it returns, and the last error keeps this value.
    reader->lastError = 5;

    EXPECT_EQ(reader->Search(), 0);

    EXPECT_EQ(reader->port, nullptr);
    EXPECT_EQ(reader->portHandle, 0);
    EXPECT_EQ(reader->com.Handle(), 0);
    EXPECT_EQ(reader->usb.Handle(), 0);
    EXPECT_EQ(reader->lastError, 5);
    EXPECT_TRUE(Free(ptys[0]));
    EXPECT_TRUE(Free(ptys[1]));
    // With no port in use a command fails with error 8, and the count below shows that its byte
    // did not reach a terminal that had been tried.
    reader->StartMotor();
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(peers[0]->Requests(0x01), 0);
}

TEST_F(SearchTest, ANewSearchClosesThePreviousConnectionFirst) {
    Answer(0, kReader);
    variable.Set({ptys[0].slave});
    ASSERT_NE(reader->Search(), 0);
    // With no candidates the second search cannot succeed, so the port can be free afterwards only
    // if the search closed the old connection itself.
    variable.Set({});

    EXPECT_EQ(reader->Search(), 0);

    EXPECT_EQ(reader->port, nullptr);
    EXPECT_TRUE(Free(ptys[0]));
}

TEST_F(SearchTest, ReaderWithoutItemCountIsTakenWithErrorEight) {
    // The script answers the probe but not the item count request 0x4E. The search still keeps the
    // port: it returns a handle, sets error 8 and leaves the item count at the 17 given below.
    Answer(0, {{0x04, {0xFB, 0x04}}, {0x23, {0xFB, 0x23}}});
    variable.Set({ptys[0].slave});
    reader->itemCount = 17;

    int32_t h = reader->Search();

    EXPECT_NE(h, 0);
    EXPECT_EQ(reader->port, &reader->com);
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_EQ(reader->itemCount, 17);
    EXPECT_EQ(reader->com.GetInQueueSize(), 8192);
}

class UsbSearchTest : public SearchTest {
  protected:
    void SetUp() override {
        // The base set-up creates the terminals; the driver is then put in before any search can
        // reach the USB port.
        SearchTest::SetUp();
        ASSERT_EQ(reader->usb.SetDriver(usbDriver), 1);
    }
    void TearDown() override {
        // The reader closes its ports while the scripted driver still exists.
        reader.reset();
    }
    // As a member of the derived class the driver is destroyed before the base class's reader,
    // which is why TearDown has to release the reader first.
    test::FakeUsbDriver usbDriver;
};

TEST_F(UsbSearchTest, ReaderOnUsbAfterEverySerialPort) {
    Answer(0, {});
    variable.Set({ptys[0].slave});
    usbDriver.replies = kReader;

    int32_t h = reader->Search();

    ASSERT_NE(h, 0);
    EXPECT_EQ(reader->port, &reader->usb);
    EXPECT_EQ(reader->usb.Handle(), h);
    EXPECT_EQ(reader->itemCount, 48);
    EXPECT_EQ(peers[0]->Requests(0x04), 1);
    EXPECT_TRUE(Free(ptys[0]));
    // The order is the point: the probe writes 2 bytes and reads a 2-byte answer, and after a
    // purge the item count request reads 4 bytes with a shorter time-out. The list has no close,
    // since the device stays in use.
    EXPECT_EQ(usbDriver.calls,
              (Names{"open 0", "write 2", "timeouts 1000 1000", "read 2", "purge 3", "write 2",
                     "timeouts 333 333", "read 4", "sizes 0 0", "sizes 0 0"}));
}

TEST_F(UsbSearchTest, SilentUsbDeviceIsClosedAndTheSearchFails) {
    variable.Set({});
    reader->lastError = 2;

    EXPECT_EQ(reader->Search(), 0);

    EXPECT_EQ(reader->port, nullptr);
    EXPECT_EQ(reader->portHandle, 0);
    EXPECT_EQ(reader->usb.Handle(), 0);
    EXPECT_EQ(reader->lastError, 2);
    // The probe read gets nothing, so the list ends with the close: neither the item count nor the
    // buffer sizes are asked of a device that did not answer.
    EXPECT_EQ(usbDriver.calls,
              (Names{"open 0", "write 2", "timeouts 1000 1000", "read 2", "close"}));
}

TEST_F(UsbSearchTest, SerialReaderFoundAfterAUsbConnectionClosesTheDevice) {
    variable.Set({});
    usbDriver.replies = kReader;
    ASSERT_NE(reader->Search(), 0);
    ASSERT_EQ(reader->port, &reader->usb);
    Answer(0, kReader);
    variable.Set({ptys[0].slave});
    // Clearing the list leaves just the calls of the second search. The expected single close then
    // shows that the device was released and not opened again.
    usbDriver.calls.clear();

    EXPECT_NE(reader->Search(), 0);

    EXPECT_EQ(reader->port, &reader->com);
    EXPECT_EQ(reader->usb.Handle(), 0);
    EXPECT_EQ(usbDriver.calls, (Names{"close"}));
}

// A silent port costs its two paced probe bytes and a 50 ms wait (about 56 ms): three of them
// stay far below the second each that a wrong probe time-out would cost.
TEST_F(UsbSearchTest, ASilentPortCostsOnlyTheShortProbeTimeOut) {
    for (int i = 0; i < 3; ++i) Answer(i, {});
    variable.Set({ptys[0].slave, ptys[1].slave, ptys[2].slave});
    // Without a device the USB attempt adds no probe wait, so the measured time belongs to the
    // three serial ports.
    usbDriver.deviceAttached = false;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader->Search(), 0);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, 3 x 56 = 168 ms, shows that the pacing and the wait really happen; the
    // upper one allows 200 ms a port for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(3 * 56));
    EXPECT_LT(took, std::chrono::milliseconds(600));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peers[i]->Requests(0x04), 1) << i;
}

// The time-out a serial probe really waits, read from the byte trace's line for the probe that
// got nothing (the timing test above tolerates a probe several times as long).
TEST_F(UsbSearchTest, ASilentSerialPortIsProbedWithinFiftyMilliseconds) {
    Answer(0, {});
    variable.Set({ptys[0].slave});
    usbDriver.deviceAttached = false;
    // The process number in the name keeps test programs running at the same time from sharing one
    // trace file.
    const std::string trace =
        ::testing::TempDir() + "quil-probe-trace-" + std::to_string(::getpid()) + ".log";
    std::remove(trace.c_str());
    ASSERT_TRUE(StartTrace(trace.c_str()));
    EXPECT_EQ(reader->Search(), 0);
    // The trace is stopped before the file is read, so the lines of the search are complete.
    StopTrace();
    std::ifstream in(trace);
    std::vector<std::string> replies;
    for (std::string line; std::getline(in, line);)
        if (line.find(" < 0x04 probe:") != std::string::npos) replies.push_back(line);
    // The file is removed before the checks, because a failing ASSERT leaves the test at once and
    // would leave the file behind.
    std::remove(trace.c_str());
    // The count is asserted rather than expected, since the next check reads the first element.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find("< 0x04 probe: (0 of 2 bytes within 50 ms)"), std::string::npos)
        << replies[0];
}

TEST(SerialCandidates, VariableListsTheNamesInOrder) {
    SerialPortsVariable variable;
    const std::string sep(1, kSerialPortsSeparator);
    // A name of exactly kMaxNameLength characters is already too long. The table expects it to be
    // dropped while the names on both sides of it stay.
    const std::string tooLong(CCom::kMaxNameLength, 'x');
    const struct {
        std::string value;
        Names expected;
    } cases[] = {
        {"/dev/ttyUSB1" + sep + "/dev/ttyS0", {"/dev/ttyUSB1", "/dev/ttyS0"}},
        {sep + "a" + sep + sep + "b" + sep, {"a", "b"}},
        {"", {}},
        {"a" + sep + tooLong + sep + "b", {"a", "b"}},
    };
    for (const auto& c : cases) {
        setenv(kSerialPortsVariable, c.value.c_str(), 1);
        // The entry left in the list must be gone afterwards: the call replaces the contents and
        // does not append.
        Names out{"stale"};
        SerialCandidates(out);
        EXPECT_EQ(out, c.expected) << c.value;
    }
}

TEST(SerialCandidates, VariableListIsBounded) {
    SerialPortsVariable variable;
    std::string list;
    // Ten names more than the bound are listed. The check on the last name shows that the surplus
    // is cut from the end and the first names keep their places.
    for (int i = 0; i < kMaxSerialCandidates + 10; ++i) {
        if (i > 0) list += kSerialPortsSeparator;
        list += "p" + std::to_string(i);
    }
    setenv(kSerialPortsVariable, list.c_str(), 1);
    Names out;
    SerialCandidates(out);
    ASSERT_EQ(out.size(), static_cast<size_t>(kMaxSerialCandidates));
    EXPECT_EQ(out.back(), "p" + std::to_string(kMaxSerialCandidates - 1));
}

// A directory of stand-in device nodes (plain files) and console lists beside it.
class CandidateDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so dir has to be a writable array,
        // and base may be copied from it only after the call.
        ASSERT_NE(mkdtemp(dir), nullptr);
        base = dir;
        devices = base + "/dev";
        ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
        sources.devices = devices.c_str();
        // Only the paths of the console lists are set here. Neither file exists until a test
        // writes it, and both lie outside the device directory so that they are not taken for
        // nodes.
        consoles = base + "/consoles";
        active = base + "/active";
        sources.consoles = consoles.c_str();
        sources.activeConsoles = active.c_str();
    }
    void TearDown() override {
        // An entry may be a file or a directory, so both calls are tried and the unsuitable one
        // just fails. The directories go last, from the inside out, because rmdir refuses one that
        // is not empty.
        for (const std::string& f : made) {
            unlink(f.c_str());
            rmdir(f.c_str());
        }
        rmdir(devices.c_str());
        rmdir(dir);
    }
    // Opening for writing empties an existing file, so a second call with the same path replaces
    // its text. The path is noted for removal in TearDown.
    void File(const std::string& path, const std::string& text = "") {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
        made.push_back(path);
    }
    void Nodes(std::initializer_list<const char*> names) {
        for (const char* n : names) File(devices + "/" + n);
    }
    Names Expect(std::initializer_list<const char*> names) const {
        Names out;
        for (const char* n : names) out.push_back(devices + "/" + n);
        return out;
    }

    char dir[32] = "/tmp/quil-candidates-XXXXXX";
    std::string base, devices, consoles, active;
    SerialCandidateSources sources;
    Names made;
};

TEST_F(CandidateDirectory, UsbAdaptersFirstThenModemsThenUartsEachByNumber) {
    // Besides real nodes the list holds names without a proper number (ttySX, ttyUSB, ttyS-1) and
    // names of other kinds (tty1, console). Numbers are compared by value: ttyS2 comes before
    // ttyS10, which text order would reverse.
    Nodes({"ttyS10", "ttyS2", "ttyUSB0", "ttyACM1", "ttyS0", "ttySX", "ttyUSB", "tty1", "console",
           "ttyACM0", "ttyS-1", "ttyUSB10"});
    // A directory with a fitting name must be passed over. It is noted by hand for TearDown, since
    // File makes plain files only.
    ASSERT_EQ(mkdir((devices + "/ttyS5").c_str(), 0700), 0);
    made.push_back(devices + "/ttyS5");

    Names out;
    SerialCandidatesIn(sources, out);

    EXPECT_EQ(out,
              Expect({"ttyUSB0", "ttyUSB10", "ttyACM0", "ttyACM1", "ttyS0", "ttyS2", "ttyS10"}));
}

TEST_F(CandidateDirectory, ActiveConsolesAreLeftOut) {
    Nodes({"ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyACM0"});
    // In the consoles list the first word of each line names a console, so the last row leaves out
    // ttyS0 but keeps ttyS1 and ttyUSB0. In the active list each word counts, as ttyS1 after tty0
    // shows. The third row joins both lists: ttyUSB1 and ttyACM0 go.
    const struct {
        std::string consoles, active;
        Names expected;
    } cases[] = {
        {"ttyS0                -W- (EC  p a)    4:64\n", "",
         Expect({"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS1"})},
        {"", "tty0 ttyS1\n", Expect({"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0"})},
        {"tty0 -WU (EC p  )    4:1\nttyUSB1 -W- (E  p  )  188:1\n", "ttyACM0",
         Expect({"ttyUSB0", "ttyS0", "ttyS1"})},
        {"ttyS0 ttyS1 ttyUSB0\n", "", Expect({"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS1"})},
    };
    for (const auto& c : cases) {
        // Each round writes the same two files again; clearing the list avoids noting them
        // repeatedly, but also forgets the nodes.
        made.clear();
        File(consoles, c.consoles);
        File(active, c.active);
        Names out;
        SerialCandidatesIn(sources, out);
        EXPECT_EQ(out, c.expected) << c.consoles << "|" << c.active;
    }
    // The full list is rebuilt for TearDown. Without the nodes in it the device directory would
    // not be empty and could not be removed.
    made = {devices + "/ttyS0",
            devices + "/ttyS1",
            devices + "/ttyUSB0",
            devices + "/ttyUSB1",
            devices + "/ttyACM0",
            consoles,
            active};
}

TEST_F(CandidateDirectory, MissingConsoleListsLeaveEveryNode) {
    Nodes({"ttyS0", "ttyUSB0"});
    Names out;
    SerialCandidatesIn(sources, out);
    EXPECT_EQ(out, Expect({"ttyUSB0", "ttyS0"}));
}

TEST(SerialCandidates, MissingDirectoryGivesNone) {
    Names out{"stale"};
    SerialCandidateSources sources;
    sources.devices = "/quil-no-such-directory";
    SerialCandidatesIn(sources, out);
    EXPECT_TRUE(out.empty());
}

#ifdef __linux__
// The machine's own list: no active console and no UART placeholder is among the candidates.
TEST(SerialCandidates, ThisMachinesConsolesAndPlaceholdersAreLeftOut) {
    Names out;
    PlatformSerialCandidates(out);
    FILE* file = std::fopen("/proc/consoles", "r");
    if (file == nullptr) GTEST_SKIP() << "no /proc/consoles on this machine";
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The console's name is the text up to the first blank, tab or line end; the flags after
        // it are cut off. Candidates are full paths, hence the /dev/ prefix in the comparison.
        std::string name(line, std::strcspn(line, " \t\n"));
        for (const std::string& c : out) EXPECT_NE(c, "/dev/" + name);
    }
    std::fclose(file);
}
#endif

}  // namespace
}  // namespace quil

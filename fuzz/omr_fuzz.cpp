// Command strings through OmrS with a scripted reader, then OmrG and OmrVer.
//
// The input up to its first zero byte is the command string (copied into a buffer of exactly
// its size, at least the 3 bytes a reply needs); the bytes after it answer the reader's reads
// as in the replies target. Form-file commands run in a scratch directory that holds a copy
// of the sample form as exam.txt; names that leave it (absolute, or with "..") are not run.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/omr.h"
#include "fuzz_forms.h"
#include "fuzz_input.h"

using namespace quil;

namespace {

char g_scratch[] = "/tmp/quil-omr-fuzz-XXXXXX";

void RemoveScratchDirectory() {
    const std::string remove = std::string("rm -rf '") + g_scratch + "'";
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "fuzz: %s stays\n", g_scratch);
}

void EnterScratchDirectory() {
    if (mkdtemp(g_scratch) == nullptr || chdir(g_scratch) != 0) fuzz::Broken("scratch directory");
    std::atexit(RemoveScratchDirectory);
    const std::string copy = "cp '" + fuzz::SampleFormPath("exam.txt") + "' exam.txt";
    if (std::system(copy.c_str()) != 0) fuzz::Broken("sample form copy");
}

// The name as the load command takes it: trailing blanks and one trailing "/" removed, then
// everything from the third character on.
bool LeavesScratch(std::string command) {
    if (command.empty() || command[0] != 'S') return false;
    while (!command.empty() && command.back() == ' ') command.pop_back();
    if (!command.empty() && command.back() == '/') command.pop_back();
    const std::string name = command.size() > 2 ? command.substr(2) : "";
    return name.find('/') != std::string::npos || name.find("..") != std::string::npos;
}

}  // namespace

// The scratch directory becomes the working directory before the corpus is read, so corpus
// and artifact paths given to this target must be absolute (scripts/fuzz.sh passes them so).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return setenv("QUIL_SERIAL_PORTS", "", 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t commandLength = end != nullptr ? static_cast<size_t>(end - data) : size;
    std::string command(reinterpret_cast<const char*>(data), commandLength);
    if (LeavesScratch(command)) return 0;

    const size_t rest = size - commandLength - (end != nullptr ? 1 : 0);
    fuzz::CFuzzInput in(data + size - rest, rest);
    fuzz::CWaitBudget budget;
    fuzz::CFuzzPort port(in, budget);
    fuzz::CFuzzUsbDriver usb(in, budget);
    fuzz::CFreshReader reader;
    auto state = std::make_unique<COmrState>();
    reader->usb.SetDriver(usb);
    fuzz::LoadSampleForm(*reader, "exam.txt");
    state->connectedHandle = reader->portHandle = port.Open();
    reader->port = &port;

    // The room quil.h asks of a caller: the command, and at least the longest reply OmrS
    // writes back (a failed read's error number, 11 characters and a zero).
    constexpr size_t kEchoRoom = 12;
    std::vector<char> buffer(commandLength + 1 < kEchoRoom ? kEchoRoom : commandLength + 1);
    std::memcpy(buffer.data(), command.data(), commandLength);
    budget.Start();
    const int result = OmrCommand(*reader, *state, buffer.data());
    if (result < -1 || result > kReplyBufferSize) fuzz::Broken("OmrS result");
    if (!fuzz::Terminated(state->reply, sizeof state->reply)) fuzz::Broken("reply not ended");

    std::vector<char> reply(kReplyBufferSize);
    budget.Start();
    OmrFetch(*reader, *state, reply.data());
    std::vector<char> serial(17);
    budget.Start();
    OmrVersion(*reader, *state, serial.data());
    if (reader->port == &port) reader->port = nullptr;
    return 0;
}

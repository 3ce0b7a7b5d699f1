// The command-string interface: OmrS acts on one command string and leaves a short text reply
// in the reply buffer; OmrG hands the reply over and empties the buffer; OmrVer gives the
// reader's serial text. Each searches for a reader by itself while no connection is known.
#include "api/omr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quil {

namespace {

constexpr int kWorkAreaSize = 2048;
constexpr int kNameBufferSize = 260;                     // a file name of at most 259 characters
constexpr int kMaxLineCommand = 253;                     // quoted, the line must fit 255 characters
constexpr int kResultTextSize = CReader::kWorkSize + 4;  // field characters, prefix, zero
constexpr int kSerialAreaSize = 36;
constexpr char kNoSerial[] = "88888888";

bool Connect(CReader& reader, COmrState& state) {
    if (state.connectedHandle == 0) state.connectedHandle = reader.Search();
    return state.connectedHandle != 0;
}

void SetReply(COmrState& state, const char* text) {
    std::snprintf(state.reply, sizeof state.reply, "%s", text);
}

// Writes the whole reply into the command string too: the caller's string must hold at least
// three bytes, and after a failed read the error number and its zero (at most 12 bytes).
void EchoReply(const COmrState& state, char* command) {
    std::memcpy(command, state.reply, strnlen(state.reply, sizeof state.reply - 1) + 1);
}

int ResultPiece(CReader& reader, COmrState& state, const char* command, long position) {
    std::memset(state.reply, 0, sizeof state.reply);
    size_t length = std::strlen(command);
    size_t blanks = 0;
    for (size_t i = 3; i < length && command[i] == ' '; ++i) ++blanks;

    // The result text can be longer than the 2048-byte reply, so it is built in full here and
    // only the piece is cut out of it.
    static char text[kResultTextSize];
    std::memset(text, 0, sizeof text);
    if (reader.GetResult(text, 1) < 0) text[0] = '\0';
    size_t textLength = strnlen(text, sizeof text - 1);
    if (position < 1 || static_cast<unsigned long>(position) > textLength) return 0;

    size_t start = static_cast<size_t>(position - 1);
    size_t take = blanks + 1;
    if (take > textLength - start) take = textLength - start;
    if (take > sizeof state.reply - 1) take = sizeof state.reply - 1;
    std::memcpy(state.reply, text + start, take);
    return static_cast<int>(take);
}

int ReadCommand(CReader& reader, COmrState& state, char* command) {
    bool read = reader.ReadSheet();
    if (read) {
        SetReply(state, "OK");
    } else {
        std::snprintf(state.reply, sizeof state.reply, "%02d", static_cast<int>(reader.lastError));
    }
    EchoReply(state, command);
    return read ? 0 : -1;
}

int LoadCommand(CReader& reader, COmrState& state, char* command) {
    size_t commandSize = std::strlen(command) + 1;
    size_t length = commandSize - 1;
    while (length > 0 && command[length - 1] == ' ') command[--length] = '\0';
    if (length > 0 && command[length - 1] == '/') command[--length] = '\0';

    // Without a name, or with one too long for the name buffer, nothing is cleared or loaded.
    // Nor is anything cleared for a file that cannot be opened: the reply then says 21.
    bool loaded = false;
    bool opened = true;
    if (length >= 3 && length - 2 < kNameBufferSize) {
        char name[kNameBufferSize] = {};
        std::memcpy(name, command + 2, length - 2);
        CFormFile file(name);
        opened = file.IsOpen();
        if (opened) reader.Clear();
        loaded = reader.LoadFormFrom(file);
    }
    SetReply(state, loaded ? "OK" : opened ? "01" : "21");
    EchoReply(state, command);
    return loaded ? 0 : -1;
}

void LineCommand(CReader& reader, const char* command) {
    size_t length = std::strlen(command);
    if (length > kMaxLineCommand) return;
    char quoted[kWorkAreaSize] = {};
    quoted[0] = '"';
    std::memcpy(quoted + 1, command, length);
    quoted[length + 1] = '"';
    reader.TakeFormLine(quoted);
}

}  // namespace

int OmrCommand(CReader& reader, COmrState& state, char* command) {
    if (!Connect(reader, state)) {
        SetReply(state, "08");
        return -1;
    }
    if (command == nullptr || command[0] == '\0') {
        SetReply(state, "OK");
        return 0;
    }
    long number = std::strtol(command, nullptr, 10);
    if (number > 0) return ResultPiece(reader, state, command, number);

    if (command[0] == '/' || (command[0] == 'R' && command[1] == '/'))
        return ReadCommand(reader, state, command);
    if (command[0] == '-' && command[1] == '/') {
        reader.StopMotor();
        return 0;
    }
    if (command[0] == 'B' && command[1] == '/') {
        std::memset(state.reply, 0, sizeof state.reply);
        reader.Clear();
        return 0;
    }
    if (command[0] == 'S') return LoadCommand(reader, state, command);
    LineCommand(reader, command);
    return 0;
}

int OmrFetch(CReader& reader, COmrState& state, char* buffer) {
    if (!Connect(reader, state)) return -1;
    state.reply[sizeof state.reply - 1] = '\0';
    if (buffer != nullptr) std::memcpy(buffer, state.reply, std::strlen(state.reply) + 1);
    std::memset(state.reply, 0, sizeof state.reply);
    return 0;
}

int OmrVersion(CReader& reader, COmrState& state, char* buffer) {
    if (!Connect(reader, state)) return -1;
    char serial[kSerialAreaSize] = {};
    reader.ReadSerial(serial);
    serial[sizeof serial - 1] = '\0';
    const char* text = serial[0] != '\0' ? serial : kNoSerial;
    if (buffer != nullptr) std::memcpy(buffer, text, std::strlen(text) + 1);
    return 0;
}

}  // namespace quil

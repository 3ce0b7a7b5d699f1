// quil-sim: a virtual QUIL reader on a pseudo-terminal.
//   quil-sim --deck FILE [--form FILE] [--link PATH] [--baud N] [--trace] [--seed N]
//            [--fault FAULT]... [--items N] [--serial TEXT] [--firmware M.m]
// Prints the device path on stdout and serves until SIGINT or SIGTERM; SIGUSR1 adds the sheets
// of DECK.more to the feeder.
#include "sim/sim_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "form/form_set.h"
#include "quil_paths.h"
#include "sim/deck.h"
#include "sim/forms.h"
#include "sim/pty_transport.h"
#include "sim/reader_model.h"
#include "sim/refill.h"

namespace {

using namespace quil::sim;

// The defaults mean "not given": items is -1 because 0 is a valid count, and the seed needs its
// own flag because 0 is a valid seed. Empty strings leave the deck's value in force.
struct Options {
    std::string formPath, deckPath, linkPath, serial, firmware;
    int baud = 0, items = -1;
    bool trace = false, hasSeed = false;
    uint32_t seed = 0;
    std::vector<Fault> faults;
};

const char kUsage[] =
    "usage: quil-sim --deck FILE [--form FILE] [--link PATH] [--baud N] [--trace] [--seed N]\n"
    "                [--fault FAULT]... [--items N] [--serial TEXT] [--firmware MAJOR.MINOR]\n";

// The directory macros must be string literals, as they are joined to the text around them by the
// compiler.
const char kHelp[] =
    "quil-sim: a virtual QUIL reader on a pseudo-terminal.\n"
    "\n"
    "Options:\n"
    "  --deck FILE         the sheets to feed and the reader's settings (required)\n"
    "  --form FILE         the form file the sheets are painted from (default: the deck's\n"
    "                      form line, relative to the deck)\n"
    "  --link PATH         a symbolic link to the device, kept while the reader runs\n"
    "  --baud N            replies leave no faster than a line of N baud carries them\n"
    "  --trace             every request and reply on standard error, in hex\n"
    "  --seed N            overrides the deck's seed (the same seed paints the same sheets)\n"
    "  --fault FAULT       a fault for the whole run, KIND[=N][@CODE][*] (may repeat)\n"
    "  --items N           the item count the reader reports (0-65535)\n"
    "  --serial TEXT       the serial number it reports\n"
    "  --firmware M.m      the firmware version it reports\n"
    "  -h, --help          this help\n"
    "\n"
    "Examples:\n"
    "  quil-sim --deck " QUIL_DATA_DIR
    "/decks/demo.deck\n"
    "  quil-sim --form " QUIL_DATA_DIR "/decks/marking-forms.txt --deck " QUIL_DATA_DIR
    "/decks/marking.deck\n"
    "  quil-sim --deck " QUIL_DATA_DIR
    "/decks/faults.deck --link /tmp/quil0 --trace\n"
    "\n"
    "Prints the device path on standard output and serves until SIGINT or SIGTERM.\n"
    "Exit codes: 0 stopped by a signal, 1 the pseudo-terminal failed, 2 the deck or form\n"
    "cannot be used, 64 wrong command line.\n"
    "Sample decks and forms: " QUIL_DATA_DIR
    "/decks (examples/decks in the source tree).\n"
    "The guide: " QUIL_DOC_DIR "/virtual-reader.md (docs/ in the source tree).\n";

constexpr int kExitUsage = 64;  // the same as the quil program's

// Takes the whole text or nothing: an empty string and "12x" both fail. `v` is written even then,
// so callers may use it only after true.
bool Number(const char* text, long low, long high, long& v) {
    char* end = nullptr;
    v = std::strtol(text, &end, 10);
    return *text && *end == '\0' && v >= low && v <= high;
}

// False with an empty `error` means that help was asked for, and SimMain tells the two cases apart
// by that. The first bad argument ends the parsing.
bool ParseArgs(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--trace") {
            o.trace = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            error.clear();
            return false;
        }
        if (i + 1 >= argc) {
            error = a + " wants a value";
            return false;
        }
        // From here on each option takes the next word as its value, even one that begins with a
        // dash.
        const char* v = argv[++i];
        long n = 0;
        // The numeric options test their value within the condition, so "--baud 0" matches no
        // branch and ends in the last one as a bad argument.
        if (a == "--form")
            o.formPath = v;
        else if (a == "--deck")
            o.deckPath = v;
        else if (a == "--link")
            o.linkPath = v;
        else if (a == "--serial")
            o.serial = v;
        else if (a == "--firmware")
            o.firmware = v;
        else if (a == "--baud" && Number(v, 1, 4000000, n))
            o.baud = static_cast<int>(n);
        else if (a == "--items" && Number(v, 0, 65535, n))
            o.items = static_cast<int>(n);
        else if (a == "--seed" && Number(v, 0, 0x7FFFFFFF, n)) {
            o.hasSeed = true;
            o.seed = static_cast<uint32_t>(n);
        } else if (a == "--fault") {
            Fault f;
            if (!ParseFault(v, f, &error)) return false;
            o.faults.push_back(f);
        } else {
            error = "unknown or bad argument " + a + " " + v;
            return false;
        }
    }
    if (o.deckPath.empty()) {
        error = "--deck is required";
        return false;
    }
    return true;
}

// Held through the whole of MakeLink and RemoveLink, so that the link cannot be moved between
// RemoveLink's look at its target and the unlink.
std::mutex linkLock;

// Makes or moves the link; anything at that path that is not a link is left alone.
bool MakeLink(const std::string& link, const std::string& target) {
    std::lock_guard<std::mutex> guard(linkLock);
    // lstat looks at the link itself; stat would follow it to the device and take a good link for
    // something else. errno is set by hand because Run prints its text.
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        return false;
    }
    // The new link is made beside the old one and renamed over it, so the path never goes missing
    // while it moves. A leftover temporary is removed first, since symlink fails on an existing
    // name.
    std::string temp = link + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) return false;
    return ::rename(temp.c_str(), link.c_str()) == 0;
}

// Removes the link only while it still points at one of our devices.
void RemoveLink(const std::string& link, const std::string& target) {
    std::lock_guard<std::mutex> guard(linkLock);
    char buf[256] = {};
    // readlink adds no terminating zero, hence the explicit length. A missing path or one that is
    // not a link gives -1, and a target too long for the buffer does not match; in both cases
    // nothing is removed.
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && target == std::string(buf, static_cast<std::size_t>(n))) ::unlink(link.c_str());
}

int Run(const Options& o) {
    Deck deck;
    std::string error;
    if (!LoadDeckFile(o.deckPath, deck, &error)) {
        std::fprintf(stderr, "quil-sim: %s\n", error.c_str());
        return 2;
    }
    std::string deckDir = DirectoryOf(o.deckPath);
    // The command line overrides the deck, and must do so before BuildSheets and ApplyDeck, which
    // work from the changed deck.
    if (o.hasSeed) deck.seed = o.seed;
    if (o.items >= 0) deck.items = o.items;
    if (!o.serial.empty()) deck.serial = o.serial;
    if (!o.firmware.empty()) {
        unsigned major = 0, minor = 0;
        // The limit of 255 also refuses negative input, which %u turns into a very large number.
        if (std::sscanf(o.firmware.c_str(), "%u.%u", &major, &minor) != 2 || major > 255 ||
            minor > 255) {
            std::fprintf(stderr, "quil-sim: --firmware wants MAJOR.MINOR\n");
            return 2;
        }
        deck.firmwareMajor = static_cast<int>(major);
        deck.firmwareMinor = static_cast<int>(minor);
    }
    // Faults add to those of the deck, where the other options replace its values.
    for (const Fault& f : o.faults) deck.faults.push_back(f);

    auto forms = std::make_unique<quil::CFormSet>();
    // The deck's form path is resolved against the deck's directory, while one from the command
    // line is used as typed, relative to the working directory.
    std::string formPath = o.formPath.empty() ? Resolve(deckDir, deck.formPath) : o.formPath;
    // A deck without sheet entries runs without a form file; the form set then stays empty.
    bool needForms = false;
    for (const DeckEntry& e : deck.entries) needForms |= e.kind == DeckEntry::Kind::kSheet;
    if (needForms && (formPath.empty() || !LoadForms(formPath, *forms, &error))) {
        std::fprintf(stderr, "quil-sim: %s\n", formPath.empty() ? "no form file" : error.c_str());
        return 2;
    }
    std::vector<DeckSheet> sheets;
    if (!BuildSheets(deck, *forms, deckDir, sheets, &error)) {
        std::fprintf(stderr, "quil-sim: %s: %s\n", o.deckPath.c_str(), error.c_str());
        return 2;
    }
    // Declared before the transport that is given it, so it is destroyed after it.
    VirtualReader reader;
    ApplyDeck(deck, sheets, reader);

    TransportOptions topts;
    topts.baud = o.baud;
    topts.trace = o.trace;
    PtyTransport line(reader, topts);
    if (!line.Open(&error)) {
        std::fprintf(stderr, "quil-sim: %s\n", error.c_str());
        return 1;
    }
    // A copy of the first device path, because the transport can come up with another one later;
    // the clean-up at the end needs both.
    std::string linked = line.SlavePath();
    if (!o.linkPath.empty()) {
        if (!MakeLink(o.linkPath, linked)) {
            std::fprintf(stderr, "quil-sim: cannot link %s: %s\n", o.linkPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // Set before Start, so no reopen goes unnoticed. It holds `o` by reference, which is fine as
    // Run's caller owns the options for the whole run.
    line.SetReopenHandler([&o](const std::string& path) {
        if (!o.linkPath.empty()) MakeLink(o.linkPath, path);
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
    });

    // The serving thread inherits the blocked signals; only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGUSR1);
    // Must come before Start: a thread started with these signals unblocked could receive one, and
    // its default action would end the process without the clean-up below.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (!line.Start(&error)) {
        std::fprintf(stderr, "quil-sim: %s\n", error.c_str());
        return 1;
    }
    // Printed only once the reader is being served, so a script can wait for this line and open
    // the device. The flush is needed because stdout is buffered when it goes to a pipe or file.
    std::printf("%s\n", linked.c_str());
    std::fflush(stdout);
    int sig = 0;
    // SIGUSR1 refills and waits again; SIGINT or SIGTERM ends the loop. Several SIGUSR1 sent while
    // one is pending count as one. A refill that fails is only reported, and the reader goes on.
    while (sigwait(&stop, &sig) == 0 && sig == SIGUSR1) {
        const int added = Refill(RefillPath(o.deckPath), *forms, reader, &error);
        if (added < 0)
            std::fprintf(stderr, "quil-sim: %s\n", error.c_str());
        else
            std::fprintf(stderr, "quil-sim: %d sheets added to the feeder\n", added);
    }
    // Stops before the link is removed, since a reopen afterwards would make it anew.
    line.Stop();
    // The link may point at the latest device or still at the first, if moving it failed. The
    // second call does nothing when the first has removed it.
    if (!o.linkPath.empty()) RemoveLink(o.linkPath, line.SlavePath());
    if (!o.linkPath.empty()) RemoveLink(o.linkPath, linked);
    std::fprintf(stderr, "quil-sim: %d sheets left, total counter %u\n", reader.SheetsLeft(),
                 reader.Total());
    return 0;
}

}  // namespace

namespace quil::sim {

int SimMain(int argc, char** argv) {
    Options o;
    std::string error;
    if (!ParseArgs(argc, argv, o, error)) {
        // Help that was asked for goes to stdout with exit code 0; after a mistake the usage goes
        // to stderr, which keeps stdout free for the device path.
        if (error.empty()) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        std::fprintf(stderr, "quil-sim: %s\n", error.c_str());
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return Run(o);
}

}  // namespace quil::sim

// The built library against the virtual reader: the reader model and its pseudo-terminal run
// in this process, the library is loaded with dlopen and finds the reader through
// QUIL_SERIAL_PORTS, exactly as an application would over a serial line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "form/form_set.h"
#include "integration/library.h"
#include "sim/deck.h"
#include "sim/forms.h"
#include "sim/pty_transport.h"
#include "sim/reader_model.h"
#include "sim/synthesis.h"

namespace quil::test {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident set size of this process in kilobytes.
inline long RssKb() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The exports the runs against the virtual reader use.
struct ReaderApi {
    explicit ReaderApi(const Library& lib)
        : installed(lib.Get<int (*)(int)>("KQ_Installed")),
          close(lib.Get<bool (*)()>("KQ_Close")),
          loadForm(lib.Get<int (*)(char*, char*)>("KQ_LoadForm")),
          clear(lib.Get<void (*)()>("KQ_Clear")),
          read(lib.Get<int (*)()>("KQ_Read")),
          getResult(lib.Get<int (*)(char*, int)>("KQ_GetResult")),
          startMotor(lib.Get<void (*)()>("KQ_StartMotor")),
          stopMotor(lib.Get<void (*)()>("KQ_StopMotor")),
          lastError(lib.Get<int (*)()>("KQ_GetLastError")),
          sysCmd(lib.Get<int (*)(int, void*)>("KQ_SysCmd")),
          getSerial(lib.Get<int (*)(char*)>("KQ_GetSerial")) {}
    int (*installed)(int);
    bool (*close)();
    int (*loadForm)(char*, char*);
    void (*clear)();
    int (*read)();
    int (*getResult)(char*, int);
    void (*startMotor)();
    void (*stopMotor)();
    int (*lastError)();
    int (*sysCmd)(int, void*);
    int (*getSerial)(char*);
};

class SimRig {
  public:
    SimRig() : line(reader) {
        line.SetReopenHandler([this](const std::string& path) {
            std::lock_guard<std::mutex> guard(pathLock);
            slavePath = path;
            ++announced;
        });
    }
    ~SimRig() {
        if (lib && lib->Loaded()) api->close();
        api.reset();
        lib.reset();  // unloading sends the clear exchange while the line still serves
        line.Stop();
    }

    // Starts the line, loads the library, connects and loads the form file into both the
    // library and the painter. False (with a test failure) when any step fails.
    bool Start(const std::string& formFile) {
        std::string error;
        if (!line.Open(&error) || !line.Start(&error)) {
            ADD_FAILURE() << "virtual reader: " << error;
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(pathLock);
            slavePath = line.SlavePath();
            ++announced;
        }
        lib = std::make_unique<Library>();
        if (!lib->Loaded()) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        api = std::make_unique<ReaderApi>(*lib);
        if (!Connect()) return false;
        formPath = formFile;
        if (!sim::LoadForms(formPath, forms, &error)) {
            ADD_FAILURE() << "painter's form: " << error;
            return false;
        }
        if (LoadForm() != 0) {
            ADD_FAILURE() << "KQ_LoadForm failed with " << api->lastError();
            return false;
        }
        return true;
    }

    // A search over the line's current device (a dropped line brings a new one).
    // The virtual reader opens the new device on its own thread, so a search that comes first
    // may still see the old path: after a drop it waits until the new device is announced, for
    // two seconds at most. The old path is never searched again: once the library lets it go,
    // its name may already belong to a pseudo-terminal of another process running beside this
    // one (the new device may also get the old name back, which is why the announcement
    // counts, not the name).
    bool Connect() {
        std::string path;
        for (int attempt = 0; attempt < 20; ++attempt) {
            int seen = 0;
            {
                std::lock_guard<std::mutex> guard(pathLock);
                path = slavePath;
                seen = announced;
            }
            if (seen != connectedAt) {
                setenv("QUIL_SERIAL_PORTS", path.c_str(), 1);
                if (api->installed(0) != 0) {
                    connectedAt = seen;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no reader found on " << path;
        return false;
    }

    // Clears the forms and loads the form file again.
    int LoadForm() {
        api->clear();
        std::string path = formPath;
        return api->loadForm(path.data(), nullptr);
    }

    // A sheet of form `letter` painted to read as `answers`.
    sim::DeckSheet Sheet(char letter, const std::string& answers, uint32_t seed, bool faint = false,
                         bool erase = false) {
        sim::DeckSheet sheet;
        const CForm* form = sim::FindForm(forms, letter);
        sim::SheetStyle style;
        style.seed = seed;
        style.faintAll = faint;
        style.eraseAll = erase;
        std::string error;
        if (form == nullptr || !sim::SynthesizeSheet(*form, answers, style, sheet.block1, &error))
            ADD_FAILURE() << "sheet " << answers << ": " << error;
        sheet.label = answers;
        return sheet;
    }

    // The result text of the last sheet, field characters only.
    std::string Result() {
        char text[8192 + 3];
        const int n = api->getResult(text, 0);
        return n < 0 ? std::string("<no result>") : std::string(text, static_cast<size_t>(n));
    }

    sim::VirtualReader reader;
    sim::PtyTransport line;
    CFormSet forms;
    std::string formPath;
    std::unique_ptr<Library> lib;
    std::unique_ptr<ReaderApi> api;

  private:
    std::mutex pathLock;
    std::string slavePath;
    int announced = 0;     // devices the line has announced, the first one included
    int connectedAt = -1;  // `announced` at the last search that found the reader
};

}  // namespace quil::test

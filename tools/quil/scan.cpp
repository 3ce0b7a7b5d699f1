// quil scan: the pages of scans and photos read as the reader's sheets, through quil read's
// station (outputs, columns, scoring, the rescan list) and the library's own matching.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "api/ext.h"
#include "api/reader.h"
#include "base/error_codes.h"
#include "form/form_file.h"
#include "quil/quil_ext.h"
#include "tools/quil/paper.h"
#include "tools/quil/station/outputs.h"
#include "tools/quil/station/stop.h"
#include "tools/quil/text.h"

namespace quil::cli {

namespace {

// The status of a page the quality gate refused: the reader has no code for it.
constexpr int kScanRefused = 90;
constexpr int kWatchPollMs = 500;  // --watch looks at the folder this often
constexpr const char* kIdColumn = "sheet_id";

// The pictures of a folder as a scanner writes them: a file is taken once, when its size and
// time have stayed the same from one look to the next (the scanner has finished writing it).
class Folder {
  public:
    explicit Folder(std::string dir) : dir(std::move(dir)) { Look(true); }
    // The files that have become complete since the last call, in name order.
    std::vector<std::string> Complete() {
        Look(false);
        std::vector<std::string> out;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second.stable) {
                out.push_back(it->first);
                taken.insert(it->first);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

  private:
    struct State {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time;
        bool stable = false;
    };
    // The first look takes what is there already as seen: only new files are read.
    void Look(bool first) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file(ec) || !quil_scan_is_image(path.c_str()) ||
                taken.count(path))
                continue;
            if (first) {
                taken.insert(path);
                continue;
            }
            const State now{entry.file_size(ec), entry.last_write_time(ec), false};
            auto it = pending.find(path);
            if (it == pending.end()) {
                pending[path] = now;
                continue;
            }
            it->second.stable =
                now.size > 0 && now.size == it->second.size && now.time == it->second.time;
            it->second.size = now.size;
            it->second.time = now.time;
        }
    }

    std::string dir;
    std::set<std::string> taken;
    std::map<std::string, State> pending;
};

// One page's work before the library: decoded, registered and sampled with every form's
// layout. It runs on a worker thread; the library's read stays on the program's thread.
struct Grid {
    quil_scan_grid grid{};
    std::vector<uint8_t> cells;
};
struct Prepared {
    std::string where;          // FILE, or FILE page N
    std::string refusal;        // why the file or page could not be taken
    std::vector<Grid> results;  // one per layout of the plan
};

struct FileClose {
    void operator()(quil_scan_file* file) const { quil_scan_file_close(file); }
};
using ImageFile = std::shared_ptr<quil_scan_file>;

Prepared Prepare(const ImageFile& file, const std::string& path, int index, int pages,
                 const PaperPlan& plan) {
    Prepared p;
    p.where = pages > 1 ? path + " page " + std::to_string(index + 1) : path;
    char reason[512];
    const std::unique_ptr<quil_scan_page, void (*)(quil_scan_page*)> page(
        quil_scan_page_load(file.get(), index, reason, sizeof reason), quil_scan_page_close);
    if (!page) {
        p.refusal = reason;
        return p;
    }
    p.results.resize(plan.layouts.size());
    for (std::size_t k = 0; k < plan.layouts.size(); ++k) {
        Grid& g = p.results[k];
        g.grid.size = sizeof g.grid;
        g.cells.resize(static_cast<std::size_t>(plan.layouts[k].rows) * plan.layouts[k].columns);
        quil_scan_page_grid(page.get(), plan.layouts[k].sheet.get(), &g.grid, g.cells.data(),
                            static_cast<int>(g.cells.size()));
    }
    return p;
}

// The pages in order, prepared a few at a time on as many threads as the machine has.
class PageSource : public SheetSource {
  public:
    PageSource(const ScanOptions& options, PaperPlan& plan)
        : options(options), plan(plan), files(options.images.begin(), options.images.end()) {
        if (!options.watch.empty()) folder = std::make_unique<Folder>(options.watch);
        const unsigned cores = std::thread::hardware_concurrency();
        ahead = static_cast<std::size_t>(std::clamp(cores == 0 ? 1u : cores, 1u, kMostAhead));
    }
    ~PageSource() override {
        for (auto& f : queue) f.wait();
    }

    bool Start(CReader& r, const CFormSet& forms, const CFormLoadReport& report) override {
        r.formSet.CopyFrom(forms);
        r.loadReport = report;
        return true;
    }

    bool Next(CReader& r, bool& decoded) override {
        decoded = false;
        refusal.clear();
        Fill();
        if (queue.empty()) {
            if (!Wait()) {
                r.lastError = err::kNoSheet;
                return false;
            }
            Fill();
        }
        if (queue.empty()) {
            r.lastError = err::kNoSheet;
            return false;
        }
        Prepared p = queue.front().get();
        queue.pop_front();
        Fill();
        where = p.where;
        id.clear();
        if (p.results.empty()) {
            refusal = p.refusal;
            r.lastError = kScanRefused;
            return false;
        }
        return Read(r, p, decoded);
    }

    std::string Refusal() const override { return refusal; }

    // The ID a sheet's QR code carries, when the job prints one.
    std::vector<std::string> Columns() const override {
        return plan.id.empty() ? std::vector<std::string>{} : std::vector<std::string>{kIdColumn};
    }
    void AddColumns(marking::Record& record) const override {
        if (!plan.id.empty()) record.columns.emplace_back(kIdColumn, id);
    }

    std::string CodeText(int code) const override {
        return code == kScanRefused ? Tr("refused by the quality gate", "未通过图像质量检查")
                                    : ErrorText(code);
    }

    std::string Advice(const std::string& message) const override {
        return Tr("scan again ", "重新扫描 ") + where + ": " + message;
    }

  private:
    static constexpr unsigned kMostAhead = 8;  // pages in memory at once, at most

    // Starts the work of the next pages until `ahead` are under way.
    void Fill() {
        while (queue.size() < ahead) {
            if (page >= pages) {
                if (files.empty()) return;
                path = files.front();
                files.pop_front();
                page = 0;
                char reason[512];
                file.reset(quil_scan_file_open(path.c_str(), reason, sizeof reason), FileClose());
                pages = file ? quil_scan_file_pages(file.get()) : 0;
                if (pages < 1) {
                    pages = 0;
                    std::promise<Prepared> refused;
                    refused.set_value(Prepared{path, reason, {}});
                    queue.push_back(refused.get_future());
                    continue;
                }
            }
            queue.push_back(std::async(std::launch::async, Prepare, file, path, page++, pages,
                                       std::cref(plan)));
        }
    }

    // With --watch, waits for the next complete picture in the folder; false when there is no
    // folder or the run is stopped.
    bool Wait() {
        if (!folder) return false;
        if (!waiting)
            std::fprintf(stderr,
                         Tr("quil: waiting for scans in %s (Ctrl-C ends the run)\n",
                            "quil：等待 %s 中的扫描件（按 Ctrl-C 结束）\n"),
                         options.watch.c_str());
        waiting = true;
        while (!station::StopRequested()) {
            const std::vector<std::string> fresh = folder->Complete();
            if (!fresh.empty()) {
                files.insert(files.end(), fresh.begin(), fresh.end());
                waiting = false;
                return true;
            }
            station::PauseUnlessStopped(kWatchPollMs);
        }
        return false;
    }

    // Each form's layout in turn: the first whose grid the library matches reads the page.
    bool Read(CReader& r, const Prepared& p, bool& decoded) {
        int first = 0;
        std::string firstReason;
        bool any = false;
        for (std::size_t k = 0; k < plan.layouts.size(); ++k) {
            const Grid& result = p.results[k];
            if (!result.grid.read) {
                if (firstReason.empty()) firstReason = result.grid.reason;
                continue;
            }
            const int code = quil_read_raster(result.cells.data(), plan.layouts[k].rows,
                                              plan.layouts[k].columns);
            if (code < 0) continue;
            decoded = true;
            if (code == 0 || !any) id = result.grid.id;
            if (code == 0) return true;
            if (!any) first = code;
            any = true;
        }
        if (any) {
            r.lastError = first;
            return false;
        }
        refusal = firstReason;
        r.lastError = kScanRefused;
        return false;
    }

    const ScanOptions& options;
    const PaperPlan& plan;
    std::deque<std::string> files;
    std::string path;
    ImageFile file;
    int page = 0, pages = 0;
    std::size_t ahead = 1;
    std::deque<std::future<Prepared>> queue;
    std::unique_ptr<Folder> folder;
    bool waiting = false;
    std::string where, refusal, id;
};

}  // namespace

int RunScan(const ScanOptions& o) {
    std::error_code ec;
    if (!o.watch.empty() && !std::filesystem::is_directory(o.watch, ec)) {
        std::fprintf(stderr, "quil: %s: not a folder\n", EscapeBytes(o.watch).c_str());
        return kExitUsage;
    }
    if (o.images.empty() && o.watch.empty()) {
        std::fprintf(stderr, "quil: name the pictures to read, or a folder with --watch\n");
        return kExitUsage;
    }
    PaperPlan plan;
    if (!MakePaperPlan(o.read.form, o.paper, plan)) return kExitFailed;
    PageSource source(o, plan);
    ReadOptions read = o.read;
    read.source = &source;
    return RunRead(read);
}

}  // namespace quil::cli

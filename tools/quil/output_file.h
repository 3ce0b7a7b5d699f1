// The program's one way of writing an output file. Records go to a temporary file in the
// output's own directory, each in one piece; the file takes its name only when it is put in
// place, so a full disk or a killed run never leaves a cut file under the output's name. An
// existing output is refused unless the user said --force (replace) or --append (continue), an
// output that is one of the run's inputs is always refused, and a lock beside the output keeps
// a second run away from it for as long as this one holds it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quil::cli {

enum class Existing { kRefuse, kForce, kAppend };

// The advisory lock of one output path: the file PATH.lock, locked with fcntl (LockFileEx on
// Windows) and holding the run's process id. Released (and the lock file removed) by the
// destructor; the system releases it when the process ends in any other way.
class OutputLock {
  public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock();
    // False with "PATH: another quil run (process N) is writing it" when a run holds it.
    bool Take(const std::string& path, std::string& error);
    void Release();

  private:
    int fd = -1;
    std::string lockPath;
};

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an output not put in place is taken away

    // Claims `path` before anything is written: refuses it when it is one of `inputs` or exists
    // (unless `existing` allows), locks it, and makes the temporary file (or, for kAppend of an
    // existing file, opens the file itself for appending). False with the reason.
    bool Open(const std::string& path, Existing existing, const std::vector<std::string>& inputs,
              std::string& error);
    // Writes one record whole: on a failure the file is cut back to the records before it.
    bool Write(const std::string& record, std::string& error);
    // The bytes of the whole records written, and cutting back to such a size (all of a row's
    // files lose the row when one of them cannot take it).
    off_t Size() const { return size; }
    bool CutTo(off_t whole);
    // Puts the file under its name now (written records flushed to disk first); later records
    // go on into the same file. An existing file is replaced only under kForce.
    bool Publish(std::string& error);
    // Publishes and closes.
    bool Commit(std::string& error);
    // Takes the temporary file away (and closes), leaving any file under the name as it was.
    void Abandon();

    bool IsOpen() const { return fd >= 0; }
    bool Appending() const { return appending; }
    bool Published() const { return published; }
    // Where the records go now: the temporary file, or the output once published.
    const std::string& WritePath() const { return published ? path : temp; }
    const std::string& Path() const { return path; }

  private:
    std::string path, temp;
    Existing existing = Existing::kRefuse;
    int fd = -1;
    off_t size = 0;  // the bytes of whole records
    bool appending = false, published = false;
    OutputLock lock;
};

// The files one run writes: each claimed before anything is written, none named twice (in any
// spelling of its path), and all put in place together at the end. A file the set claimed and
// did not put in place is taken away when the file goes, as every OutputFile is.
class OutputSet {
  public:
    // Claims `path` for `file`, which the caller keeps for as long as the set: refuses it with
    // "PATH: named for two outputs" when the set holds it already, else as OutputFile::Open.
    bool Claim(OutputFile& file, const std::string& path, Existing existing,
               const std::vector<std::string>& inputs, std::string& error);
    // Puts every claimed file in place, in the order claimed; false at the first that fails.
    bool CommitAll(std::string& error);

  private:
    std::vector<std::pair<std::string, OutputFile*>> claimed;  // the path made whole, the file
};

// True when `path` names the same file (device and inode; on Windows volume and file index) as
// one of `inputs`.
bool IsOneOf(const std::string& path, const std::vector<std::string>& inputs);

// The temporary files of every output not yet in place, for removal by a second Ctrl-C:
// async-signal-safe, fixed storage.
void RemovePendingOutputs();

}  // namespace quil::cli

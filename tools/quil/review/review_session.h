// A review of one run: the queue of fields the report lists for review, each operator's
// decision written to the corrections file as it is made, the sheets scored again with them.
// Every operation takes the session's lock, so any number of pages may share one session.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/quil/marking/batch.h"
#include "tools/quil/review/corrections_file.h"

namespace quil::cli::review {

constexpr std::size_t kMaxOperatorBytes = 64;

// One field of the queue.
struct Item {
    marking::ReviewEntry entry;
    std::size_t record = 0;  // in the batch's records
    int field = 0;           // the field's number on its sheet
    int position = 0;        // its character in the column's value
    int width = 1;           // the characters of the column: one per field
    std::string labels;      // kinds M and m: the options marked now
    std::string action;      // the last decision in force: "set", "keep" or empty
    std::string picture;     // PNG bytes of the field's crop; empty without a raster
    marking::CropWindow window;
};

class Session {
  public:
    // Loads the job and the results, builds the queue and continues what the corrections file
    // holds (creating it when there is none).
    bool Open(const std::string& job, const std::string& results, const std::string& corrections,
              const std::string& operatorName, const marking::ReviewChoice& review,
              std::string* error);
    // The whole state as JSON: the queue with every item's reading, value and scores.
    std::string StateJson();
    // Sets item `index` to `value` (an option's label, a digit for kinds B and b), "blank", or
    // "keep" (the field as read); kinds M and m toggle the option instead. The line is on the
    // disk before this returns true.
    bool Decide(std::size_t index, const std::string& value, std::string* error);
    // Takes the last decision back with a new line; false when there is none.
    bool Undo(std::string* error);
    // The PNG of item `index`, or nullptr.
    const std::string* Picture(std::size_t index) const;
    std::size_t Size() const { return items_.size(); }
    const std::string& CorrectionsPath() const { return file_.Path(); }

  private:
    struct Step {  // what a decision replaced, for its undo
        std::size_t item;
        std::string value, labels, action;
    };
    bool Replay(const std::string& text, std::string* error);
    bool Write(std::size_t index, const std::string& value, const std::string& labels,
               const std::string& action, std::string* error);
    void Apply(std::size_t index, const std::string& value, const std::string& labels,
               const std::string& action);
    std::string ValueOf(const Item& item) const;  // the column's value now
    std::string LabelsOf(const Item& item, const std::string& value) const;
    std::string ItemJson(std::size_t index) const;
    std::string FieldText(const marking::Record& record, const marking::Field& field) const;

    std::mutex mutex_;
    marking::Batch batch_;                  // as read
    std::vector<marking::Record> current_;  // with the decisions
    std::map<int, std::set<std::string>> corrected_;
    std::vector<Item> items_;
    std::vector<Step> steps_;
    std::map<std::string, char> blankOf_;  // form letter -> the blank character
    std::string operator_;
    CorrectionsFile file_;
};

// The time now as the corrections file writes it: 2026-12-25T18:30:00Z.
std::string UtcNow();

}  // namespace quil::cli::review

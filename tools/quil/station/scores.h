// What a job adds to the rows as the sheets are read: with an answer key every row gets its
// score, maximum and percent, computed by the marking room from the row's own record, so that
// `quil read` and a later `quil score` of its results agree to the point; with a class list
// every row gets the student's name, looked up as `quil score` looks it up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/quil/station/outputs.h"

namespace quil::cli::marking {
struct Rules;
struct Roster;
}  // namespace quil::cli::marking
namespace quil::cli::job {
struct Checked;
}

namespace quil::cli::station {

class Scorer {
  public:
    Scorer();
    ~Scorer();

    // Takes the key of the checked job, when it has one.
    void Load(const job::Checked& job);
    bool Active() const { return rules != nullptr; }
    // Sets the row's score when the sheet was read and its key is known.
    void Score(Record& row) const;

  private:
    std::unique_ptr<marking::Rules> rules;
};

class ClassList {
  public:
    ClassList();
    ~ClassList();

    // Reads the class list the checked job names, joined on its id column; true without one.
    // False with FILE:LINE: and the reason.
    bool Load(const job::Checked& job, std::string& error);
    bool Active() const { return roster != nullptr; }
    // Gives the row the name of the student whose id it holds; empty for an id not on the list.
    void Name(Record& row) const;

  private:
    std::unique_ptr<marking::Roster> roster;
    std::string idColumn;
};

}  // namespace quil::cli::station

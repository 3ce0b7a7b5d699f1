/*
 * Fills an Exam from job file text that the caller has already read. LoadExam parses the text,
 * hands each known key to ReadText and then resolves the class list's path. An absent key leaves
 * an empty string, while a value of the wrong type or length ends the load with the file and line.
 */
#include "tools/quil/job/exam.h"

#include <toml++/toml.h>

#include <filesystem>

namespace quil::cli::job {

namespace {

// Header texts are shown on every page: a few lines at most.
constexpr std::size_t kMaxText = 4000;

bool ReadText(const toml::table& root, const std::string& path, const char* key, std::string& out,
              std::string& error) {
    const toml::node* node = root.get(key);
    if (node == nullptr) return true;
    const auto* text = node->as_string();
    const std::string where = path + ":" + std::to_string(node->source().begin.line) + ": ";
    // An unquoted TOML date is a date value, not a string, so it is refused here as well.
    if (text == nullptr) {
        error = where + key + " must be text in double quotes";
        return false;
    }
    // A text of exactly 4000 bytes still passes.
    if (text->get().size() > kMaxText) {
        error = where + key + " is longer than " + std::to_string(kMaxText) + " characters";
        return false;
    }
    out = text->get();
    return true;
}

}  // namespace

bool LoadExam(const std::string& path, const std::string& text, Exam& exam, std::string& error) {
    exam = Exam();
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        error = path + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return false;
    }
    for (const auto& [key, target] : {std::pair<const char*, std::string*>{"title", &exam.title},
                                      {"date", &exam.date},
                                      {"subject", &exam.subject},
                                      {"notes", &exam.notes},
                                      {"roster", &exam.roster},
                                      {"groups", &exam.groups}})
        if (!ReadText(root, path, key, *target, error)) return false;
    // A roster "class.csv" in the job "jobs/math.toml" becomes "jobs/class.csv", whatever the
    // current directory is. An empty one stays empty, which means no class list.
    if (!exam.roster.empty() && !std::filesystem::path(exam.roster).is_absolute())
        exam.roster = (std::filesystem::path(path).parent_path() / exam.roster).string();
    return true;
}

}  // namespace quil::cli::job

// Results records of a known deck on the exam form, as `quil read --jsonl` writes them: every
// field with its options and intensities, and the raster the options were painted on.
#pragma once

#include <string>
#include <vector>

#include "form/form_records.h"
#include "recognition/coding.h"

namespace quil::test {

// One field of a sheet. `answer` names the marked options by label; "~" in front makes the
// marks faint, "!" then labels adds erasure residue on those (a doubtful margin).
struct DeckField {
    std::string column;
    char kind;
    std::string labels;
    int row, column0;  // first option; options run across the columns
    std::string answer;
};

// The SHA-256 of the form file the records say they were read with (empty: they do not say).
inline std::string& RecordFormSha256() {
    static std::string sha;
    return sha;
}

inline std::string DeckRecord(int sheet, const std::vector<DeckField>& fields) {
    constexpr int kRows = 60, kColumns = 48;
    std::string cells(kRows * kColumns, '0');
    std::vector<std::pair<std::string, std::string>> columns;
    std::string list;
    int number = 0;
    for (const DeckField& f : fields) {
        std::string marked = f.answer, erased;
        const bool faint = !marked.empty() && marked[0] == '~';
        if (faint) marked.erase(0, 1);
        if (const auto bang = marked.find('!'); bang != std::string::npos) {
            erased = marked.substr(bang + 1);
            marked.resize(bang);
        }
        std::string marks, options;
        int count = 0;
        for (std::size_t k = 0; k < f.labels.size(); ++k) {
            const char label = f.labels[k];
            const bool on = marked.find(label) != std::string::npos;
            const int v = on ? (faint ? 5 : 12) : erased.find(label) != std::string::npos ? 4 : 1;
            count += on;
            marks += on ? '1' : '_';
            const int row = f.row, column = f.column0 + static_cast<int>(k);
            cells[(row - 1) * kColumns + column - 1] = "0123456789abcdef"[v];
            options += std::string(k ? "," : "") + "{\"row\":" + std::to_string(row) +
                       ",\"column\":" + std::to_string(column) + ",\"label\":\"" + label +
                       "\",\"intensity\":" + std::to_string(v) +
                       ",\"marked\":" + (on ? "true" : "false") + ",\"bound\":3.0}";
        }
        char c[2] = {};
        if (f.kind == 'M') {
            int at = 0;
            EncodeField(COutputStyle{2, '-', '*'}, f.labels.c_str(), marks.c_str(), 'M', c, at);
        } else {
            c[0] = count == 0 ? '-' : count > 1 ? '*' : marked[0];
        }
        if (columns.empty() || columns.back().first != f.column) columns.push_back({f.column, ""});
        columns.back().second += c[0];
        const char* verdict = count == 0 ? "blank" : count == 1 ? "single" : "multiple";
        const std::string margin = erased.empty() ? "5.0" : "0.5";
        ++number;
        list += std::string(number > 1 ? "," : "") + "{\"number\":" + std::to_string(number) +
                ",\"column\":\"" + f.column + "\",\"kind\":\"" + f.kind + "\",\"char\":\"" + c[0] +
                "\",\"verdict\":\"" + verdict + "\",\"margin\":" + margin +
                ",\"faint\":" + (faint ? "true" : "false") + ",\"bound\":3.0,\"options\":[" +
                options + "]}";
    }
    std::string cols, result;
    for (const auto& [name, value] : columns) {
        cols += (cols.empty() ? "" : ",") + ("\"" + name + "\":\"" + value + "\"");
        result += value;
    }
    return "{\"sheet\":" + std::to_string(sheet) +
           ",\"time\":\"2026-12-23T19:30:05Z\",\"form\":\"A\",\"ok\":true,\"code\":0,"
           "\"message\":\"\",\"result\":\"" +
           result + "\"," +
           (RecordFormSha256().empty()
                ? std::string()
                : "\"job\":\"exam\",\"form_sha256\":\"" + RecordFormSha256() +
                      "\",\"field_count\":" + std::to_string(number) + ",") +
           "\"columns\":{" + cols + "},\"fields\":[" + list +
           "],\"raster\":{\"rows\":60,\"columns\":48,\"cells\":\"" + cells + "\"}}";
}

// The fields of tests/cli/marking-form.txt: a two-digit student number, questions q1..q10
// (A-D), and two multiple-choice questions m1, m2 (A-E, mode 2).
inline std::string ExamRecord(int sheet, const std::string& student,
                              const std::vector<std::string>& q,
                              const std::vector<std::string>& m) {
    std::vector<DeckField> fields;
    for (int i = 0; i < 2; ++i)
        fields.push_back({"student", 'S', "0123456789", 45 + i, 3,
                          i < static_cast<int>(student.size()) && student[i] != '.'
                              ? std::string(1, student[i])
                              : ""});
    for (std::size_t i = 0; i < q.size(); ++i)
        fields.push_back(
            {"q" + std::to_string(i + 1), 'S', "ABCD", 3 + static_cast<int>(i), 3, q[i]});
    for (std::size_t i = 0; i < m.size(); ++i)
        fields.push_back(
            {"m" + std::to_string(i + 1), 'M', "ABCDE", 15 + static_cast<int>(i), 15, m[i]});
    return DeckRecord(sheet, fields);
}

}  // namespace quil::test

// The report's pieces about one exam and one student: the exam's header on every page, a
// student's heading and compact answer table, the sheet list, the groups and the slips.
#pragma once

#include <string>
#include <vector>

#include "tools/quil/marking/batch.h"

namespace quil::cli::report {

std::string SheetPageName(std::size_t index);  // "sheet-N.html", N from 1

// "Title — what" (or `what` alone when the job gives no title).
std::string PageTitle(const marking::Batch& batch, const std::string& what);
// The job's title, subject, date and notes; empty when the job gives none.
std::string ExamHeader(const marking::Batch& batch);
// "ID — Name", the id alone, or "Sheet N" for a sheet without an id.
std::string StudentHeading(const marking::Batch& batch, std::size_t index);
// Question, answer, key and points in side-by-side blocks that keep a long test on one page.
std::string CompactAnswers(const marking::SheetScore& score);
// The sheets in id order with name and group; the header sorts by a click.
std::string SheetList(const marking::Batch& batch);
// Those sheets (indices of the batch's scores), then `pages` (the links to the list's other
// pages); the header sorts the sheets of the page.
std::string SheetList(const marking::Batch& batch, const std::vector<std::size_t>& sheets,
                      const std::string& pages);
// Indices of the batch's sheets in id order; sheets without an id last, each group in sheet
// order.
std::vector<std::size_t> IdOrder(const marking::Batch& batch);
// Ids the class list lacks and its students without a sheet.
std::string ClassListSection(const marking::Batch& batch);
// Count, mean, sd, median, percent and a histogram of every group; empty without groups.
std::string GroupsSection(const marking::Batch& batch);
// One printed page per scored sheet, in id order, for handing out.
std::string SlipsBody(const marking::Batch& batch);
// The slips of those sheets (indices of the batch's scores) that were scored.
std::string SlipsBody(const marking::Batch& batch, const std::vector<std::size_t>& sheets);

}  // namespace quil::cli::report

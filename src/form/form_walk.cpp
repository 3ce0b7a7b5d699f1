/*
 * Walks a form's field table so that a joined field counts once, CountFields using ClosingEntry to
 * jump over its span.
 */
#include "form/form_walk.h"

namespace quil {

int ClosingEntry(const CFieldTable& fields, int first) {
    for (int i = first + 1; i < kFieldsPerForm; ++i)
        if (fields.entries[i].count != 0) return i;
    int last = first;
    for (int i = first + 1; i < kFieldsPerForm; ++i)
        if (fields.entries[i].used) last = i;
    return last;
}

int CountFields(const CFieldTable& fields, int limit) {
    int number = 0;
    for (int i = 0; i < kFieldsPerForm && number < limit; ++i) {
        const CField& entry = fields.entries[i];
        if (!entry.used) continue;
        if (entry.count > 0) {
            number += entry.count;
            continue;
        }
        ++number;
        // The closing entry's own count is not added: used entries with counts 3, 0, 5 give 4.
        i = ClosingEntry(fields, i);
    }
    return number < limit ? number : limit;
}

}  // namespace quil

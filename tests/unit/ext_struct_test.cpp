// The struct functions of the extension API and the caller's `size`: a size below the end of
// the first member after `size` is refused; any larger one gets exactly the prefix it holds,
// byte for byte what a full struct would get, and nothing after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ext.h"
#include "api/reader.h"
#include "quil/quil_ext.h"
#include "recognition/match.h"
#include "sim/sheet_frame.h"
#include "support/fake_port.h"
#include "support/form_fixture.h"
#include "support/temp_file.h"

namespace quil {
namespace {

// Gives the offset of the first byte after a member, which is the smallest size that holds the
// member whole.
#define MEMBER_END(type, member) (offsetof(type, member) + sizeof(type::member))

// Fills the buffer before a call, so that a byte the function wrote outside its bounds stands out.
constexpr uint8_t kUntouched = 0xA5;

// One row per function of the API. The void pointer in call hides the different struct types, so a
// single loop can drive them all.
struct StructFunction {
    const char* name;
    std::size_t full;
    std::size_t least;               // the end of the first member after `size`
    std::vector<std::size_t> ends;   // the end of every member
    std::function<int(void*)> call;  // calls the function with a struct of the caller's
};

// A caller's struct of `size` bytes at the start of a buffer as large as the full struct.
std::vector<uint8_t> Call(const StructFunction& f, std::size_t size, int& result) {
    // The 16 extra bytes matter for the largest size tried, full + 8: eight of them lie inside the
    // claimed size and eight beyond it, and none may change.
    std::vector<uint8_t> buffer(f.full + 16, kUntouched);
    const uint32_t n = static_cast<uint32_t>(size);
    // The size is the struct's first four bytes and is the only input the function gets through
    // the struct.
    std::memcpy(buffer.data(), &n, sizeof n);
    result = f.call(buffer.data());
    return buffer;
}

// Prepares a result for each of the four functions: a fetched sheet with a matched form for the
// sheet and field reports, a load report filled in by hand, and a checked form file with one
// finding.
class ExtStructTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ResetFormSet(reader->formSet);
        CForm& form = test::DefineForm(reader->formSet, 0, 'A', 40, 5, 3);
        test::AddOptionList(form, 1, "ABCDE");
        test::AddField(form, 10, 1, 'U', 'S', 1, 0);
        sim::Raster sheet(40, 48);
        sheet.At(5, 3) = 9;  // the format mark
        // Row 10 is the field's row and its options start at column 1, so this dark cell is the
        // second option, B.
        sheet.At(10, 2) = 15;
        fake.Stale({0xFB, 0x24, 0x00, 0x00});
        fake.Stale(sim::EncodeSheetFrame(sheet, sim::Raster(8, 8)));
        // The replies are queued before the fetch begins. A purge would throw them away, as it
        // does with stale bytes by default.
        fake.purgeDropsInput = false;
        reader->port = &fake;
        reader->portHandle = fake.Open();
        ASSERT_TRUE(reader->FetchSheet());
        int32_t error = 0;
        reader->formSet.matchedForm = PickForm(reader->formSet, reader->image, error);
        ASSERT_NE(reader->formSet.matchedForm, nullptr);
        reader->loadReport.error = 14;
        reader->loadReport.stopLine = 3;
        std::strcpy(reader->loadReport.stopText, "\"F 003/\"");
        // The extension functions take no reader as an argument, so the binding must precede the
        // calls and be undone before the reader goes away.
        BindExtension(reader.get());
        const std::string formFile =
            test::WriteFile("\"T A 040 01/\"\n\"L 040 24 12/\"\n\"f 005/\"\n");
        // The lowercase f line yields exactly one finding, which quil_check_finding(0) can then
        // return.
        ASSERT_EQ(quil_check_form(formFile.c_str()), 1);
    }
    void TearDown() override {
        BindExtension(nullptr);
        reader->port = nullptr;
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
};

TEST_F(ExtStructTest, EverySizeGetsExactlyItsPrefix) {
    using S = quil_sheet;
    using F = quil_field;
    using L = quil_load_report;
    using K = quil_finding;
    // Some of the ends fall inside a member, such as three bytes into the report's line or after
    // the first option. They check that the prefix is cut by bytes and not rounded to whole
    // members.
    const StructFunction functions[] = {
        {"quil_sheet_info",
         sizeof(S),
         MEMBER_END(S, form),
         {MEMBER_END(S, form), MEMBER_END(S, status), MEMBER_END(S, fields), MEMBER_END(S, rows),
          MEMBER_END(S, columns), MEMBER_END(S, singleMean), MEMBER_END(S, multiMean),
          MEMBER_END(S, markLevel), MEMBER_END(S, singleTolerance), MEMBER_END(S, multiTolerance)},
         [](void* p) { return quil_sheet_info(static_cast<S*>(p)); }},
        {"quil_field_report",
         sizeof(F),
         MEMBER_END(F, number),
         {MEMBER_END(F, number), MEMBER_END(F, entry), MEMBER_END(F, kind),
          MEMBER_END(F, character), MEMBER_END(F, verdict), MEMBER_END(F, faint),
          MEMBER_END(F, members), MEMBER_END(F, margin), MEMBER_END(F, optionCount),
          offsetof(F, options) + sizeof(quil_option), MEMBER_END(F, options)},
         [](void* p) { return quil_field_report(1, static_cast<F*>(p)); }},
        {"quil_load_report_get",
         sizeof(L),
         MEMBER_END(L, code),
         {MEMBER_END(L, code), MEMBER_END(L, lineNumber), offsetof(L, line) + 3,
          MEMBER_END(L, line)},
         [](void* p) { return quil_load_report_get(static_cast<L*>(p)); }},
        {"quil_check_finding",
         sizeof(K),
         MEMBER_END(K, severity),
         {MEMBER_END(K, severity), MEMBER_END(K, code), MEMBER_END(K, lineNumber),
          MEMBER_END(K, column), MEMBER_END(K, form), offsetof(K, message) + 8,
          MEMBER_END(K, message), MEMBER_END(K, line)},
         [](void* p) { return quil_check_finding(0, static_cast<K*>(p)); }},
    };
    for (const StructFunction& f : functions) {
        SCOPED_TRACE(f.name);
        int result = -99;
        // The answer to a full struct serves as the reference for the shorter ones below.
        const std::vector<uint8_t> whole = Call(f, f.full, result);
        ASSERT_EQ(result, 0);
        // Besides the member ends, the sizes cover zero, the bare size field, one byte less than
        // the minimum, and a struct larger than the known one.
        std::vector<std::size_t> sizes = {0,           4,      8,         offsetof(S, form) + 1,
                                          f.least - 1, f.full, f.full + 8};
        sizes.insert(sizes.end(), f.ends.begin(), f.ends.end());
        for (std::size_t size : sizes) {
            SCOPED_TRACE("size " + std::to_string(size));
            const std::vector<uint8_t> got = Call(f, size, result);
            uint32_t kept = 0;
            std::memcpy(&kept, got.data(), sizeof kept);
            // The function must leave the caller's size as it was, also when it refuses the call.
            EXPECT_EQ(kept, size);
            if (size < f.least) {
                EXPECT_EQ(result, QUIL_E_ARGUMENT);
                // The comparison starts at byte 4 because the size itself is not filler.
                EXPECT_TRUE(std::all_of(got.begin() + 4, got.end(),
                                        [](uint8_t b) { return b == kUntouched; }));
                continue;
            }
            ASSERT_EQ(result, 0);
            // A larger struct gets no more than the full one: for full + 8 the filled part ends at
            // full and the rest must still be filler.
            const std::size_t filled = size < f.full ? size : f.full;
            EXPECT_TRUE(std::equal(got.begin() + 4, got.begin() + static_cast<long>(filled),
                                   whole.begin() + 4));
            EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(filled), got.end(),
                                    [](uint8_t b) { return b == kUntouched; }));
        }
    }
}

}  // namespace
}  // namespace quil

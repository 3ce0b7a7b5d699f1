// Reading a sheet and building its result allocate nothing: every global operator new is
// counted while the measured calls run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "api/ext.h"
#include "api/reader.h"
#include "quil/quil_ext.h"
#include "recognition/match.h"
#include "sim/sheet_frame.h"
#include "support/fake_port.h"
#include "support/form_fixture.h"

namespace {
// Both are atomic because operator new can be called from any thread of the test program.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
    // Allocations outside a measured part, such as those of the test framework, must not count.
    if (g_counting) ++g_allocations;
    // A request for 0 bytes asks malloc for 1, since malloc(0) may return null and would then look
    // like a failure.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Memory from Allocate comes from malloc, so each form of delete here has to end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts for as long as it is in scope. The total survives the destructor, so a test reads it
// after the block has closed, when its own checks can allocate without being counted.
struct Counting {
    Counting() {
        g_allocations = 0;
        g_counting = true;
    }
    ~Counting() { g_counting = false; }
};

class AllocTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ResetFormSet(reader->formSet);
        form = &test::DefineForm(reader->formSet, 0, 'A', 40, 5, 3);
        test::AddOptionList(*form, 1, "ABCDE");
        // The form's field table is filled completely, with the six kinds in turn, so the measured
        // calls do the most field work a form can ask for.
        for (int i = 0; i < kFieldsPerForm; ++i)
            test::AddField(*form, 10 + i % 20, 1, 'U', "SsMmBb"[i % 6], 1, i % 3);
        test::AddTestLine(*form, 1, 1, 8);
        // The pattern gives intensities 0 to 12 (i = 3 gives 15 % 13 = 2), so no cell reaches 15
        // unless a test sets it.
        for (std::size_t i = 0; i < sheet.cells.size(); ++i) sheet.cells[i] = (i * 5) % 13;
        sheet.At(5, 3) = 9;
        frame = sim::EncodeSheetFrame(sheet, sim::Raster(8, 8));
        fake.recordTraffic = false;
        // The replies are queued before the first request, so a purge at the start of an exchange
        // would otherwise throw them away.
        fake.purgeDropsInput = false;
        reader->port = &fake;
        reader->portHandle = fake.Open();
    }
    void TearDown() override { reader->port = nullptr; }
    // The whole conversation waits in the port's input before the measured part.
    void PreLoad() {
        fake.input.clear();
        // Bytes 2 and 3 hold the status: 0 + 256 * 0 = 0, so the transfer goes on to the sheet
        // frame queued next.
        fake.Stale({0xFB, 0x24, 0x00, 0x00});
        fake.Stale(frame);
    }

    test::FakePort fake;
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
    CForm* form = nullptr;
    sim::Raster sheet{40, 48};
    Bytes frame;
};

// Proves that the counter works. Without it, the checks for zero would also pass if the replaced
// operators were never called.
TEST(AllocCount, SeesAnAllocation) {
    std::unique_ptr<int> p;
    {
        Counting c;
        p = std::make_unique<int>(1);
    }
    EXPECT_EQ(g_allocations, 1);
}

TEST_F(AllocTest, ReadSheetAndResultAllocateNothing) {
    char text[CReader::kWorkSize + 3];
    // A sheet whose test line is dark: the read goes all the way and the result is graded.
    for (int column = 1; column <= 8; ++column) sheet.At(1, column) = 15;
    // SetUp encoded the frame before the test line was darkened, so it has to be encoded again.
    frame = sim::EncodeSheetFrame(sheet, sim::Raster(8, 8));
    PreLoad();
    bool read = false;
    int length = 0;
    {
        Counting c;
        read = reader->ReadSheet();
        length = reader->GetResult(text, 3);
    }
    EXPECT_EQ(g_allocations, 0);
    EXPECT_TRUE(read) << "error " << reader->lastError;
    EXPECT_EQ(reader->lastError, 0);
    EXPECT_EQ(reader->formSet.matchedForm, form);
    // Type 3 puts the letter and the status byte before the fields, so the length exceeds the
    // field count.
    EXPECT_GT(length, kFieldsPerForm);
}

// Runs the steps one by one on the unchanged pattern, so the result is also measured for a sheet
// that fails its test line.
TEST_F(AllocTest, EveryStepOfTheReadAllocatesNothing) {
    char text[CReader::kWorkSize + 3];
    PreLoad();
    bool fetched = false, passed = false;
    int length = 0;
    {
        Counting c;
        fetched = reader->FetchSheet();
        int32_t error = 0;
        reader->formSet.matchedForm = PickForm(reader->formSet, reader->image, error);
        passed = reader->formSet.matchedForm != nullptr &&
                 CheckTestLines(*reader->formSet.matchedForm, reader->image);
        length = reader->GetResult(text, 1);
    }
    EXPECT_EQ(g_allocations, 0);
    EXPECT_TRUE(fetched);
    EXPECT_EQ(reader->formSet.matchedForm, form);
    EXPECT_FALSE(passed);  // the raster has light cells on the test line
    EXPECT_GT(length, kFieldsPerForm);
}

}  // namespace
}  // namespace quil

namespace quil {
namespace {

TEST_F(AllocTest, FieldReportsAllocateNothing) {
    char text[CReader::kWorkSize + 3];
    PreLoad();
    ASSERT_TRUE(reader->FetchSheet());
    int32_t error = 0;
    reader->formSet.matchedForm = PickForm(reader->formSet, reader->image, error);
    ASSERT_EQ(reader->formSet.matchedForm, form);
    // The binding is made before counting and undone before the fixture frees the reader.
    BindExtension(reader.get());
    static quil_field field;
    field.size = sizeof field;
    quil_sheet sheet{};
    sheet.size = sizeof sheet;
    int fields = 0, reported = 0, length = 0;
    {
        Counting c;
        if (quil_sheet_info(&sheet) == 0) fields = sheet.fields;
        for (int number = 1; number <= fields; ++number)
            reported += quil_field_report(number, &field) == 0 ? 1 : 0;
        length = quil_result(0, text, sizeof text);
    }
    BindExtension(nullptr);
    EXPECT_EQ(g_allocations, 0);
    EXPECT_GT(fields, 0);
    EXPECT_EQ(reported, fields);
    // Type 0 has no prefix, so there is one character for each field.
    EXPECT_EQ(length, fields);
}

}  // namespace
}  // namespace quil

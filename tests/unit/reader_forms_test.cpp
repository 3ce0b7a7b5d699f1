// Loading forms through the reader object, and the form download over a scripted port.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "api/reader.h"
#include "form/form_file.h"
#include "support/fake_port.h"
#include "support/temp_file.h"

namespace quil {
namespace {

using Bytes = std::vector<uint8_t>;

// The four bytes DownloadForm takes as success. The refusal test below changes one byte at a time
// or cuts the reply short, and any such difference makes the download fail.
const Bytes kAck = {0xFB, 0x21, 0x01, 0x00};

using test::WriteFile;

std::string Sample(const char* name) {
    return std::string(QUIL_SOURCE_DIR) + "/examples/forms/" + name;
}

// Every line ends in a slash inside its quotes. Loading this text gives a set that counts one
// form.
const char kOneForm[] = "\"T A 040 03/\"\n\"L 040 24 12/\"\n\"D 01 ABCD/\"\n";

class ReaderFormsTest : public ::testing::Test {
  protected:
    // The port is borrowed: the reader holds a plain pointer to the fixture's fake, so no test may
    // let a reader go on using it after the fixture is gone.
    void SetUp() override {
        reader->port = &fake;
        reader->portHandle = fake.Open();
    }
    // Detaches the port first, so the reader's own destruction finds none to work with.
    void TearDown() override { reader->port = nullptr; }

    test::FakePort fake;
    // Declared after the fake port and therefore destroyed before it.
    std::unique_ptr<CReader> reader = std::make_unique<CReader>();
};

TEST_F(ReaderFormsTest, DownloadSendsTheBlockAndChecksTheAcknowledgement) {
    // A stale code set beforehand, so the 0 expected below proves that a successful download
    // resets it.
    reader->lastError = 5;
    fake.Reply(kAck);
    EXPECT_TRUE(reader->DownloadForm());
    EXPECT_EQ(reader->lastError, 0);
    // With no form loaded, the places after L and * hold 0 and those after H and C hold 0xFF.
    // Bytes 2 and 3 give the length after the four-byte head, low byte first: 29 bytes in all less
    // 4 is 25, or 0x19.
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x21, 0x19, 0x00, '[', 'B', ']', '[',  'L', 0,
                                     0,    0,    ']',  '[',  '*', 0,   0,   0,    0,   ']',
                                     '[',  'H',  0xFF, 0xFF, ']', '[', 'C', 0xFF, ']'}));
    EXPECT_EQ(fake.timeouts, (std::vector<int>{333}));
    // A single read that asks for exactly the four bytes of the acknowledgement.
    EXPECT_EQ(fake.reads, (std::vector<int>{4}));
    EXPECT_EQ(fake.purges, 1);
}

TEST_F(ReaderFormsTest, RefusedDownloadFailsWithCode8) {
    // In order: wrong third byte, wrong fourth, wrong second, wrong first, one byte missing, no
    // answer at all.
    const Bytes replies[] = {{0xFB, 0x21, 0x00, 0x00}, {0xFB, 0x21, 0x01, 0x01},
                             {0xFB, 0x22, 0x01, 0x00}, {0xFA, 0x21, 0x01, 0x00},
                             {0xFB, 0x21, 0x01},       {}};
    for (const Bytes& reply : replies) {
        // Reset in each round, so that the 8 comes from this reply and not from the one before.
        reader->lastError = 0;
        ForgetLine(reader->lineState);  // each case starts on a quiet line
        fake.Reply(reply);
        EXPECT_FALSE(reader->DownloadForm());
        EXPECT_EQ(reader->lastError, 8);
    }
    fake.writeShort = 1;
    // The loop above has recorded reads of its own; emptying the list lets the check below show
    // that a short write fails before an answer is awaited.
    fake.reads.clear();
    ForgetLine(reader->lineState);
    EXPECT_FALSE(reader->DownloadForm());
    EXPECT_TRUE(fake.reads.empty());

    // Without a port the download fails with the same code and does not write.
    reader->port = nullptr;
    fake.writes.clear();
    EXPECT_FALSE(reader->DownloadForm());
    EXPECT_EQ(reader->lastError, 8);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(ReaderFormsTest, SampleExamLoadsAndSendsItsValues) {
    fake.Reply(kAck);
    ASSERT_TRUE(reader->LoadForm(Sample("exam.txt").c_str()));
    EXPECT_EQ(reader->lastError, 0);
    EXPECT_EQ(reader->loadReport.stopLine, 0);
    // Same layout as the block sent without a form; the sample's values now stand where the 0 and
    // 0xFF fillers were.
    EXPECT_EQ(fake.Written(), (Bytes{0xFA, 0x21, 0x19, 0x00, '[', 'B', ']',  '[',  'L', 60,
                                     48,   24,   ']',  '[',  '*', 12,  0x4C, 0x1D, 30,  ']',
                                     '[',  'H',  0xE8, 0x03, ']', '[', 'C',  17,   ']'}));
    EXPECT_EQ(reader->formSet.Form(0, 0).outputStyle.mode, 2);
}

TEST_F(ReaderFormsTest, SampleWithTwoFormsLoads) {
    fake.Reply(kAck);
    ASSERT_TRUE(reader->LoadForm(Sample("two-forms.txt").c_str()));
    const Bytes sent = fake.Written();
    ASSERT_EQ(sent.size(), 29u);
    // The values after L start at index 9: four head bytes, then [ B ] [ L take indexes 4 to 8.
    EXPECT_EQ(Bytes(sent.begin() + 9, sent.begin() + 12), (Bytes{52, 32, 14}));
    EXPECT_EQ(reader->formSet.defaultForms[0], &reader->formSet.Form(0, 0));
}

// A set loaded once without a reader, handed to it, downloads what LoadForm of the same file
// sends, with its own default form; a set whose load failed is not taken.
TEST_F(ReaderFormsTest, ASetLoadedOnceIsHandedToTheReader) {
    for (const char* name : {"exam.txt", "two-forms.txt"}) {
        fake.writes.clear();
        fake.Reply(kAck);
        // A second reader on the same port records what a plain LoadForm sends; those bytes are
        // the yardstick for the handed-over set.
        auto direct = std::make_unique<CReader>();
        direct->port = &fake;
        direct->portHandle = reader->portHandle;
        ASSERT_TRUE(direct->LoadForm(Sample(name).c_str())) << name;
        // Detached before this reader goes out of scope at the end of the round, since the port
        // belongs to the fixture.
        direct->port = nullptr;
        const Bytes expected = fake.Written();

        auto loaded = std::make_unique<CFormSet>();
        CFormLoadReport report;
        ASSERT_TRUE(LoadFormFile(*loaded, 0, Sample(name).c_str(), report)) << name;
        fake.writes.clear();
        fake.Reply(kAck);
        // The reader still holds the set from the previous round.
        reader->formSet.Clear();
        EXPECT_TRUE(reader->UseFormSet(*loaded, report)) << name;
        EXPECT_EQ(reader->lastError, 0);
        EXPECT_EQ(fake.Written(), expected) << name;
        const CForm* byDefault = loaded->defaultForms[0];
        // Default forms are pointers into a set's own array, so the two sets can't be compared by
        // address. The index is taken in the loaded set and applied to the reader's: a default at
        // forms + 1 there must be forms + 1 here. A null default has to stay null.
        EXPECT_EQ(reader->formSet.defaultForms[0],
                  byDefault ? reader->formSet.forms + (byDefault - loaded->forms) : nullptr)
            << name;
        EXPECT_EQ(reader->formSet.matchedForm, nullptr);
        EXPECT_EQ(reader->formSet.CountForms(), loaded->CountForms()) << name;
    }
    auto refused = std::make_unique<CFormSet>();
    CFormLoadReport report;
    ASSERT_FALSE(
        LoadFormFile(*refused, 0, WriteFile("\"F 010 05 U Q 01 05 R/\"\n").c_str(), report));
    fake.writes.clear();
    EXPECT_FALSE(reader->UseFormSet(*refused, report));
    // The reader takes over the code from the load report, and the refused set never reaches the
    // port.
    EXPECT_EQ(reader->lastError, report.error);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(ReaderFormsTest, RejectedLineStopsTheLoadAndSendsNothing) {
    std::string path =
        WriteFile("\"T A 040 03/\"\nremark\n\"L 040 24 12/\"\n\"F 010 05 U Q 01 05 R/\"\n");
    EXPECT_FALSE(reader->LoadForm(path.c_str()));
    EXPECT_EQ(reader->lastError, 6);
    EXPECT_TRUE(fake.writes.empty());
    // Lines are counted from 1 and the passed-over remark counts too, which makes the F line the
    // fourth. The stop text keeps its quotes but not the line end.
    EXPECT_EQ(reader->loadReport.stopLine, 4);
    EXPECT_STREQ(reader->loadReport.stopText, "\"F 010 05 U Q 01 05 R/\"");
    EXPECT_EQ(reader->formSet.Form(0, 0).layout.rowCount, 40);  // earlier lines stay
}

// A file that cannot be opened (missing, a directory, a device, a FIFO without a writer)
// fails with 21 and touches neither the set nor the reader: an operator who mistyped the
// form's name is never left reading against the forms loaded before.
TEST_F(ReaderFormsTest, PathThatCannotBeOpened) {
#ifdef _WIN32
    const char* paths[] = {"C:\\nonexistent\\quil\\form.txt", nullptr, "C:\\Windows", "NUL"};
#else
    // The process id keeps test processes that run side by side from sharing one FIFO.
    const std::string fifo = ::testing::TempDir() + "quil_fifo_" + std::to_string(getpid());
    // mkfifo fails if the name already exists, for instance after an aborted run.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open of the FIFO would wait for a writer forever, and reading /dev/zero never
    // reaches an end, so a load that doesn't turn these away hangs here instead of failing.
    const char* paths[] = {"/nonexistent/quil/form.txt", nullptr, "/tmp", "/dev/zero",
                           fifo.c_str()};
#endif
    // First round with an empty set; the second, further down, repeats the paths with a form
    // loaded.
    for (const char* path : paths) {
        reader->formSet.Clear();
        EXPECT_FALSE(reader->LoadForm(path)) << (path ? path : "null");
        EXPECT_EQ(reader->lastError, 21) << (path ? path : "null");
        EXPECT_EQ(reader->formSet.error, 0);
    }
    EXPECT_TRUE(fake.writes.empty());

    fake.Reply(kAck);
    ASSERT_TRUE(reader->LoadForm(WriteFile(kOneForm).c_str()));
    const int forms = reader->formSet.CountForms();
    fake.writes.clear();
    for (const char* path : paths) {
        // A different code before each call shows that 21 is set afresh every time.
        reader->lastError = 9;
        EXPECT_FALSE(reader->LoadForm(path));
        EXPECT_EQ(reader->lastError, 21);
        EXPECT_EQ(reader->formSet.CountForms(), forms);
        EXPECT_EQ(reader->formSet.error, 0);
    }
    EXPECT_TRUE(fake.writes.empty());
#ifndef _WIN32
    std::remove(fifo.c_str());
#endif
}

// More than the cap is no form file: refused with 21, nothing sent.
TEST_F(ReaderFormsTest, FormFileOverTheCapIsRefused) {
    std::string big = kOneForm;
    // The valid form lines come first and the size exceeds the cap by exactly their length, so
    // only the size can be the cause of the refusal.
    big += std::string(static_cast<size_t>(kFormFileCap), '\n');
    EXPECT_FALSE(reader->LoadForm(WriteFile(big).c_str()));
    EXPECT_EQ(reader->lastError, 21);
    EXPECT_EQ(reader->formSet.CountForms(), 0);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(ReaderFormsTest, FailedDownloadFailsTheLoad) {
    fake.Reply({0xFB, 0x21, 0x00, 0x00});
    EXPECT_FALSE(reader->LoadForm(WriteFile(kOneForm).c_str()));
    EXPECT_EQ(reader->lastError, 8);
    // A failed download is recorded in the reader alone. An error in the set would block later
    // loads, as the next test shows.
    EXPECT_EQ(reader->formSet.error, 0);
}

TEST_F(ReaderFormsTest, SetErrorStaysUntilClear) {
    // The opening quote has no partner. The same M text without quotes is taken by AddFormLine
    // further down.
    EXPECT_FALSE(reader->LoadForm(WriteFile("\"M 005 03 07/\n").c_str()));
    EXPECT_EQ(reader->lastError, 6);
    std::string good = WriteFile(kOneForm, "good");
    // The file is good, but the set still carries its error, so the load fails with the old code
    // and sends nothing.
    EXPECT_FALSE(reader->LoadForm(good.c_str()));
    EXPECT_EQ(reader->lastError, 6);
    EXPECT_TRUE(fake.writes.empty());

    fake.Reply({0xFB, 0x23});  // the reader acknowledges the clear
    reader->Clear();
    fake.Reply(kAck);
    EXPECT_TRUE(reader->LoadForm(good.c_str()));
    EXPECT_EQ(reader->lastError, 0);
}

TEST_F(ReaderFormsTest, UnacknowledgedClearKeepsTheForms) {
    fake.Reply(kAck);
    ASSERT_TRUE(reader->LoadForm(WriteFile(kOneForm).c_str()));
    // The fake no longer answers, so Clear gets no acknowledgement and must leave the loaded form
    // in place.
    fake.Silence();
    reader->Clear();
    EXPECT_EQ(reader->formSet.CountForms(), 1);
}

TEST_F(ReaderFormsTest, AddFormLineWithAndWithoutQuotes) {
    EXPECT_FALSE(reader->AddFormLine("M 005 03 07/"));  // taken, but no form is defined yet
    EXPECT_EQ(reader->lastError, 1);
    EXPECT_EQ(reader->formSet.Form(0, 0).testLines.entries[0].row, 5);
    EXPECT_TRUE(fake.writes.empty());

    // Empties the set directly instead of through the reader, so no clear has to be acknowledged.
    reader->formSet.Clear();
    fake.Reply(kAck);
    EXPECT_TRUE(reader->AddFormLine("\"T A 040 03/\""));
    fake.Reply(kAck);
    EXPECT_TRUE(reader->AddFormLine("L 040 24 12/"));
    // Each accepted line sends the whole block again. Index 9 of the second one holds the 40 of
    // the L line.
    EXPECT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes.back()[9], 40);
    EXPECT_EQ(reader->formSet.Form(0, 0).letter, 'A');
}

TEST_F(ReaderFormsTest, AddFormLineGeneratesNoTLineAndInheritsNothing) {
    fake.Reply(kAck);
    ASSERT_TRUE(reader->AddFormLine("T A 040 03/"));
    fake.Reply(kAck);
    ASSERT_TRUE(reader->AddFormLine("D 01 ABCD/"));
    fake.Reply(kAck);
    ASSERT_TRUE(reader->AddFormLine("T B 040 04/"));
    // The D line belongs to form A only; the first option list of form B is still unused.
    EXPECT_EQ(reader->formSet.Form(0, 1).optionLists.entries[0].used, 0);
    fake.Reply(kAck);
    ASSERT_TRUE(reader->AddFormLine("E B/"));
    EXPECT_EQ(reader->formSet.defaultForms[0], &reader->formSet.Form(0, 1));
}

TEST_F(ReaderFormsTest, AddFormLineRefusals) {
    reader->lastError = 4;
    // Neither a remark nor null counts as an error: the call returns false and leaves the codes of
    // both reader and set alone.
    EXPECT_FALSE(reader->AddFormLine("remark without a form letter"));
    EXPECT_FALSE(reader->AddFormLine(nullptr));
    EXPECT_EQ(reader->lastError, 4);
    EXPECT_EQ(reader->formSet.error, 0);

    EXPECT_FALSE(reader->AddFormLine("T A 000 03/"));
    EXPECT_EQ(reader->lastError, 4);  // unchanged: the code is in the set
    EXPECT_EQ(reader->formSet.error, 6);
    EXPECT_FALSE(reader->AddFormLine("T A 040 03/"));  // taken, then Validate fails
    EXPECT_EQ(reader->lastError, 6);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(ReaderFormsTest, TakeFormLineNeitherValidatesNorDownloads) {
    EXPECT_TRUE(reader->TakeFormLine("T A 040 03/"));
    EXPECT_TRUE(reader->TakeFormLine("D 01 ABCD/"));
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(reader->formSet.CountForms(), 1);

    reader->lastError = 0;
    std::string overLong = "D 02 " + std::string(248, 'x') + "/";  // 254 characters
    // The refusal is noted in the set only, and no part of the list is stored: its entry stays
    // unused.
    EXPECT_FALSE(reader->TakeFormLine(overLong.c_str()));
    EXPECT_EQ(reader->formSet.error, 6);
    EXPECT_EQ(reader->lastError, 0);
    EXPECT_EQ(reader->formSet.Form(0, 0).optionLists.entries[1].used, 0);
}

}  // namespace
}  // namespace quil

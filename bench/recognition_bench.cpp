// One full-size sheet per iteration: decode a frame near the image's capacity, match it and
// build the result text over 300 field entries.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "protocol/crc16.h"
#include "recognition/marks.h"
#include "recognition/match.h"
#include "recognition/result.h"
#include "recognition/sheet_result.h"
#include "sim/sheet_frame.h"
#include "support/form_fixture.h"

namespace quil {
namespace {

constexpr int kRows = 100;
constexpr int kColumns = 60;  // 6000 cells of the 6154 the image holds

struct CBench {
    std::unique_ptr<CFormSet> set = std::make_unique<CFormSet>();
    std::unique_ptr<CSheetImage> image = std::make_unique<CSheetImage>();
    std::vector<uint8_t> frame;
    CLabel labels[kFieldsPerForm];
    CForm* form = nullptr;

    // dense: every cell carries an intensity, so the payload has next to no zero runs;
    // otherwise a marked sheet: light option boxes, one dark mark per field, blank paper.
    explicit CBench(bool dense = true) {
        test::ResetFormSet(*set);
        form = &test::DefineForm(*set, 0, 'A', kRows, 2, 2);
        test::DefineForm(*set, 1, 'B', 52, 2, 2);
        test::AddOptionList(*form, 1, "ABCDE");
        test::AddOptionList(*form, 2, "8421");
        for (int i = 0; i < kFieldsPerForm; ++i) {
            const char kind = "SSsMmBb"[i % 7];
            const int column = 1 + (i / kRows) * 10;
            test::AddField(*form, 1 + i % kRows, column, 'U', kind,
                           kind == 'B' || kind == 'b' ? 2 : 1, 1);
        }
        test::AddTestLine(*form, 1, 55, 58);
        sim::Raster sheet(kRows, kColumns);
        if (dense) {
            for (std::size_t i = 0; i < sheet.cells.size(); ++i)
                sheet.cells[i] = static_cast<uint8_t>((i * 7919) % 17 < 4 ? 9 + i % 4 : i % 3);
        } else {
            for (int i = 0; i < kFieldsPerForm; ++i) {
                const int row = 1 + i % kRows, column = 1 + (i / kRows) * 10;
                for (int k = 0; k < 5; ++k) sheet.At(row, column + k) = 1;
                sheet.At(row, column + i % 4) = 10;
            }
        }
        sheet.At(2, 2) = 10;
        for (int c = 55; c <= 58; ++c) sheet.At(1, c) = 9;
        frame = sim::EncodeSheetFrame(sheet, sim::Raster(4, 8));
        test::LabelsOf(*form, labels);
    }
};

// Decode, match by row count and format mark, test lines, grade and code every field.
void BM_RecogniseSheet(benchmark::State& state) {
    CBench b(state.range(0) == 0);
    char text[8192];
    for (auto _ : state) {
        b.image->Decode(b.frame.data(), static_cast<int>(b.frame.size()));
        int32_t error = 0;
        CForm* form = PickForm(*b.set, *b.image, error);
        benchmark::DoNotOptimize(CheckTestLines(*form, *b.image));
        int position = 0;
        ReadFields(form->fields, b.labels, *b.image, form->levels, form->outputStyle, text,
                   sizeof text, position);
        benchmark::DoNotOptimize(text);
    }
    state.counters["frame_bytes"] = static_cast<double>(b.frame.size());
}
BENCHMARK(BM_RecogniseSheet)->ArgName("marked")->Arg(0)->Arg(1);

// The parts: the decode alone, and the CRC of its payload alone.
void BM_DecodeSheet(benchmark::State& state) {
    CBench b;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.image->Decode(b.frame.data(), static_cast<int>(b.frame.size())));
}
BENCHMARK(BM_DecodeSheet);

void BM_PayloadCrc(benchmark::State& state) {
    CBench b;
    const uint16_t l = static_cast<uint16_t>(b.frame.size() - CSheetImage::kFrameOverhead);
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(b.frame.data() + CSheetImage::kFrameHead, l, 0));
}
BENCHMARK(BM_PayloadCrc);

// The same through the form set's own operations (CountForms, FindOptions).
void BM_MatchAndBuildText(benchmark::State& state) {
    CBench b(state.range(0) == 0);
    int32_t error = 0;
    b.image->Decode(b.frame.data(), static_cast<int>(b.frame.size()));
    if (MatchForm(*b.set, *b.image, error) == nullptr) {
        state.SkipWithError("the form set cannot count forms yet");
        return;
    }
    char text[8192];
    for (auto _ : state) {
        b.image->Decode(b.frame.data(), static_cast<int>(b.frame.size()));
        MatchForm(*b.set, *b.image, error);
        benchmark::DoNotOptimize(BuildText(*b.set, *b.image, text, sizeof text));
    }
}
BENCHMARK(BM_MatchAndBuildText)->ArgName("marked")->Arg(0)->Arg(1);

// A read sheet as the library keeps it: decode, match, then the one value (raster, means,
// result text) that every result and report call reads.
void BM_SheetResult(benchmark::State& state) {
    CBench b(state.range(0) == 0);
    auto result = std::make_unique<CSheetResult>();
    int32_t error = 0;
    for (auto _ : state) {
        b.image->Decode(b.frame.data(), static_cast<int>(b.frame.size()));
        const CForm* form = MatchForm(*b.set, *b.image, error);
        result->Make(form, 'A', error, *b.image);
        benchmark::DoNotOptimize(result->textLength());
    }
}
BENCHMARK(BM_SheetResult)->ArgName("marked")->Arg(0)->Arg(1);

}  // namespace
}  // namespace quil

BENCHMARK_MAIN();

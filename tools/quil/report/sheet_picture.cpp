#include "tools/quil/report/sheet_picture.h"

#include "form/form_file.h"
#include "form/form_set.h"
#include "recognition/sheet_image.h"
#include "tools/quil/fail.h"
#include "tools/quil/job/job.h"
#include "tools/quil/marking/review.h"
#include "tools/quil/picture.h"

namespace quil::cli::report {

LabelledPictures::LabelledPictures(const std::string& jobPath) : forms_(new CFormSet()) {
    job::Job j;
    std::string why;
    CFormLoadReport report;
    loaded_ = job::LoadJob(jobPath, j, why) && LoadFormFile(*forms_, 0, j.formPath.c_str(), report);
}

LabelledPictures::~LabelledPictures() = default;

bool LabelledPictures::Write(const std::string& path, const marking::Record& record,
                             std::string* error) const {
    if (!loaded_ || record.form.size() != 1) return Fail(error, "the sheet's form is not known");
    const CForm* form = nullptr;
    for (int slot = 0; slot < kFormsPerSide && form == nullptr; ++slot) {
        const CForm& f = forms_->Form(0, slot);
        if (f.defined && f.letter == record.form[0]) form = &f;
    }
    if (form == nullptr) return Fail(error, "the form file has no form " + record.form);
    auto image = std::make_unique<CSheetImage>();
    if (!marking::ImageOf(record.raster, *image)) return Fail(error, "the sheet has no raster");
    return WriteSheetPicture(path, *image, form, error);
}

}  // namespace quil::cli::report

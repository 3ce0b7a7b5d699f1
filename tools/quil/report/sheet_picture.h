// A student's sheet as the report shows it: the picture `quil read --images` draws, with the
// form's field numbers and option labels over the raster.
#pragma once

#include <memory>
#include <string>

#include "tools/quil/marking/results.h"

namespace quil {
class CFormSet;
}

namespace quil::cli::report {

class LabelledPictures {
  public:
    // Loads the job's form file; without it (or a form of the sheet's letter) Write refuses.
    explicit LabelledPictures(const std::string& jobPath);
    ~LabelledPictures();
    bool Write(const std::string& path, const marking::Record& record, std::string* error) const;

  private:
    std::unique_ptr<CFormSet> forms_;
    bool loaded_ = false;
};

}  // namespace quil::cli::report

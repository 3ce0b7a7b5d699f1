// A student's sheet as the report shows it: the picture `quil read --images` draws, with the
// form's field numbers and option labels over the raster.
//
// The report shows it in layers the browser puts together, which draw the same picture at a
// small part of the cost: the sheet's raster at one pixel a cell (scaled up without
// smoothing), the marks the grading counts and the fields to look at drawn by the page, and
// the form (outlines, labels, numbers, format mark, test lines) drawn once for all its sheets
// as a picture with a transparent ground.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/quil/marking/results.h"

namespace quil {
class CFormSet;
struct CForm;
}  // namespace quil

namespace quil::cli::report {

class LabelledPictures {
  public:
    // Loads the job's form file; without it (or a form of the sheet's letter) Write refuses.
    explicit LabelledPictures(const std::string& jobPath);
    ~LabelledPictures();
    bool Write(const std::string& path, const marking::Record& record, std::string* error) const;

    // The form layer of each form of the form file: its letter and its file in the report
    // ("pictures/form-A.png").
    std::vector<std::pair<char, std::string>> FormLayers() const;
    // Draws the layer of form `letter` into `path`; the sheets of that form are drawn in layers
    // once it has been written (Written).
    bool WriteFormLayer(const std::string& path, char letter, std::string* error);
    void Written(char letter);
    // Writes the raster of `record` at one pixel a cell to `path` and answers the page's
    // figure, which shows it as `href` under the marks and the form's layer; empty (and
    // nothing written) when the sheet is not drawn so (no raster, no layer of its form).
    std::string WriteLayered(const std::string& path, const std::string& href,
                             const marking::Record& record, std::string* error) const;

  private:
    const CForm* FormOf(char letter) const;
    struct Layer {
        std::string name;
        int rows = 0, columns = 0;  // in cells: the form's extent
        bool written = false;
    };
    std::unique_ptr<CFormSet> forms_;
    bool loaded_ = false;
    std::map<char, Layer> layers_;
};

}  // namespace quil::cli::report

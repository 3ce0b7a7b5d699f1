// Reading a form file into a form set for the simulator, through the form set's own parser
// and completion, as the library loads it (without the download).
#pragma once

#include <string>

#include "form/form_set.h"

namespace quil::sim {

bool LoadFormFile(const std::string& path, CFormSet& set, std::string* error);

// The defined form of side A with this letter, or null.
const CForm* FindForm(const CFormSet& set, char letter);

}  // namespace quil::sim

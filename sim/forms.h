// The forms the virtual reader paints its sheets with: a form file loaded into side A by the
// library's own loader and completion, exactly as the library loads it (without the download).
#pragma once

#include <string>

#include "form/form_set.h"

namespace quil::sim {

// Loads the form file at `path` into side A of the set; on failure says why in *error (a
// path, a line number where the load stopped, the code).
bool LoadForms(const std::string& path, CFormSet& set, std::string* error);

// The defined form of side A with this letter, or null.
const CForm* FindForm(const CFormSet& set, char letter);

}  // namespace quil::sim

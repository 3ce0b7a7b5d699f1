// Form loading and download: placeholder until the form room lands.
#include "api/reader.h"
#include "protocol/error_codes.h"

namespace quil {

bool CReader::LoadForm(const char*) {
    lastError = err::kNoFormat;
    return false;
}
bool CReader::AddFormLine(const char*) { return false; }
bool CReader::TakeFormLine(const char*) { return false; }
bool CReader::DownloadForm() {
    lastError = err::kCommunication;
    return false;
}

}  // namespace quil

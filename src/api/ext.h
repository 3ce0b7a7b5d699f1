// The extension API's side of the reader: which reader object the quil_ functions read.
#pragma once

namespace quil {

class CReader;

// Points the extension's functions at `reader` (the exports' one reader, or a program's own);
// null leaves them without a reader, so they answer as if no sheet had been read.
void BindExtension(CReader* reader);
// The reader the extension's functions read; null when none is bound.
CReader* BoundReader();

// The UTF-8 text of an error code in English (chinese false) or Chinese; null when the code
// has no text.
const char* MessageUtf8(int code, bool chinese);

}  // namespace quil

// Opening a library the way the drivers do it: with the run's settings,
// a failure's message printed.
#pragma once
#include <string>

// Opens the library (".QOR" added when it has no extension); true when it is
// open. The codec parameters are the caller's to derive (deriveRunCodecParams). A failure's message is printed; a
// library file or scratch file that cannot be opened ends the run (status
// 255), a refusal of the file (not a library, a newer version, a damaged
// header) returns false.
bool openLibraryForRun(const std::string& path, bool readOnly);

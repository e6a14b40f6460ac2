// Opening a library the way the drivers do it: with the run's settings, the
// codec parameters derived from the library's properties.
#pragma once
#include <string>

// Opens the library (".QOR" added when it has no extension) and derives the
// codec parameters; true when it is open. A failure's message is printed; a
// library file or scratch file that cannot be opened ends the run (status
// 255), a refusal of the file (not a library, a newer version, a damaged
// header) returns false.
bool openLibraryForRun(const std::string& path, bool readOnly);

/*
 * Small helpers with fixed or pass-through results, none touching the disk; outOfMemory ends the
 * run with status -1.
 */
#include "tools/utils.h"

#include "platform/fatal.h"

PathParts splitPath(std::string_view) { return {}; }
std::string& toBackslashes(std::string& text) { return text; }
std::string copyBounded(std::string_view source, size_t, bool) { return std::string(source); }
int makeDirs(std::string_view) { return 1; }
bool mayWrite(const std::string&, bool) { return true; }
void outOfMemory() { fatalExit(-1); }

#include "library/lib_session.h"

LibSession libSession;

void resetLibSession() { libSession = LibSession{}; }

bool createLibrary(const std::string&, int) { return false; }
bool openLibrary(const std::string&, bool) { return false; }
void closeLibrary(bool) {}
bool openTempFile() { return false; }
bool closeTempFile() { return true; }
std::string tempNameUnder(std::string_view, std::string_view name) { return std::string(name); }
ItemList collectNames(int, std::string_view) { return ItemList(); }
ItemList& sortNames(ItemList& names) { return names; }
int matchName(std::string_view, std::string_view) { return resError; }

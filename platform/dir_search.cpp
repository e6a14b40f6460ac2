#include "platform/dir_search.h"

std::vector<DirEntry> searchDirectory(std::string_view, SearchKind) { return {}; }
bool matchDosPattern(std::string_view, std::string_view) { return false; }

#include "platform/temp_file.h"

std::FILE* createTempFile(const std::string&, std::string& usedName) {
  usedName.clear();
  return nullptr;
}
bool discardTempFile(const std::string&) { return false; }
void keepTempFile(const std::string&) {}

#include "platform/dos_path.h"

std::string toPosixPath(std::string_view dosPath) { return std::string(dosPath); }
std::optional<std::string> resolveComponent(const std::string&, std::string_view) { return std::nullopt; }
std::string toUpperAscii(std::string_view text) { return std::string(text); }

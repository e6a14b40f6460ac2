/*
 * Gives each member name in a library to the first path claiming it during a run, and counts
 * refusals.
 */
#include "tools/stored_names.h"

std::string StoredNames::claim(const std::string& library, const std::string& displayName, const std::string& path,
                               const std::string& extension) {
  // Clearing bit 0x20 ignores ASCII case: "dwgx" is refused here, while plain "dwg" passes on
  // length.
  if (extension.size() > 3 && (extension[0] & 0xDF) == 'D' && (extension[1] & 0xDF) == 'W' &&
      (extension[2] & 0xDF) == 'G') {
    ++refused_;
    return "\nWarning: " + path + " skipped: its extension cut to three characters would make it a drawing.";
  }
  // Claiming again from the same path succeeds, since try_emplace keeps the first entry.
  auto [at, fresh] = taken_.try_emplace({library, displayName}, path);
  if (!fresh && at->second != path) {
    ++refused_;
    return "\nWarning: " + path + " skipped: " + displayName + " is already stored from " + at->second + ".";
  }
  return "";
}

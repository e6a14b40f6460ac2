/*
 * Splits and shortens path text, creates directories, asks before overwriting and reports
 * exhausted memory. The path helpers work on backslashes: splitPath converts its own copy, while
 * makeDirs expects converted input. Memory exhaustion has two routes with one message:
 * outOfMemoryFailure hands a Status up, and outOfMemory prints and ends the run on the spot.
 */
#include "base/utils.h"

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "base/run_settings.h"

PathParts splitPath(std::string_view path) {
  PathParts parts;
  std::string copy(path);
  toBackslashes(copy);
  size_t slash = copy.rfind('\\');
  size_t dot = copy.rfind('.');
  // A dot before the last backslash belongs to a directory name. "C:/a.b/plan.v2.dwg" gives dir
  // "C:\a.b\", base "plan.v2" and ext "dwg".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    parts.ext = copy.substr(dot + 1);
    copy.resize(dot);
  }
  size_t sep = slash != std::string::npos ? slash : copy.rfind(':');
  size_t nameStart = 0;
  if (sep != std::string::npos) {
    parts.dir = copy.substr(0, sep + 1);
    nameStart = sep + 1;
  }
  if (nameStart < copy.size()) parts.base = copy.substr(nameStart);
  return parts;
}

std::string& toBackslashes(std::string& text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::string copyBounded(std::string_view source, size_t maxLength, bool warn) {
  if (source.size() <= maxLength) return std::string(source);
  if (warn) {
    // A string_view need not end in a null, so the length is passed along with the pointer.
    conPrintf("\nWarning: %.*s is %d characters, expected <= %d.", static_cast<int>(source.size()), source.data(),
              static_cast<int>(source.size()), static_cast<int>(maxLength));
  }
  return std::string(source.substr(0, maxLength));
}

int makeDirs(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // Only text before a backslash is created: "out\a\b.dwg" makes "out" and "out\a", but not the
    // last part.
    if (path[i] != '\\' || i == 0) continue;
    std::string prefix(path.substr(0, i));
    if (!fileExists(prefix)) makeDirectory(prefix);
  }
  return 1;
}

bool mayWrite(const std::string& fileName, bool deleteExisting, const RunSettings& settings) {
  if (!fileExists(fileName)) return true;
  if (!settings.noOverwritePrompt) {
    conPrintf("File %s exists, overwrite?", fileName.c_str());
    int key = conReadKey();
    if (key != 'Y' && key != 'y') return false;
    conPrintf("\r%64s\r", "");
  }
  // Deletion comes after consent, so a refusal leaves the old file untouched.
  if (deleteExisting && !deleteFile(fileName)) {
    conPrintf("\nCould not overwrite file %s", fileName.c_str());
    return false;
  }
  return true;
}

namespace {
constexpr char kMemoryExhausted[] = "\nSorry, Memory exhausted.\nPlease increase the available memory or use the 386 version.";
}

Status outOfMemoryFailure() { return Status::error(kMemoryExhausted); }

void outOfMemory() {
  conPrintf("%s", kMemoryExhausted);
  conFlush();
  fatalExit(-1);
}

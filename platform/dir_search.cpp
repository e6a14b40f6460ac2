/*
 * Lists the directory entries that fit a path with wildcards in its last part. searchDirectory
 * reads the names, reduces them to one per upper-case spelling, and only then matches, checks the
 * kind and fills in size and time. Because that choice comes first, a chosen name of the wrong
 * kind is dropped without trying its case variants.
 */
#include "platform/dir_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "platform/dos_path.h"
#include "platform/file_ops.h"

namespace {
// One part (base name or extension) against its pattern part.
bool matchPart(std::string_view name, std::string_view pattern) {
  size_t n = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (n < name.size()) ++n;
      continue;
    }
    if (n >= name.size() || upperAscii(name[n]) != upperAscii(p)) return false;
    ++n;
  }
  return n == name.size();
}

void splitAtLastDot(std::string_view text, std::string_view& base, std::string_view& ext) {
  // "A.B.DWG" splits into "A.B" and "DWG"; "A." and "A" both get an empty extension.
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    base = text;
    ext = {};
  } else {
    base = text.substr(0, dot);
    ext = text.substr(dot + 1);
  }
}
}  // namespace

bool matchDosPattern(std::string_view name, std::string_view pattern) {
  std::string_view nameBase, nameExt, patBase, patExt;
  splitAtLastDot(name, nameBase, nameExt);
  splitAtLastDot(pattern, patBase, patExt);
  return matchPart(nameBase, patBase) && matchPart(nameExt, patExt);
}

std::vector<DirEntry> searchDirectory(std::string_view pattern, SearchKind kind) {
  size_t sep = pattern.find_last_of("\\/:");
  // The separator stays with the directory: "C:\D\*.DWG" gives "C:\D\" and "*.DWG".
  std::string_view dirPart = sep == std::string_view::npos ? std::string_view{} : pattern.substr(0, sep + 1);
  std::string_view namePattern = sep == std::string_view::npos ? pattern : pattern.substr(sep + 1);

  std::string posixDir = toPosixPath(dirPart);
  std::optional<std::vector<std::string>> names = directoryNames(posixDir);
  if (!names) return {};

  // Upper-case name -> the real name it resolves to: the exact upper-case
  // name when present, otherwise the first in byte order.
  std::map<std::string, std::string> chosen;
  for (const std::string& name : *names) {
    if (name.empty() || name.front() == '.' || name.find('\\') != std::string::npos) continue;
    std::string upper = toUpperAscii(name);
    auto it = chosen.find(upper);
    if (it == chosen.end()) {
      chosen.emplace(upper, name);
    } else if (it->second != upper && (name == upper || name < it->second)) {
      // The result does not depend on the order of the listing: "Plan" replaces "plan", and "PLAN"
      // replaces either and is then kept.
      it->second = name;
    }
  }

  std::vector<DirEntry> entries;
  for (const auto& [upper, real] : chosen) {
    if (!matchDosPattern(upper, namePattern)) continue;
    std::string full = joinPath(posixDir, real);
    struct stat st {};
    // stat follows symbolic links, so a link counts as what it points to, and a dangling one is
    // skipped.
    if (stat(full.c_str(), &st) != 0) continue;
    bool dir = S_ISDIR(st.st_mode);
    if (kind == SearchKind::files ? !S_ISREG(st.st_mode) : !dir) continue;
    DirEntry entry;
    entry.name = upper;
    entry.size = dir ? 0 : static_cast<uint64_t>(st.st_size);
    DosDateTime stamp = toDosDateTime(st.st_mtime);
    entry.dosDate = stamp.date;
    entry.dosTime = stamp.time;
    entry.isDirectory = dir;
    entries.push_back(std::move(entry));
  }
  return entries;
}

#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <unordered_map>

namespace {
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
}  // namespace

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::optional<std::vector<std::string>> directoryNames(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d.get())) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

namespace {

// What identifies a directory's state: the directory itself and the last
// change to its entries.
struct DirStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const DirStamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

// The names of one directory, grouped by their upper-case form; each group
// in byte order.
struct DirNames {
  DirStamp stamp;
  std::unordered_map<std::string, std::set<std::string>> byUpper;
};

std::unordered_map<std::string, DirNames>& dirNames() {
  static std::unordered_map<std::string, DirNames> names;
  return names;
}

// While set, kept names are used without checking their directory's stamp
// (see DirectoryNamesTrusted).
int trustDepth = 0;

// While names are trusted: folders as spelled in internal paths (joined, not
// looked up) -> the POSIX folders they resolved to, which were read.
std::unordered_map<std::string, std::string>& trustedFolders() {
  static std::unordered_map<std::string, std::string> folders;
  return folders;
}

// `path` is `at` or lies below it.
bool atOrBelow(const std::string& path, const std::string& at) {
  return path == at ||
         (path.size() > at.size() && path.compare(0, at.size(), at) == 0 && path[at.size()] == '/');
}

// While names are trusted: POSIX paths found to be directories, not links
// (looked at, or made by this run), until the run removes or renames them.
std::set<std::string>& checkedDirectories() {
  static std::set<std::string> folders;
  return folders;
}

// While names are trusted: internal paths (components as spelled, joined,
// not looked up) found to name nothing -> the POSIX path they map to (the
// folder that holds the missing name, looked up, and the name as given).
std::unordered_map<std::string, std::string>& absentPaths() {
  static std::unordered_map<std::string, std::string> paths;
  return paths;
}

// A removed or renamed entry may be a folder remembered above, or hold one.
void forgetTrustedFoldersUnder(const std::string& posixPath) {
  std::erase_if(trustedFolders(), [&posixPath](const auto& folder) { return atOrBelow(folder.second, posixPath); });
  std::erase_if(checkedDirectories(), [&posixPath](const std::string& f) { return atOrBelow(f, posixPath); });
}

// An entry made (or renamed into place) may be a path remembered as absent,
// in any letter case.
void forgetAbsentAt(const std::string& posixPath) {
  if (absentPaths().empty()) return;
  const std::string made = toUpperAscii(posixPath);
  std::erase_if(absentPaths(), [&made](const auto& absent) { return atOrBelow(toUpperAscii(absent.second), made); });
}

}  // namespace

void forgetAbsentPaths() { absentPaths().clear(); }

namespace {

void forgetTrust() {
  trustedFolders().clear();
  checkedDirectories().clear();
  absentPaths().clear();
}

// One key per directory path: without a trailing "/" (except the root).
std::string dirKey(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

bool stampOf(const std::string& key, DirStamp& stamp) {
  struct stat st {};
  if (stat(key.empty() ? "." : key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified = st.st_mtim;
  return true;
}

// The names of a directory, read when not kept or no longer current; none
// when it cannot be read.
const DirNames* currentNames(const std::string& key) {
  auto& all = dirNames();
  if (trustDepth > 0) {
    auto kept = all.find(key);
    if (kept != all.end()) return &kept->second;
  }
  DirStamp now;
  if (!stampOf(key, now)) {
    all.erase(key);
    return nullptr;
  }
  auto it = all.find(key);
  if (it != all.end() && it->second.stamp == now) return &it->second;
  // The stamp is taken before reading: a change while reading makes the
  // names out of date at once, so they are read again next time.
  std::optional<std::vector<std::string>> names = directoryNames(key);
  if (!names) {
    all.erase(key);
    return nullptr;
  }
  DirNames fresh;
  fresh.stamp = now;
  for (std::string& name : *names) fresh.byUpper[toUpperAscii(name)].insert(std::move(name));
  return &(all[key] = std::move(fresh));
}

// The kept names of the directory holding `posixPath`, brought up to date by
// `change`; the stamp then takes the directory's state after the change.
template <typename Change>
void updateNames(const std::string& posixPath, Change change) {
  size_t slash = posixPath.find_last_of('/');
  std::string key = slash == std::string::npos ? std::string() : dirKey(posixPath.substr(0, slash + 1));
  std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
  auto it = dirNames().find(key);
  if (it == dirNames().end() || name.empty()) return;
  if (trustDepth > 0) {
    // The stamp is left as it was: once trust ends, the names are read again.
    change(it->second.byUpper, name);
    return;
  }
  DirStamp now;
  if (!stampOf(key, now)) {
    dirNames().erase(it);
    return;
  }
  change(it->second.byUpper, name);
  it->second.stamp = now;
}

}  // namespace

void noteEntryAdded(const std::string& posixPath) {
  forgetAbsentAt(posixPath);
  updateNames(posixPath,
              [](auto& byUpper, const std::string& name) { byUpper[toUpperAscii(name)].insert(name); });
}

void noteEntryRemoved(const std::string& posixPath) {
  forgetTrustedFoldersUnder(posixPath);
  updateNames(posixPath, [](auto& byUpper, const std::string& name) {
    auto group = byUpper.find(toUpperAscii(name));
    if (group == byUpper.end()) return;
    group->second.erase(name);
    if (group->second.empty()) byUpper.erase(group);
  });
}

void noteEntryRenamed(const std::string& fromPosixPath, const std::string& toPosixPath) {
  auto folderOf = [](const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : dirKey(path.substr(0, slash + 1));
  };
  forgetTrustedFoldersUnder(fromPosixPath);
  forgetTrustedFoldersUnder(toPosixPath);
  forgetAbsentAt(toPosixPath);
  const std::string to = toPosixPath.substr(toPosixPath.find_last_of('/') + 1);
  if (to.empty() || folderOf(fromPosixPath) != folderOf(toPosixPath)) {
    noteEntryRemoved(fromPosixPath);
    noteEntryAdded(toPosixPath);
    return;
  }
  // One folder: both changes, and its state taken once after them.
  updateNames(fromPosixPath, [&to](auto& byUpper, const std::string& name) {
    auto group = byUpper.find(toUpperAscii(name));
    if (group != byUpper.end()) {
      group->second.erase(name);
      if (group->second.empty()) byUpper.erase(group);
    }
    byUpper[toUpperAscii(to)].insert(to);
  });
}

void forgetDirectoryNames() {
  dirNames().clear();
  forgetTrust();
}

DirectoryNamesTrusted::DirectoryNamesTrusted() { ++trustDepth; }
DirectoryNamesTrusted::~DirectoryNamesTrusted() {
  if (--trustDepth == 0) forgetTrust();
}

bool knownDirectory(const std::string& posixPath) {
  return trustDepth > 0 && checkedDirectories().count(dirKey(posixPath)) != 0;
}

void noteDirectoryChecked(const std::string& posixPath) {
  if (trustDepth > 0) checkedDirectories().insert(dirKey(posixPath));
}

void noteDirectoryMade(const std::string& posixPath) {
  noteEntryAdded(posixPath);
  if (trustDepth == 0) return;
  noteDirectoryChecked(posixPath);
  // Empty, as far as this run knows; its stamp is none that a directory has,
  // so the names are read again once trust ends.
  dirNames()[dirKey(posixPath)] = DirNames{};
}

namespace {
// The entry of `dir` that equals `component` ignoring case (not exactly: the
// caller looked for that).
std::optional<std::string> resolveIgnoringCase(const std::string& dir, std::string_view component) {
  const DirNames* names = currentNames(dirKey(dir));
  if (!names) return std::nullopt;
  auto group = names->byUpper.find(toUpperAscii(component));
  if (group == names->byUpper.end() || group->second.empty()) return std::nullopt;
  return *group->second.begin();
}
}  // namespace

std::optional<std::string> resolveComponent(const std::string& dir, std::string_view component) {
  if (component.empty()) return std::nullopt;
  const std::string asGiven = joinPath(dir, component);
  if (knownDirectory(asGiven)) return std::string(component);
  struct stat st {};
  if (lstat(asGiven.c_str(), &st) == 0) return std::string(component);
  return resolveIgnoringCase(dir, component);
}

namespace {

// The components of a path, with a leading separator (the root) and a
// trailing one noted; empty components are dropped.
struct PathComponents {
  bool fromRoot = false;
  bool trailingSeparator = false;
  std::vector<std::string_view> names;
};

PathComponents splitComponents(std::string_view dosPath) {
  std::string_view rest = dosPath;
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  PathComponents parts;
  parts.fromRoot = !rest.empty() && isSep(rest.front());
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    if (end > pos) {
      parts.names.push_back(rest.substr(pos, end - pos));
      parts.trailingSeparator = end < rest.size();
    }
    pos = end < rest.size() ? end + 1 : end;
  }
  return parts;
}

// The first `count` components as spelled, joined by "\\" (a key of
// absentPaths).
std::string spelledKey(const PathComponents& parts, size_t count) {
  std::string key = parts.fromRoot ? "\\" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) key += '\\';
    key += parts.names[i];
  }
  return key;
}

void noteAbsent(const PathComponents& parts, size_t count, std::string posixPath) {
  for (size_t i = 0; i < count; ++i)
    if (parts.names[i] == "." || parts.names[i] == "..") return;
  absentPaths().emplace(spelledKey(parts, count), std::move(posixPath));
}

// While names are trusted: the POSIX path of a path that is, or lies below,
// one remembered as absent (the rest as given, as a lookup would take it).
std::optional<std::string> belowAbsent(const PathComponents& parts) {
  if (absentPaths().empty()) return std::nullopt;
  for (std::string_view name : parts.names)
    if (name == "." || name == "..") return std::nullopt;
  std::string key = parts.fromRoot ? "\\" : "";
  for (size_t k = 0; k < parts.names.size(); ++k) {
    if (k > 0) key += '\\';
    key += parts.names[k];
    auto absent = absentPaths().find(key);
    if (absent == absentPaths().end()) continue;
    std::string out = absent->second;
    for (size_t i = k + 1; i < parts.names.size(); ++i) out = joinPath(out, parts.names[i]);
    if (parts.trailingSeparator) out += '/';
    return out;
  }
  return std::nullopt;
}

// The POSIX path of the first `count` components, each from `resolveFrom` on
// looked up by the rules above (the ones before are taken as they are).
std::string joinComponents(const PathComponents& parts, size_t count, size_t resolveFrom) {
  std::string out = parts.fromRoot ? "/" : "";
  bool resolving = true;  // false once a component names nothing that exists
  for (size_t i = 0; i < count; ++i) {
    std::string_view comp = parts.names[i];
    std::string name(comp);
    if (i >= resolveFrom && resolving && comp != "." && comp != "..") {
      if (auto found = resolveComponent(out, comp)) {
        name = *found;
      } else {
        resolving = false;
        if (trustDepth > 0) noteAbsent(parts, i + 1, joinPath(out, name));
      }
    }
    out = joinPath(out, name);
    if (i + 1 < count || parts.trailingSeparator) out += '/';
  }
  return out;
}

bool existsAsGiven(const std::string& posixPath) {
  struct stat st {};
  return !posixPath.empty() && lstat(posixPath.c_str(), &st) == 0;
}

// While names are trusted, a path resolves from the kept names of its folder
// alone: a name kept ignoring case is taken as kept (an exact one first), and
// any other name is taken as given, which is right whether or not it exists
// as spelled. The folder itself is looked up once and remembered (see
// trustedFolders). Nullopt when the folder cannot be read (it may not exist
// yet): the caller looks the path up as usual.
std::optional<std::string> fromTrustedNames(const PathComponents& parts) {
  const size_t n = parts.names.size();
  for (std::string_view name : parts.names)
    if (name == "." || name == "..") return std::nullopt;
  PathComponents folder = parts;
  folder.trailingSeparator = false;
  const std::string spelled = joinComponents(folder, n - 1, n);
  auto memo = trustedFolders().find(spelled);
  const std::string resolved = memo != trustedFolders().end() ? memo->second : joinComponents(folder, n - 1, 0);
  const DirNames* kept = currentNames(dirKey(resolved));
  if (!kept) return std::nullopt;
  if (memo == trustedFolders().end()) trustedFolders().emplace(spelled, resolved);
  const std::string_view last = parts.names.back();
  std::string name(last);
  auto group = kept->byUpper.find(toUpperAscii(last));
  if (group != kept->byUpper.end() && !group->second.empty() && !group->second.count(name))
    name = *group->second.begin();
  std::string out = joinPath(n > 1 ? resolved + "/" : resolved, name);
  if (parts.trailingSeparator) out += '/';
  return out;
}

}  // namespace

void noteMissing(std::string_view dosPath, const std::string& posixPath) {
  if (trustDepth == 0) return;
  const PathComponents parts = splitComponents(dosPath);
  if (!parts.names.empty()) noteAbsent(parts, parts.names.size(), posixPath);
}

bool knownAbsent(std::string_view dosPath) {
  if (trustDepth == 0) return false;
  const PathComponents parts = splitComponents(dosPath);
  if (parts.names.empty()) return false;
  if (belowAbsent(parts)) return true;
  for (std::string_view name : parts.names)
    if (name == "." || name == "..") return false;
  PathComponents folder = parts;
  folder.trailingSeparator = false;
  auto memo = trustedFolders().find(joinComponents(folder, parts.names.size() - 1, parts.names.size()));
  if (memo == trustedFolders().end()) return false;
  auto kept = dirNames().find(dirKey(memo->second));
  return kept != dirNames().end() && !kept->second.byUpper.count(toUpperAscii(parts.names.back()));
}

// A path that exists as spelled resolves to itself (each component then
// exists exactly, and an exact match wins), and so do the components of its
// folder when that exists: one lookup in place of one per component.
namespace {
std::unordered_map<std::string, std::string>& nameAliases() {
  static std::unordered_map<std::string, std::string> aliases;
  return aliases;
}

// An internal name as the aliases know it: in upper case, "\\" between
// components (internal names are taken without regard to case).
std::string aliasKey(std::string_view dosName) {
  std::string key = toUpperAscii(dosName);
  for (char& c : key)
    if (c == '/') c = '\\';
  return key;
}
}  // namespace

void setNameAlias(const std::string& dosName, const std::string& posixPath) {
  if (posixPath.empty()) nameAliases().erase(aliasKey(dosName));
  else nameAliases()[aliasKey(dosName)] = posixPath;
}

std::string toPosixPath(std::string_view dosPath) {
  if (!nameAliases().empty())
    if (auto alias = nameAliases().find(aliasKey(dosPath)); alias != nameAliases().end()) return alias->second;
  const PathComponents parts = splitComponents(dosPath);
  const size_t n = parts.names.size();
  if (trustDepth > 0 && n > 0) {
    if (std::optional<std::string> absent = belowAbsent(parts)) return *absent;
    if (std::optional<std::string> kept = fromTrustedNames(parts)) return *kept;
  }
  if (n < 2) return joinComponents(parts, n, 0);
  PathComponents folder = parts;
  folder.trailingSeparator = false;
  std::string folderPath = joinComponents(folder, n - 1, n);
  // A folder spelled otherwise than on disk ("OUT" for "out") fails both
  // shortcuts; once seen, its paths go straight to the lookups.
  static std::string folderNotAsSpelled;
  if (folderPath == folderNotAsSpelled) return joinComponents(parts, n, 0);
  std::string literal = joinComponents(parts, n, n);
  if (existsAsGiven(literal)) return literal;
  if (!existsAsGiven(folderPath)) {
    folderNotAsSpelled = folderPath;
    return joinComponents(parts, n, 0);
  }
  folderNotAsSpelled.clear();
  // The last component does not exist as spelled (looked up just now).
  std::string_view last = parts.names.back();
  std::string name(last);
  if (last != "." && last != "..") {
    if (auto found = resolveIgnoringCase(folderPath + "/", last)) name = *found;
  }
  std::string out = joinPath(folderPath + "/", name);
  if (parts.trailingSeparator) out += '/';
  return out;
}

#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace {
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
}  // namespace

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

std::optional<std::string> resolveComponent(const std::string& dir, std::string_view component) {
  if (component.empty()) return std::nullopt;
  struct stat st {};
  if (lstat(joinPath(dir, component).c_str(), &st) == 0) return std::string(component);
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = readdir(d.get())) {
    std::string_view name(e->d_name);
    if (!equalIgnoringCase(name, component)) continue;
    if (!best || name < *best) best = std::string(name);
  }
  return best;
}

std::string toPosixPath(std::string_view dosPath) {
  std::string_view rest = dosPath;
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  std::string out;
  if (!rest.empty() && isSep(rest.front())) out = "/";
  bool resolving = true;  // false once a component names nothing that exists
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !isSep(rest[end])) ++end;
    std::string_view comp = rest.substr(pos, end - pos);
    bool more = end < rest.size();
    pos = more ? end + 1 : end;
    if (comp.empty()) continue;
    std::string name(comp);
    if (resolving && comp != "." && comp != "..") {
      if (auto found = resolveComponent(out, comp)) {
        name = *found;
      } else {
        resolving = false;
      }
    }
    out = joinPath(out, name);
    if (more) out += '/';
  }
  return out;
}

/*
 * Turns the font file name of a text style into a parsed shape file and remembers the outcome.
 * find looks in loaded_ first, then walks the paths from candidates, and the first one that exists
 * is read whole and parsed. Names are folded to upper case, so spellings that differ only in case
 * share one entry.
 */
#include "picture/shape_fonts.h"

#include <cstdio>
#include <vector>

#include "base/utils.h"
#include "platform/dos_path.h"
#include "platform/file_ops.h"

namespace picture {
namespace {

// Larger files are not shape files of the kind drawn here.
constexpr uint64_t kLargestShapeFile = 16u << 20;

bool readWhole(const std::string& path, std::vector<uint8_t>& out) {
  std::optional<uint64_t> size = fileSize(path);
  if (!size || *size > kLargestShapeFile) return false;
  FileHandle file = openFileHandle(path, "rb");
  if (!file) return false;
  out.resize(static_cast<size_t>(*size));
  return std::fread(out.data(), 1, out.size(), file.get()) == out.size();
}

bool absolute(const std::string& name) {
  return (!name.empty() && (name[0] == '\\' || name[0] == '/')) || (name.size() > 2 && name[1] == ':' &&
                                                                   (name[2] == '\\' || name[2] == '/'));
}

}  // namespace

// With folder "C:\D\" and "fonts\txt" the order is FONTS\TXT.SHX, C:\D\FONTS\TXT.SHX,
// C:\D\TXT.SHX, TXT.SHX.
std::vector<std::string> ShapeFonts::candidates(const std::string& fontFile) const {
  std::vector<std::string> out;
  if (fontFile.empty()) return out;
  PathParts parts = splitPath(fontFile);
  std::string named = toUpperAscii(fontFile);
  if (!parts.ext) named += ".SHX";
  out.push_back(named);
  if (!folder_.empty() && !absolute(named)) out.push_back(folder_ + named);
  if (parts.base && !parts.base->empty()) {
    std::string bare = toUpperAscii(*parts.base) + ".SHX";
    if (!folder_.empty()) out.push_back(folder_ + bare);
    out.push_back(bare);
  }
  return out;
}

const ShapeFile* ShapeFonts::find(const std::string& fontFile) {
  const std::string key = toUpperAscii(fontFile);
  auto it = loaded_.find(key);
  if (it != loaded_.end()) return it->second.get();
  std::unique_ptr<ShapeFile> file;
  for (const std::string& path : candidates(fontFile)) {
    if (!fileExists(path)) continue;
    std::vector<uint8_t> bytes;
    auto parsed = std::make_unique<ShapeFile>();
    if (readWhole(path, bytes) && parseShapeFile(bytes, *parsed)) file = std::move(parsed);
    // The first existing file settles the search, even when it cannot be read or parsed.
    break;
  }
  // A failure is stored as null, so the same name is not searched again. Entries are not erased,
  // so the pointer stays valid as long as this object.
  return loaded_.emplace(key, std::move(file)).first->second.get();
}

}  // namespace picture

/*
 * Reads the names in SHX shape files and uses them to translate between a shape's name and its
 * number. readShapeFile locates and parses a file into item pairs, and shapeEntries flattens these
 * for both searches. findShapeByName goes from name to number and leaves its result in the shared
 * kit entity, while recoverShapeName goes from "FONT*NUMBER" back to the name. The file is read
 * again on each lookup.
 */
#include "output/shapes.h"

#include <cctype>
#include <cstdio>

#include "access/drawing_tables.h"
#include "dwgkit/kit.h"
#include "library/lib_format.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "base/utils.h"

namespace {

constexpr int shapeFileMark = 26;   // ends the text header
constexpr int longestShapeName = 31;
constexpr uint8_t styleIsShapeFile = 0x01;

// The file to read for a font file name, or empty when there is none.
std::string locateShapeFile(const std::string& name) {
  PathParts parts = splitPath(name);
  std::string path = toUpperAscii(name);
  if (!parts.ext) path += ".SHX";
  if (fileExists(path)) return path;
  if (!parts.base || parts.base->empty()) return {};
  // The second try drops the directory: "fonts\sym" is looked for as FONTS\SYM.SHX and then as
  // SYM.SHX.
  path = toUpperAscii(*parts.base) + ".SHX";
  if (fileExists(path)) return path;
  return {};
}

// Reads the index and the names into `list`; false for a malformed file.
bool readShapes(std::FILE* f, ShapeList& list) {
  int c;
  do {
    c = std::fgetc(f);
    if (c == EOF) return false;
  } while (c != shapeFileMark);

  uint16_t first = 0, last = 0, count = 0;
  if (!readU16(f, first) || !readU16(f, last) || !readU16(f, count)) return false;
  for (int v : {first, last, count}) {
    if (v < 1 || v > 255) return false;
  }

  // Index items are appended in pairs, number and length first, then an empty name item. These
  // pointers let the second pass fill in the names.
  std::vector<Item*> names;
  for (int i = 0; i < count; ++i) {
    uint16_t number = 0, length = 0;
    if (!readU16(f, number) || !readU16(f, length)) return false;
    Item* entry = list.append(newItem(-1));
    entry->value.name.seq = number;
    entry->value.name.state = length;
    names.push_back(list.append(newItem(2)));
  }

  // The definitions follow the index directly, each starting with its zero-terminated name. With
  // the index ending at 40 and lengths 12 and 20, names are read at 40 and 52.
  long position = std::ftell(f);
  if (position < 0) return false;
  const Item* entry = list.head();
  for (Item* nameItem : names) {
    position += entry->value.name.state;
    std::string text;
    for (;;) {
      c = std::fgetc(f);
      if (c == EOF) return false;
      if (c == 0) break;
      text.push_back(static_cast<char>(c));
      // A name of 32 characters without a terminator marks the file as malformed and bounds the
      // read.
      if (static_cast<int>(text.size()) > longestShapeName) return false;
    }
    nameItem->text = std::move(text);
    if (std::fseek(f, position, SEEK_SET) != 0) return false;
    // The item after a name is the next shape's index item; after the last name it is null, but
    // the loop ends before using it.
    entry = nameItem->next;
  }
  return true;
}

}  // namespace

ShapeList readShapeFile(const std::string& name) {
  std::string path = locateShapeFile(name);
  if (path.empty()) return {};
  ShapeList list;
  FileHandle file = openFileHandle(path, "rb");
  if (!file || !readShapes(file.get(), list)) {
    conPrintf("\rCannot read SHAPE file %s.\n", name.c_str());
    return {};
  }
  return list;
}

std::vector<ShapeInfo> shapeEntries(const ShapeList& list) {
  std::vector<ShapeInfo> shapes;
  // Steps over two items at a time, since each shape is an index item followed by its name item.
  for (const Item* it = list.head(); it && it->next; it = it->next->next) {
    shapes.push_back({it->value.name.seq, it->value.name.state, it->next->text});
  }
  return shapes;
}

int findShapeByName(const std::string& name, bool& warningGiven) {
  KitSession& kit = drawingState.kit;
  kit.entity.style = 0;
  kit.entity.shapeNumber = 0;
  const auto& styles = kit.tables[kitStyleTable];
  for (size_t i = styles.size(); i-- > 0;) {
    const KitTableEntry& style = styles[i];
    if (style.deleted || !(style.flags & styleIsShapeFile)) continue;
    // Set before the file is tried, so a failed search leaves the last style tried in the entity.
    kit.entity.style = static_cast<int16_t>(i);
    kit.entity.shapeNumber = 1;
    ShapeList shapes = readShapeFile(style.fontFile);
    if (shapes.empty()) {
      if (!warningGiven) {
        warningGiven = true;
        conPrintf("\nWarning: SHX file %s not available.", style.fontFile.c_str());
      }
      continue;
    }
    // An empty name matches no shape, but the loop still visits the remaining styles and can warn
    // about their files.
    if (name.empty()) continue;
    for (const ShapeInfo& shape : shapeEntries(shapes)) {
      if (shape.name == name) {
        kit.entity.shapeNumber = static_cast<int16_t>(shape.number);
        return 1;
      }
    }
  }
  return 0;
}

bool splitShapeName(const std::string& name, std::string& font, int& number) {
  size_t star = name.find('*');
  if (star == std::string::npos) return false;
  font = name.substr(0, star);
  number = 0;
  for (size_t i = star + 1; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]));
       ++i) {
    number = number * 10 + (name[i] - '0');
    // Stops before the int can overflow; a value above 65535 matches no 16-bit shape number.
    if (number > 0xFFFF) break;
  }
  return true;
}

void recoverShapeName(Item* entity) {
  if (!entity || entity->code != 0 || entity->text != "SHAPE") return;
  Item* nameItem = nullptr;
  for (Item* it = entity->next; it; it = it->next) {
    if (it->code == 2) {
      nameItem = it;
      break;
    }
  }
  if (!nameItem) return;
  std::string font;
  int number = 0;
  if (!splitShapeName(nameItem->text, font, number)) return;
  // "FONT*" without anything after the star would otherwise be looked up as shape 0.
  if (nameItem->text.find('*') + 1 >= nameItem->text.size()) return;
  ShapeList shapes = readShapeFile(font);
  for (const ShapeInfo& shape : shapeEntries(shapes)) {
    if (shape.number == number) {
      nameItem->text = shape.name;
      return;
    }
  }
}


/*
 * Reads a drawing's header and tables through the kit into the one global drawingState, and
 * answers lookups by name or index from those copies. Both load calls go through
 * loadOpenedDrawing, which closes the previous drawing, opens the next and hands over to
 * loadHeaderAndTables; a failure there runs closeDrawing, so no half-loaded tables remain.
 * Positions in the arrays are the kit's own indexes, which is why deleted entries are kept and
 * name searches skip them. blockSearch also moves the kit into the block's definition, which
 * entityNext then walks.
 */
#include "access/drawing_tables.h"

#include <cstdio>

#include "access/entity_read.h"
#include "library/lib_session.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "base/utils.h"

DrawingState drawingState;

namespace {
// Constant-initialised, so that a watcher may hand itself in while the
// program's statics are being set up.
DrawingWatcher* drawingWatcher = nullptr;
}  // namespace

void watchDrawings(DrawingWatcher* watcher) { drawingWatcher = watcher; }

// Each array is one block of at most 65536 bytes.
const TableLimit tableLimits[kitTableKinds] = {
    {"BLOCK", 10, 6553, "\nToo many blocks", 0},
    {"LAYER", 44, 1489, "\nToo many layers", 0},
    {"STYLE", 200, 327, "\nToo many shapes", 0},
    {"LTYPE", 218, 300, "\nToo many ltypes", 0},
    {"VIEW", 152, 431, "\nToo many views", 0},
    {"UCS", 110, 595, "\nToo many ucs", 3},
    {"VPORT", 254, 258, "\nToo many viewports", 3},
    {"APPID", 40, 1638, "\nToo many apps", 4},
    {"DIMSTYLE", 330, 198, "\nToo many dimstyles", 4},
    {"VX", 82, 799, nullptr, 4},
};

// A count equal to the limit still fits: 1489 layers pass, 1490 print the message and give false.
Result<bool> tableFits(int kind, long count) {
  const TableLimit& t = tableLimits[kind];
  if (count <= t.mostEntries) return true;
  if (!t.message) return outOfMemoryFailure();
  conPrintf("%s", t.message);
  return false;
}

namespace {

// Reads the entries of one table; false when the kit delivers fewer than the
// header announced.
bool loadTable(int kind, int count) {
  DrawingState& d = drawingState;
  // versionCode must be set before tables are read, as it decides here that links of drawings
  // below 11 become -1. The kinds after the viewport table need no such case: tableLimits loads
  // them from kitVersion 4 on, which is versionCode 11.
  bool oldLinks = d.versionCode < 11 && kind <= kitVportTable;
  for (int i = 0; i < count; ++i) {
    if (!kitReadTableEntry(drawingState.kit, kind, i == 0)) return false;
    // Each entry arrives in this same kit record, so what is needed must be copied out before the
    // next read.
    const KitTableEntry& e = drawingState.kit.tableEntry;
    if (kind == kitBlockTable) {
      BlockEntry b;
      b.flags = e.flags;
      b.name = blockEntryName(e.name, i);
      b.kitByte = e.blockFlags2;
      b.deleted = e.deleted ? 1 : 0;
      b.link = oldLinks ? -1 : e.link;
      // Deleted blocks are stored too; leaving one out would shift the later indexes, which
      // kitSeekBlock is given.
      d.blocks.push_back(std::move(b));
    } else {
      d.tables[kind].push_back(e);
      if (oldLinks) d.tables[kind].back().link = -1;
    }
  }
  return true;
}

// A table that was not loaded is an empty vector, so any index into it gives an empty name.
std::string nameAt(int kind, int index) {
  const auto& t = drawingState.tables[kind];
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return {};
  return t[index].name;
}

// Compares names exactly, case included, and returns the position in the full array, deleted
// entries counted. Of two live entries with one name the first wins; -1 means none.
template <class Entry>
int findLive(const std::vector<Entry>& entries, const std::string& name) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].deleted && entries[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The entries of the other tables, in the group codes of a DXF table entry.
void viewItems(ItemBuilder& b, const KitTableEntry& e) {
  b.i16(70, e.flags);
  b.real(40, e.viewHeight);
  b.point(10, e.viewCenter, 2);
  b.real(41, e.viewWidth);
  b.point(11, e.viewDir, 3);
  b.point(12, e.target, 3);
  b.real(42, e.lensLength);
  b.real(43, e.frontZ);
  b.real(44, e.backZ);
  b.real(50, e.twist);
  b.i16(71, e.viewMode);
}

void ucsItems(ItemBuilder& b, const KitTableEntry& e) {
  b.i16(70, e.flags);
  b.point(10, e.ucsOrigin, 3);
  b.point(11, e.ucsXDir, 3);
  b.point(12, e.ucsYDir, 3);
}

void vportItems(ItemBuilder& b, const KitTableEntry& e) {
  b.i16(70, e.flags);
  b.point(10, e.vpLowerLeft, 2);
  b.point(11, e.vpUpperRight, 2);
  b.point(12, e.vpCenter, 2);
  b.point(13, e.vpSnapBase, 2);
  b.point(14, e.vpSnapUnit, 2);
  b.point(15, e.vpGridUnit, 2);
  b.point(16, e.viewDir, 3);
  b.point(17, e.target, 3);
  b.real(40, e.vpViewSize);
  b.real(41, e.vpAspect);
  b.real(42, e.lensLength);
  b.real(43, e.frontZ);
  b.real(44, e.backZ);
  b.real(50, e.vpSnapAngle);
  b.real(51, e.twist);
  b.i16(71, e.viewMode);
  b.i16(72, e.vpCircleZoom);
  b.i16(73, e.vpFastZoom);
  b.i16(74, e.vpUcsIcon);
  b.i16(75, e.vpSnapMode);
  b.i16(76, e.vpGridMode);
  b.i16(77, e.vpSnapStyle);
  b.i16(78, e.vpSnapIsoPair);
}

// Group codes are counted up from array positions, so the order within each array is the mapping:
// dimscale is 40 and dimtm 48, dimtxt 140 and dimgap 147, dimtol 71 and dimzin 78, dimalt 170 and
// dimclrt 178.
void dimstyleItems(ItemBuilder& b, const KitTableEntry& e) {
  const KitTableEntry::Dim& m = e.dim;
  b.i16(70, e.flags);
  b.text(3, m.dimpost);
  b.text(4, m.dimapost);
  b.text(5, m.dimblk);
  b.text(6, m.dimblk1);
  b.text(7, m.dimblk2);
  const double reals[] = {m.dimscale, m.dimasz, m.dimexo, m.dimdli, m.dimexe, m.dimrnd,
                          m.dimdle,   m.dimtp,  m.dimtm};
  for (int k = 0; k < 9; ++k) b.real(40 + k, reals[k]);
  const double reals2[] = {m.dimtxt, m.dimcen, m.dimtsz, m.dimaltf,
                           m.dimlfac, m.dimtvp, m.dimtfac, m.dimgap};
  for (int k = 0; k < 8; ++k) b.real(140 + k, reals2[k]);
  const uint8_t flags[] = {m.dimtol, m.dimlim, m.dimtih, m.dimtoh, m.dimse1, m.dimse2, m.dimtad,
                           m.dimzin};
  for (int k = 0; k < 8; ++k) b.i16(71 + k, flags[k]);
  const int flags2[] = {m.dimalt,  m.dimaltd, m.dimtofl, m.dimsah, m.dimtix,
                        m.dimsoxd, m.dimclrd, m.dimclre, m.dimclrt};
  for (int k = 0; k < 9; ++k) b.i16(170 + k, flags2[k]);
}

Result<ItemList> blockDefinition(int index) {
  const BlockEntry& b = drawingState.blocks[index];
  const Status unreadable = Status::error("\nERROR: reading block definition " + b.name + ".");
  if (!kitSeekBlock(drawingState.kit, index)) return unreadable;
  // Set before entityNext, whose restart would otherwise rewind the kit's entities and undo the
  // seek.
  drawingState.insideBlock = true;
  EntityName n;
  Result<EntityStep> step = entityNext(nullptr, &n);
  if (step.failed()) return step.status();
  ItemList list;
  if (step.value() == EntityStep::entity) {
    Result<ItemList> read = entityGet(&n, drawingState.options.xdataApps.head());
    if (read.failed()) return read.status();
    list = read.take();
  }
  if (!list || list.head()->text != "BLOCK") return unreadable;
  // Drops any error text left by reading the BLOCK, so that the end of the coming walk is not
  // reported as unreadable.
  beginEntityWalk();
  return list;
}

}  // namespace

std::string blockEntryName(const std::string& kitName, int index) {
  if (kitName.empty() || kitName[0] != '*') return kitName;
  return kitName + std::to_string(index);
}

std::string layerName(int index) { return nameAt(kitLayerTable, index); }
std::string ltypeName(int index) { return nameAt(kitLinetypeTable, index); }
std::string styleName(int index) { return nameAt(kitStyleTable, index); }
std::string appName(int index) { return nameAt(kitAppidTable, index); }
std::string dimstyleName(int index) { return nameAt(kitDimstyleTable, index); }
std::string ucsName(int index) { return nameAt(kitUcsTable, index); }

namespace {
Result<bool> loadHeaderAndTables();

// loadDrawing with the kit's open step given: `open` opens the drawing in the
// kit, `shown` names it in the message when that fails.
template <class Open>
Result<bool> loadOpenedDrawing(const std::string& shown, AccessOptions options, Open open) {
  DrawingState& d = drawingState;
  if (d.open) closeDrawing();
  // Taken over after the old drawing is closed and before the new one is read, as the options
  // belong to the drawing in hand.
  d.options = std::move(options);
  if (!d.kitStarted) {
    kitInit(drawingState.kit);
    d.kitStarted = true;
  }
  if (drawingWatcher) drawingWatcher->drawingLoading();
  if (!open()) return Status::failure(kExitWarning, "\nError opening file " + shown);
  // Set before the tables are read, because closeDrawing closes the kit's file only when this is
  // true, and a failed load depends on that.
  d.open = true;
  return loadHeaderAndTables();
}
}  // namespace

Result<bool> loadDrawing(const std::string& path, AccessOptions options) {
  return loadOpenedDrawing(path, std::move(options), [&path] { return kitOpenDwg(drawingState.kit, path); });
}

Result<bool> loadDrawingBytes(std::vector<uint8_t> bytes, const std::string& shownName, AccessOptions options) {
  // The bytes move into the kit when the lambda runs, which is after the previous drawing has been
  // closed.
  return loadOpenedDrawing(shownName, std::move(options),
                           [&bytes] { return kitOpenDwgMemory(drawingState.kit, std::move(bytes)); });
}

namespace {
Result<bool> loadHeaderAndTables() {
  KitSession& kit = drawingState.kit;
  DrawingState& d = drawingState;
  if (!kitReadHeader(kit) || kit.header.kitVersion < 0 || kit.header.kitVersion >= kitVersionCount) {
    closeDrawing();
    return false;
  }
  // kitVersion 3 becomes 10 and 4 becomes 11, the numbers that readWhen compares with for release
  // 10 and 11.
  d.versionCode = kit.header.kitVersion + 7;
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    if (kit.header.kitVersion < tableLimits[kind].fromKitVersion) continue;
    int count = kit.header.tables[kind].count;
    // An empty table keeps loaded false, so tableSearch answers it like a table the drawing does
    // not have.
    if (count <= 0) continue;
    Result<bool> fits = tableFits(kind, count);
    // The order matters: value() is asked only of a result that did not fail, and entries are read
    // only once the count is known to fit.
    if (fits.failed() || !fits.value() || !loadTable(kind, count)) {
      closeDrawing();
      if (fits.failed()) return fits.status();
      return false;
    }
    d.loaded[kind] = true;
  }
  // The tag keeps the anonymous blocks of drawings that share one library
  // apart. The library's length when it was opened for this drawing differs
  // for every drawing added to it (the file only grows), where the time in
  // seconds is the same for all drawings added within one second.
  unsigned long tagValue = static_cast<unsigned long>(static_cast<long long>(currentTime()) % 65535);
  // A library that was 4096 bytes long when opened gives the tag "1000".
  if (libSession.libraryFile() && libSession.mode == kModeAdding) tagValue = libSession.lengthAtOpen;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%lx", tagValue);
  d.tag = tag;
  return true;
}
}  // namespace

Result<ItemList> blockSearch(const std::string& name) {
  // Anonymous blocks are found under their in-memory name, such as "*U5"; a plain "*U" does not
  // match them.
  int i = findLive(drawingState.blocks, name);
  if (i < 0) return ItemList();
  return blockDefinition(i);
}

ItemList tableSearch(const std::string& table, const std::string& name) {
  const DrawingState& d = drawingState;
  int kind = -1;
  // The range leaves out both ends of tableLimits, so "BLOCK" and "VX" find nothing here.
  for (int k = kitLayerTable; k < kitVxTable; ++k) {
    if (table == tableLimits[k].name) kind = k;
  }
  if (kind < 0 || !d.loaded[kind]) return ItemList();
  int i = findLive(d.tables[kind], name);
  if (i < 0) return ItemList();
  const KitTableEntry& e = d.tables[kind][i];
  ItemBuilder b;
  b.text(0, table);
  b.text(2, e.name);
  switch (kind) {
    case kitAppidTable:
      // A fixed 64, whatever flags the entry itself has.
      b.i16(70, 64);
      break;
    case kitLayerTable:
      b.i16(70, e.flags);
      b.i16(62, e.color);
      b.text(6, ltypeName(e.linetype));
      break;
    case kitLinetypeTable: {
      b.i16(70, e.flags);
      b.text(3, e.description);
      b.i16(72, e.alignment);
      b.i16(73, e.dashCount);
      b.real(40, e.patternLength);
      // Limited by both the announced count and the lengths held: a count of 12 with 4 lengths
      // emits 4 dashes, while group 73 still says 12.
      int n = e.dashCount < e.dashes.size() ? e.dashCount : static_cast<int>(e.dashes.size());
      for (int k = 0; k < n; ++k) b.real(49, e.dashes[k]);
      break;
    }
    case kitViewTable:
      viewItems(b, e);
      break;
    case kitUcsTable:
      ucsItems(b, e);
      break;
    case kitVportTable:
      vportItems(b, e);
      break;
    case kitDimstyleTable:
      dimstyleItems(b, e);
      break;
    case kitStyleTable:
      b.i16(70, e.flags);
      b.real(40, e.height);
      b.real(41, e.widthFactor);
      b.real(50, e.oblique);
      b.i16(71, e.generation);
      b.real(42, e.lastHeight);
      b.text(3, e.fontFile);
      b.text(4, e.bigFontFile);
      break;
  }
  return b.take();
}

// Also cleans up after a load that failed halfway, and may be called with nothing open, since the
// kit calls are guarded by their flags. The options, the tag and kitStarted survive.
void closeDrawing() {
  DrawingState& d = drawingState;
  d.blocks.clear();
  d.blocks.shrink_to_fit();
  for (int k = 0; k < kitTableKinds; ++k) {
    d.tables[k].clear();
    d.tables[k].shrink_to_fit();
    d.loaded[k] = false;
  }
  resetEntityReading();
  // The block is left before the file is closed, while the kit still has the drawing open.
  if (d.insideBlock) kitEndBlock(drawingState.kit);
  d.insideBlock = false;
  if (d.open) kitCloseDwg(drawingState.kit);
  d.open = false;
  d.versionCode = 0;
  // Told last, when the tables are already empty and open is false.
  if (drawingWatcher) drawingWatcher->drawingClosed();
}

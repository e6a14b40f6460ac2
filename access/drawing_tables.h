// The drawing in hand: loading its header and tables through the DWG kit,
// looking table entries up by name, and closing it again.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "access/access_options.h"
#include "base/item.h"
#include "base/status.h"
#include "dwgkit/kit.h"

// A block entry as kept in memory.
struct BlockEntry {
  uint8_t flags = 0;
  std::string name;  // anonymous blocks ("*...") with their index appended
  uint8_t kitByte = 0;
  uint8_t deleted = 0;
  int16_t link = -1;
};

struct TableLimit {
  const char* name;     // table name for tableSearch
  int bytesPerEntry;    // size of one entry of the in-memory array
  int mostEntries;      // 65536 / bytesPerEntry
  const char* message;  // printed when exceeded (null: memory exhaustion)
  int fromKitVersion;   // loaded when kitVersion >= this
};

// Per table kind (KitTableKind), in load order.
extern const TableLimit tableLimits[kitTableKinds];

struct DrawingState {
  bool kitStarted = false;  // kitInit called (once per run)
  bool open = false;
  int versionCode = 0;  // kitVersion + 7
  std::vector<BlockEntry> blocks;
  // Every other table, its entries copied whole from the kit.
  // (The block slot stays empty: blocks are kept in `blocks`.)
  std::vector<KitTableEntry> tables[kitTableKinds];
  bool loaded[kitTableKinds] = {};  // the table has an array
  // Lower-case hex of the library's length when it was opened for adding
  // this drawing; without a library being added to, of the time in seconds
  // mod 65535.
  std::string tag;
  // Entity reading is positioned inside a block definition.
  bool insideBlock = false;
  // The options the drawing in hand was loaded with (kept past closeDrawing).
  AccessOptions options;
  // The kit's records of the drawing in hand (read, or built for writing).
  KitSession kit;
};

extern DrawingState drawingState;

// True when `count` entries fit the table's array; otherwise prints the
// table's message and returns false. A table without a message of its own
// (the viewport entity headers) that does not fit is an out-of-memory failure.
[[nodiscard]] Result<bool> tableFits(int kind, long count);

// The in-memory name of block entry `index`: an anonymous block ("*...")
// gets its index appended ("*U" at 5 becomes "*U5").
std::string blockEntryName(const std::string& kitName, int index);

// Opens the drawing and loads its header and tables: true when loaded, false
// for a file that holds no drawing the kit reads (or a table too large for
// its array, its message printed). A file the kit cannot open is a failure
// ("\nError opening file %s", status 1); so is a viewport entity header
// table too large for its array (out of memory, status 255). The drawing is
// read as `options` ask (by default: every entity, with its handles; BLOCK
// entities without extended data).
[[nodiscard]] Result<bool> loadDrawing(const std::string& path, AccessOptions options = {});
// The same for a drawing's bytes held in memory; `shownName` names it in the
// message.
[[nodiscard]] Result<bool> loadDrawingBytes(std::vector<uint8_t> bytes, const std::string& shownName,
                                            AccessOptions options = {});
// Whether a load left a drawing in hand.
inline bool drawingLoaded(const Result<bool>& load) { return load.isOk() && load.value(); }

// The first live entry of the table with that name, as an item list headed
// by the table name ("APPID", "LAYER", "LTYPE", "STYLE", "VIEW", "UCS",
// "VPORT", "DIMSTYLE"). Empty when not found (block definitions are found
// by blockSearch).
ItemList tableSearch(const std::string& table, const std::string& name);

// The BLOCK entity of the first live block with that name (its extended data
// for the applications of drawingState.options), with entity
// reading positioned in its definition (entityNext from the BLOCK's own name,
// group -2, walks it); empty when there is none. A definition the kit cannot
// read is a failure ("\nERROR: reading block definition NAME.", status 255),
// as are the failures of entityNext and entityGet.
[[nodiscard]] Result<ItemList> blockSearch(const std::string& name);

// Frees the tables and closes the kit's file.
void closeDrawing();

// What a layer above keeps about the drawing in hand (the output side's
// entity-section flag, name caches and held-back viewports) is forgotten when
// another drawing is loaded or the drawing is closed: that layer implements
// this and hands itself to watchDrawings once (the last one handed in is
// told; null tells none).
class DrawingWatcher {
 public:
  virtual ~DrawingWatcher() = default;
  // Before the kit opens the next drawing.
  virtual void drawingLoading() = 0;
  // When the drawing in hand has been closed.
  virtual void drawingClosed() = 0;
};
void watchDrawings(DrawingWatcher* watcher);

// Table entry names by index (empty when the index is out of range).
std::string layerName(int index);
std::string ltypeName(int index);
std::string styleName(int index);
std::string appName(int index);
std::string dimstyleName(int index);
std::string ucsName(int index);

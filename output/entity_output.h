// Entity output: one entity item list written to the output drawing, as a
// DWG entity through the kit (or, in DXF mode, by the DXF item writer), and
// the name-to-index lookups that DWG output needs.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "base/item.h"
#include "base/run_settings.h"
#include "base/status.h"
#include "dwgkit/dwg_write.h"

// What the run asks of the output (from its settings).
struct OutputOptions {
  int dxfDigits = 0;           // DXF output with this many decimals; 0: DWG
  bool keepPaperspace = true;  // paper space and its viewports are kept
  bool removeHandles = false;
  bool removeXdata = false;
};
OutputOptions outputOptionsOf(const RunSettings& settings);

// A polyface mesh held back in release-10 output until its faces can be
// written as 3DFACEs (see the polyface mesh notes in entity_output.cpp).
struct PolyfaceRun {
  bool open = false;
  ItemList common;                       // the POLYLINE's 8, 6, 62, 67 and 39
  std::vector<std::array<double, 3>> vertices;
  std::vector<ItemList> faces;           // the face VERTEX lists as given
};

// The state of the output of a run, owned by the caller and handed to every
// operation of output/: it lives from one drawing to the next (the lookup
// caches and the release are kept until a drawing or its tables replace
// them), and OutputDrawingWatch resets the parts that belong to one drawing.
struct OutputState {
  OutputOptions options;
  int versionCode = 12;        // 7..12 of the output
  int pointDimension = 3;      // coordinates per point in DXF output
  std::FILE* dxfFile = nullptr;
  uint16_t entitiesBegun = 0;  // the DWG entity section has been opened
  uint16_t viewportCounter = 0;
  // Layer index, colour and linetype index of the last POLYLINE or BLOCK.
  int16_t rememberedLayer = 0;
  int16_t rememberedColor = 0;
  int16_t rememberedLinetype = 0;
  // Default start and end width of the last POLYLINE: what a VERTEX without
  // widths of its own reads back as.
  double polylineStartWidth = 0;
  double polylineEndWidth = 0;
  // Lookup caches: last name found and its index (-1: empty).
  std::string cachedLayerName;
  int cachedLayer = -1;
  std::string cachedLinetypeName;
  int cachedLinetype = -1;
  std::string cachedBlockName;
  int cachedBlock = -1;
  // DWG output: the block table entry of each of the member's block records
  // (record k at blockSlots[k]); empty while no drawing is being written,
  // when record k is entry k.
  std::vector<int> blockSlots;
  // The VIEWPORT entity lists held back while a drawing is read or decoded;
  // emptied when the drawing is closed, and by writeDwg and writePrototype
  // once written, so that no list outlives its drawing.
  std::vector<ItemList> viewports;
  PolyfaceRun polyface;
  // An unavailable shape file has been named ("\nWarning: SHX file %s not
  // available.", once per run).
  bool shapeWarningGiven = false;
  // The DWG file being written.
  KitWriterState dwg;
};

// Resets the parts of an output state that belong to the drawing in hand:
// loading a drawing closes the entity section and empties the name caches,
// closing it drops the held-back viewports. Watches from construction to
// destruction (the last watcher made is the one told).
class OutputDrawingWatch final : public DrawingWatcher {
 public:
  explicit OutputDrawingWatch(OutputState& state);
  ~OutputDrawingWatch() override;
  OutputDrawingWatch(const OutputDrawingWatch&) = delete;
  OutputDrawingWatch& operator=(const OutputDrawingWatch&) = delete;
  void drawingLoading() override;
  void drawingClosed() override;

 private:
  OutputState& state_;
};

// The remembered POLYLINE/BLOCK values before the first of them: layer 0,
// colour and linetype BYLAYER (set whenever the entity section is opened).
void resetRememberedValues(OutputState& out);

// Empties the lookup caches (whenever the tables of the kit tables are replaced).
void clearLookupCaches(OutputState& out);

// Writes one entity. An entity type it cannot write is a failure (status
// -2: "\nUnrecognized entity: %s.  Use -f.\n", or "Unrecognized entity %d"
// for a type without a layout).
[[nodiscard]] Status writeEntity(OutputState& out, const ItemList& entity);
[[nodiscard]] Status writeEntity(OutputState& out, const Item* entity);
// Ends a run of entities (the drawing's, or one block's): writes what
// writeEntity still holds back (the faces of a polyface mesh in release-10
// output whose SEQEND never came).
void endEntityRun(OutputState& out);

// Name lookups over the live entries of the kit tables (deleted ones skipped,
// exact comparison, first match).
// Linetypes, layers and blocks go through the state's caches.
int lookupLinetype(OutputState& out, const std::string& name);
int lookupLayer(OutputState& out, const std::string& name);
int lookupStyle(const std::string& name, bool byFontFile);
int lookupDimStyle(const std::string& name);  // -1: not found
int lookupBlock(OutputState& out, const std::string& name);  // -1: not found
int lookupAppId(const std::string& name);
int lookupUcs(const std::string& name);       // -1: not found

// Adds an application id to the table unless "ACAD" or already there (deleted
// entries included).
void registerAppId(const std::string& name);

// Hexadecimal handle text to 8 bytes (most significant first, right-aligned);
// returns the number of significant bytes, (length + 1) / 2.
int handleFromText(const std::string& text, uint8_t bytes[8]);

// An angle near a full turn (6.28318 < a < 6.28319) that a single-precision
// real can hold becomes 2 pi; doubles are kept as they are.
double snapFullTurn(double angle);

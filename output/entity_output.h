// Entity output: one entity item list written to the output drawing, as a
// DWG entity through the kit (or, in DXF mode, by the DXF item writer), and
// the name-to-index lookups that DWG output needs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/item.h"
#include "base/status.h"

struct OutputState {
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
};

extern OutputState outputState;

// The remembered POLYLINE/BLOCK values before the first of them: layer 0,
// colour and linetype BYLAYER (set whenever the entity section is opened).
void resetRememberedValues();

// Empties the lookup caches (whenever the tables of kitTables are replaced).
void clearLookupCaches();

// Writes one entity. An entity type it cannot write is a failure (status
// -2: "\nUnrecognized entity: %s.  Use -f.\n", or "Unrecognized entity %d"
// for a type without a layout).
[[nodiscard]] Status writeEntity(const ItemList& entity);
[[nodiscard]] Status writeEntity(const Item* entity);
// Ends a run of entities (the drawing's, or one block's): writes what
// writeEntity still holds back (the faces of a polyface mesh in release-10
// output whose SEQEND never came).
void endEntityRun();

// Name lookups over the live entries of kitTables (deleted ones skipped,
// exact comparison, first match).
int lookupLinetype(const std::string& name);
int lookupLayer(const std::string& name);
int lookupStyle(const std::string& name, bool byFontFile);
int lookupDimStyle(const std::string& name);  // -1: not found
int lookupBlock(const std::string& name);     // -1: not found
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

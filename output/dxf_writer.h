// The DXF writer: a drawing member rebuilt as a DXF text file. The header
// variables come from the system-variable table, the tables from the kit tables,
// the blocks and entities from a DrawingSource (the drawing decoder), each
// entity written by writeEntity in DXF mode. Every line ends with CR LF.
#pragma once
#include <cstdio>
#include <string>

#include "base/item.h"
#include "base/status.h"
#include "output/dxf_items.h"
#include "output/entity_output.h"

class DrawingSource;

// Number of reserved APPID slots in a drawing without a prototype, and the
// bytes of one slot.
constexpr int dxfAppidSlots = 15;
constexpr int dxfAppidSlotBytes = 64;

// Writes the drawing as a DXF file of the release the kit header names, with
// out.options.dxfDigits decimals. `haveProto`: the member came with a stored
// prototype drawing, open for reading. A file that cannot be opened
// ("\nCannot open %s.") or written completely ("\nCannot write to temporary
// file %s."), an entity writeEntity refuses and a read the source fails
// (source.failure()) are failures (status 255 for the first two).
[[nodiscard]] Status writeDxf(OutputState& out, const std::string& path, bool haveProto, DrawingSource& source);

// The pieces of the layout, in file order.
void writeDxfHeader(std::FILE* out, int versionCode, int digits);
// Writes the tables; returns the stream position of the first reserved APPID
// slot, or -1 when none were reserved.
long writeDxfTables(std::FILE* out, int versionCode, int digits, bool haveProto);
// Fills the reserved slots with the live application ids, in table order,
// at most dxfAppidSlots of them.
void fillAppidSlots(std::FILE* out, long firstSlot);

// The writer's tables: one fixed-size record per entry (flag byte, name,
// link word from "AC1009", the kind's fields, CRC from "AC1009"), VX entries
// pointing at their VIEWPORT entities.
#include <algorithm>
#include <cstring>

#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/dwg_write_state.h"

namespace {

constexpr int nameSize = 32;

// Writes the stored fields of an entry in the order kitVisitEntry walks them.
struct EntryWriter {
  // Nothing here checks bounds, so the buffer must already hold at least the release's layout size
  // for the kind.
  std::vector<uint8_t>& out;
  size_t pos = 0;
  void u8(uint8_t& v) { out[pos++] = v; }
  void i16(int16_t& v) {
    setU16(out, pos, static_cast<uint16_t>(v));
    pos += 2;
  }
  void u32(uint32_t& v) {
    setU32(out, pos, v);
    pos += 4;
  }
  void f64(double& v) {
    std::memcpy(out.data() + pos, &v, 8);
    pos += 8;
  }
  void text(std::string& s, size_t width) {
    putFixedText(out.data() + pos, width, s);
    pos += width;
  }
  void pad(size_t n) { pos += n; }  // bytes the kit keeps raw (or zero)
  // The CRC closes the entry, after any bytes the layout does not name.
  void crc() {
    // In a 50-byte entry the CRC covers bytes 0 to 47 and lands at 48, so every field must be
    // written before this runs.
    pos = out.size() - 2;
    setU16(out, pos, kitCrc16(std::span<const uint8_t>(out.data(), pos), 0xC0C1));
    pos += 2;
  }
};

}  // namespace

// Entries read from a drawing of the output's own release may be longer than the layout; with a
// layout of 37 bytes and a stored itemSize of 40, this gives 40.
size_t kitOutputEntrySize(const KitWriterState& w, int kind) {
  const size_t layout = kitEntrySize(w.version, kind);
  const KitHeader& h = w.headerTaken ? w.header : w.kit->header;
  if (w.sourceVersion != w.version || kind < 0 || kind >= kitTableKinds) return layout;
  return std::max<size_t>(layout, h.tables[kind].itemSize);
}

std::vector<uint8_t> kitEncodeTableEntry(const KitTableEntry& entry, int kind, int v,
                                         bool keepRaw, size_t size) {
  if (!kitHasTable(v, kind)) return {};
  const size_t layout = kitEntrySize(v, kind);
  if (size == 0) size = keepRaw ? std::max(layout, entry.raw.size()) : layout;
  if (size < layout) size = layout;
  std::vector<uint8_t> out(size, 0);
  // Raw bytes are the base only when their length matches exactly; otherwise the bytes that pad()
  // skips stay zero.
  if (keepRaw && entry.raw.size() == size) out = entry.raw;
  // The visitor takes fields by non-const reference and the flags may change, so it works on a
  // copy.
  KitTableEntry e = entry;
  if (e.deleted) e.flags |= 0x80;
  EntryWriter w{out};
  kitVisitEntry(v, kind, e, w);
  return out;
}

void kitPutTableEntry(KitWriterState& w, int kind) {
  const int v = w.version;
  if (kind < 0 || kind >= kitTableKinds || !kitHasTable(v, kind)) return;
  bool keep = w.sourceVersion == v;
  std::vector<uint8_t> bytes = kitEncodeTableEntry(w.kit->tableEntry, kind, v, keep, kitOutputEntrySize(w, kind));
  w.tables[kind].insert(w.tables[kind].end(), bytes.begin(), bytes.end());
  // Keeps blockNames in step with the block entries, one name for each entry put.
  if (kind == kitBlockTable) w.blockNames.push_back(w.kit->tableEntry.name);
  ++w.counts[kind];
}

void kitPutVxEntry(KitWriterState& w, int number) {
  const int v = w.version;
  if (!kitHasTable(v, kitVxTable)) return;
  KitTableEntry e = w.kit->tableEntry;
  if (e.vxOn) e.flags |= 0x01;
  // Entry 3 without a name is written as "3", while entry 0 stays nameless.
  if (e.name.empty() && number > 0) e.name = std::to_string(number);
  bool keep = w.sourceVersion == v;
  std::vector<uint8_t> bytes = kitEncodeTableEntry(e, kitVxTable, v, keep, kitOutputEntrySize(w, kitVxTable));
  // Taken before the insert, while size() is still this entry's start: with 100 bytes already in
  // the table, the address word lies at 135.
  size_t at = w.tables[kitVxTable].size() + 1 + nameSize + 2;  // flag, name, link
  w.tables[kitVxTable].insert(w.tables[kitVxTable].end(), bytes.begin(), bytes.end());
  // The position is kept with the number and old address so the word can be patched later; 0
  // stands for no entity.
  w.vxPatches.push_back({at, number, e.vxEntity == 0xFFFFFFFF ? 0u : e.vxEntity});
  ++w.counts[kitVxTable];
}

void kitPutTables(KitWriterState& w) {
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    kitBeginTable(w, kind);
    const std::vector<KitTableEntry>& entries = w.kit->tables[kind];
    for (size_t n = 0; n < entries.size(); ++n) {
      // Both put functions read the session's tableEntry, so its earlier content is overwritten.
      w.kit->tableEntry = entries[n];
      if (kind == kitVxTable)
        kitPutVxEntry(w, static_cast<int>(n));
      else
        kitPutTableEntry(w, kind);
    }
  }
  kitEndTables(w);
}

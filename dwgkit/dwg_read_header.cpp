// Reading the file header, the header variables and the tables.
#include <algorithm>
#include <cstring>

#include "dwgkit/byte_reader.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_read_state.h"

namespace {

// Reads a table entry's fields through kitVisitEntry.
struct EntryReader {
  // Spans exactly one entry, so positions count from the entry's start and not from the file's.
  ByteReader& r;
  int version;
  KitTableEntry& e;
  void u8(uint8_t& x) { x = r.u8(); }
  void i16(int16_t& x) { x = r.i16(); }
  void u32(uint32_t& x) { x = r.u32(); }
  void f64(double& x) { x = r.f64(); }
  void text(std::string& s, size_t width) { s = r.fixedText(width); }
  void pad(size_t n) { r.skip(n); }
  // The CRC closes the entry: in an entry longer than the layout it follows
  // the bytes the layout does not name.
  void crc() {
    // Skipping past the end puts the reader into its failed state, which readTable then reports as
    // a damaged entry.
    if (r.data().size() < r.pos() + 2) r.skip(2);  // marks the entry short
    if (!r.ok()) return;
    // In an entry of 40 bytes the CRC sits at 38 and covers bytes 0 to 37.
    const size_t at = r.data().size() - 2;
    ByteReader c(r.data(), at);
    uint16_t stored = c.u16();
    e.hasCrc = true;
    e.crcStored = stored;
    e.crcOk = kitCrc16(r.data().first(at), 0xC0C1) == stored;
  }
};

// A menu name that fills its field goes on in a second one.
void readMenuRest(std::span<const uint8_t> file, size_t varEnd, KitHeaderVars& vars) {
  size_t len = strnlen(vars.menuname, sizeof vars.menuname);
  // A name shorter than the first part ended there, so the second field is left unread; the same
  // holds when that field is not wholly inside the variables.
  if (len < kitMenuFirstPart || kitOffMenuRest + kitMenuRestSize > varEnd) return;
  // The bound len + 1 keeps one byte free for the terminating NUL.
  for (size_t i = 0; i < kitMenuRestSize && len + 1 < sizeof vars.menuname; ++i) {
    uint8_t c = file[kitOffMenuRest + i];
    if (c == 0) break;
    vars.menuname[len++] = static_cast<char>(c);
  }
  vars.menuname[len] = 0;
}

void readVars(std::span<const uint8_t> file, size_t varEnd, int v, KitHeaderVars& vars) {
  for (const KitVarPlace& p : kitVarPlaces()) {
    int off = p.fileOffset[v];
    // A negative offset marks a variable this version lacks. One that would cross varEnd is
    // skipped too, so both keep their defaults in a shortened header.
    if (off < 0 || static_cast<size_t>(off) + p.size > varEnd) continue;
    ByteReader r(file.first(varEnd), static_cast<size_t>(off));
    void* field = kitVarField(vars, p);
    switch (p.kind) {
      case kvReal: {
        double d = r.f64();
        std::memcpy(field, &d, sizeof d);
        break;
      }
      case kvShort: {
        int16_t s = r.i16();
        std::memcpy(field, &s, sizeof s);
        break;
      }
      case kvByte: *static_cast<uint8_t*>(field) = r.u8(); break;
      case kvPoint2:
      case kvPoint3: {
        double pt[3] = {0, 0, 0};
        int n = p.kind == kvPoint2 ? 2 : 3;
        for (int i = 0; i < n; ++i) pt[i] = r.f64();
        std::memcpy(field, pt, sizeof(double) * n);
        break;
      }
      case kvText: {
        // The field holds up to p.size bytes; the record keeps at least one
        // byte more for the terminating NUL.
        auto s = r.bytes(p.size);
        char* out = static_cast<char*>(field);
        size_t len = 0;
        while (len < s.size() && s[len] != 0) ++len;
        std::memcpy(out, s.data(), len);
        out[len] = 0;
        break;
      }
      case kvDate: {
        // Braces guarantee that the two reads happen from left to right; as function arguments
        // their order would be open.
        int32_t d[2] = {r.i32(), r.i32()};
        std::memcpy(field, d, sizeof d);
        break;
      }
      case kvHandle: {
        auto s = r.bytes(8);
        std::memcpy(field, s.data(), s.size());
        break;
      }
    }
  }
  // Has to follow the loop, since it extends the menuname that the loop stored.
  readMenuRest(file, varEnd, vars);
  const KitVarPlace* world = kitVarPlace("WORLDVIEW");
  // A long version 3 header holds this variable at the offset listed for version index 4.
  if (v == 3 && varEnd >= kitR10LongHeaderLength)
    std::memcpy(&vars.worldview, &file[world->fileOffset[4]], sizeof vars.worldview);
}

// Fills kit.tables[kind] from its descriptor. An empty table succeeds before its address is looked
// at.
int readTable(KitSession& kit, int kind, int v) {
  const KitTableDesc& d = kit.header.tables[kind];
  auto& entries = kit.tables[kind];
  entries.clear();
  if (d.count == 0) return 1;
  const size_t need = kitEntrySize(v, kind);
  // Entries longer than the layout are accepted; the loop steps by the stored itemSize, not by the
  // layout's size.
  if (d.itemSize < need) return kitFail(kit, "table entries too short");
  const std::span<const uint8_t> file(kit.read.file);
  // Worked out in 64 bits, because count times itemSize can come close to 2^32 and the address on
  // top could wrap a 32-bit sum.
  const uint64_t end = uint64_t(d.address) + uint64_t(d.count) * d.itemSize;
  if (end > file.size()) return kitFail(kit, "table outside the file");
  entries.reserve(d.count);
  for (size_t i = 0; i < d.count; ++i) {
    const size_t at = d.address + i * d.itemSize;
    KitTableEntry e;
    e.kind = kind;
    e.fileOffset = static_cast<uint32_t>(at);
    auto bytes = file.subspan(at, d.itemSize);
    e.raw.assign(bytes.begin(), bytes.end());
    ByteReader r(bytes);
    EntryReader er{r, v, e};
    kitVisitEntry(v, kind, e, er);
    if (!r.ok()) return kitFail(kit, "table entry damaged");
    e.deleted = (e.flags & 0x80) != 0;
    if (kind == kitVxTable) e.vxOn = (e.flags & 0x01) != 0;
    if (!e.crcOk) ++kit.diag.crcErrors;
    entries.push_back(std::move(e));
  }
  return 1;
}

// Keeps the bytes between each table's last counted entry (and, in
// "AC1009", its end sentinel) and the start of what follows, and the bytes
// after the last section.
void keepSlack(KitSession& kit, std::span<const uint8_t> file, int v) {
  KitHeader& h = kit.header;
  const size_t sentinel = v >= 4 ? 16 : 0;
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    if (!kitHasTable(v, kind)) continue;
    const KitTableDesc& d = h.tables[kind];
    size_t from = size_t(d.address) + size_t(d.count) * d.itemSize;
    // Where the end sentinel does not match byte for byte, the table's true end is uncertain and
    // no slack is kept for it.
    if (sentinel) {
      bool found = from + 16 <= file.size();
      for (int i = 0; found && i < 16; ++i)
        found = file[from + i] == kitSentinelEndByte(kitSentTableFirst + kind, i);
      if (!found) continue;
      from += 16;
    }
    size_t to = h.blocksStart;
    for (int next = kind + 1; next < kitTableKinds; ++next)
      if (kitHasTable(v, next)) {
        to = h.tables[next].address;
        break;
      }
    if (to < sentinel) continue;
    // In version 4, a table at 0x700 with 3 entries of 40 bytes ends at 0x778, or 0x788 after its
    // sentinel. If the next table is at 0x7A0, slack ends at 0x790, leaving 8 bytes.
    to -= sentinel;
    // Tables stored in another order can make from exceed to; nothing is kept then.
    if (from <= to && to <= file.size()) h.tableSlack[kind].assign(file.begin() + from, file.begin() + to);
  }
  size_t end = std::max<size_t>({h.entitiesEnd, size_t(h.blocksStart) + h.blocksSize(),
                                 size_t(h.extrasStart) + h.extrasSize()});
  if (end < file.size()) h.trailer.assign(file.begin() + end, file.end());
}

}  // namespace

// Reads everything ahead of the entities and leaves the entity walk at its start. Table and entity
// calls depend on headerRead, which stays false if any step here fails.
int kitReadHeader(KitSession& kit) {
  if (!kit.read.open) return kitFail(kit, "no drawing open");
  kit.read.headerRead = false;
  const std::span<const uint8_t> file(kit.read.file);
  if (file.size() < 0x5E) return kitFail(kit, "not a drawing of a known release");
  const int v = kitVersionOf(reinterpret_cast<const char*>(file.data()));
  if (v < 0) return kitFail(kit, "not a drawing of a known release");

  KitHeader& h = kit.header;
  h = KitHeader();
  kit.tables.clear();
  h.kitVersion = v;
  h.versionText = kitVersionTexts[v];

  ByteReader r(file, 0x0C);
  h.zeroOneOrThree = r.u8();
  h.numEntitySections = r.i16();
  h.numSections = r.i16();
  h.numHeaderVars = r.i16();
  h.dwgVersion = r.u8();
  h.entitiesStart = r.u32();
  h.entitiesEnd = r.u32();
  h.blocksStart = r.u32();
  h.blocksSizeRaw = r.u32();
  h.extrasStart = r.u32();
  h.extrasSizeRaw = r.u32();

  // The header ends where the release's variables end. A drawing with fewer
  // header variables than the release's usual count stops earlier: where the
  // entity section begins, in "AC1009" where the entity section's begin
  // sentinel sits (the variables beyond are then absent).
  size_t headerLen = kitHeaderLength(v);
  // The variable count alone is not enough: the long form is taken only if the entity section
  // starts late enough to leave room for it.
  if (v == 3 && h.numHeaderVars == kitR10LongHeaderVars && h.entitiesStart >= kitR10LongHeaderLength)
    headerLen = kitR10LongHeaderLength;
  if (v <= 3 && h.entitiesStart < headerLen) headerLen = h.entitiesStart;
  if (v >= 4 && h.entitiesStart >= 16 && h.entitiesStart <= file.size()) {
    size_t at = h.entitiesStart - 16;
    // A candidate below 0x600 is not even compared. Without a full match headerLen keeps the
    // release's usual length.
    bool sentinel = at >= 0x600;
    for (int i = 0; sentinel && i < 16; ++i) sentinel = file[at + i] == kitSentinelBegin[kitSentEntities][i];
    if (sentinel) headerLen = at;
  }
  if (headerLen < 0x5E || headerLen > file.size()) return kitFail(kit, "header damaged");
  h.raw.assign(file.begin(), file.begin() + headerLen);

  // Sections must lie inside the file, in order.
  const uint64_t size = file.size();
  // The section walk relies on these checks: kitNextEntity cuts the file at a section's end
  // without testing it against the file size. The sums are 64-bit so that they cannot wrap.
  if (h.entitiesStart < headerLen || h.entitiesEnd < h.entitiesStart || h.entitiesEnd > size ||
      h.blocksStart > size || uint64_t(h.blocksStart) + h.blocksSize() > size ||
      h.extrasStart > size || uint64_t(h.extrasStart) + h.extrasSize() > size)
    return kitFail(kit, "section addresses outside the file");

  for (int kind = 0; kind < kitTableKinds; ++kind) {
    int off = kitTableDescOffset(v, kind);
    // A descriptor beyond a shortened header is left at its default instead of being read from
    // entity data.
    if (off < 0 || static_cast<size_t>(off) + kitTableDescSize > headerLen) continue;
    ByteReader t(file, static_cast<size_t>(off));
    KitTableDesc& d = h.tables[kind];
    d.itemSize = t.u16();
    d.count = t.u16();
    d.tag = t.u16();
    d.address = t.u32();
  }

  size_t varEnd = headerLen;
  if (kitHeaderHasCrc(v)) {
    // The header's last two bytes are its CRC, so the variables must end before them.
    varEnd = headerLen - 2;
    h.hasCrc = true;
    h.crcStored = loadU16(&file[varEnd]);
    h.crcOk = kitCrc16(file.first(varEnd), 0xC0C1) == h.crcStored;
    if (!h.crcOk) ++kit.diag.crcErrors;
  }
  h.varsEnd = varEnd;
  readVars(file, varEnd, v, h.vars);

  for (int kind = 0; kind < kitTableKinds; ++kind)
    if (kitHasTable(v, kind) && !readTable(kit, kind, v)) return 0;

  keepSlack(kit, file, v);

  for (size_t& c : kit.read.tableCursor) c = 0;
  kit.read.version = v;
  // Must be set before the rewind, which does nothing while headerRead is false.
  kit.read.headerRead = true;
  kitRewindEntities(kit);
  return 1;
}

// Copies the next entry into kit.tableEntry, overwriting the one before. Each kind has its own
// cursor, so tables can be read in turns; a nonzero first restarts only this kind.
int kitReadTableEntry(KitSession& kit, int kind, int first) {
  if (!kit.read.headerRead || !kitHasTable(kit.read.version, kind)) return 0;
  size_t& cursor = kit.read.tableCursor[kind];
  if (first) cursor = 0;
  const auto& entries = kit.tables[kind];
  if (cursor >= entries.size()) return 0;
  kit.tableEntry = entries[cursor++];
  return 1;
}

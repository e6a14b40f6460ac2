// The writer's file level: creating the output, the header with its section
// addresses and table descriptors, the order of sections, sentinels, the
// auxiliary header of "AC1009" files, and writing the finished file.
#include <cstring>


#include "dwgkit/byte_reader.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/dwg_write_state.h"

namespace {

constexpr uint32_t blocksSizeFlag = 0x40000000;
constexpr uint32_t extrasSizeFlag = 0x80000000;

// Stored words of the fixed header part of a drawing the kit creates.
struct FixedDefaults {
  uint8_t zeroOneOrThree;
  int16_t numEntitySections;
  int16_t numSections;
  int16_t numHeaderVars;
};
constexpr FixedDefaults fixedDefaults[kitVersionCount] = {
    {1, 3, 5, 114}, {1, 3, 5, 122}, {1, 3, 5, 129}, {1, 3, 5, 158}, {1, 3, 5, 205}};

void append(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) {
  out.insert(out.end(), bytes, bytes + n);
}

void appendEnd(std::vector<uint8_t>& out, int sentinel) {
  for (int i = 0; i < 16; ++i) out.push_back(kitSentinelEndByte(sentinel, i));
}

bool hasSentinels(int version) { return version >= 4; }

}  // namespace

// The header length of the output (its CRC included, where it has one). An
// "AC1006" drawing written as its own release keeps its header's length: its
// count of header variables says where the header ends. So does an
// "AC1009" header of 204 variables.
size_t kitOutputHeaderLength(const KitHeader& h, int v, int srcV) {
  if (kitOldRelease(v)) return kitOldHeaderLength(h, srcV, v);
  if (v == 4 && srcV == 4 && h.numHeaderVars == kitR12ShortHeaderVars &&
      h.raw.size() == kitR12ShortHeaderLength)
    return kitR12ShortHeaderLength;
  if (v != 3 || srcV != 3) return kitHeaderLength(v);
  const size_t full = h.numHeaderVars == kitR10LongHeaderVars ? kitR10LongHeaderLength : kitHeaderLength(v);
  const size_t fixedEnd = kitTableDescOffset(v, kitViewTable) + kitTableDescSize;
  return h.raw.size() >= fixedEnd && h.raw.size() <= full ? h.raw.size() : kitHeaderLength(v);
}

namespace {

size_t outputHeaderLength(const KitHeader& h, int v, int srcV) { return kitOutputHeaderLength(h, v, srcV); }

// The application-id table of a 160-variable "AC1006" header lies in the
// bytes kept after the viewport table: its descriptor follows them to where
// they are written (count 0 when the table was not among them).
void moveR10Appids(std::vector<uint8_t>& img, const KitHeader& h, const KitTableDesc& vports,
                   size_t vportBytes, size_t slack) {
  const size_t at = kitR10AppidDescOffset;
  if (img.size() < at + kitTableDescSize) return;
  const KitTableDesc& old = h.tables[kitVportTable];
  const uint64_t oldEnd = uint64_t(old.address) + uint64_t(old.count) * old.itemSize;
  const uint16_t itemSize = loadU16(&img[at]), count = loadU16(&img[at + 2]);
  const uint32_t address = loadU32(&img[at + 6]);
  const uint64_t newEnd = uint64_t(vports.address) + vportBytes;
  const bool kept = address >= oldEnd && address + uint64_t(count) * itemSize <= oldEnd + slack;
  setU16(img, at + 2, kept ? count : 0);
  setU32(img, at + 6, static_cast<uint32_t>(kept ? newEnd + (address - oldEnd) : newEnd + slack));
}

// The header image (without its CRC) of the output release, section
// addresses and table descriptors filled in.
std::vector<uint8_t> headerImage(const KitHeader& h, int v, int srcV, uint32_t entitiesStart,
                                 uint32_t entitiesEnd, uint32_t blocksStart, uint32_t blocksSize,
                                 uint32_t extrasStart, uint32_t extrasSize,
                                 const std::array<KitTableDesc, kitTableKinds>& descs) {
  size_t length = outputHeaderLength(h, v, srcV) - (kitHeaderHasCrc(v) ? 2 : 0);
  std::vector<uint8_t> img(length, 0);
  // Bytes the kit does not interpret come from the drawing read, when its
  // layout covers the output's (a release-12 header starts with the
  // release-10 one).
  bool sameLayout = srcV == v || (srcV == 4 && v == 3);
  if (sameLayout && h.raw.size() >= length) std::memcpy(img.data(), h.raw.data(), length);

  std::memcpy(img.data(), kitVersionTexts[v], 6);
  std::memset(img.data() + 6, 0, 6);
  const FixedDefaults& fd = fixedDefaults[v];
  // A header read from a file keeps its fixed words; a new drawing's (no
  // header variables counted) gets those of a drawing the kit creates.
  bool keepFixed = srcV == v && h.numHeaderVars != 0;
  img[kitOffZeroOneOrThree] = keepFixed ? h.zeroOneOrThree : fd.zeroOneOrThree;
  std::vector<uint8_t> w;
  auto put16 = [&](size_t at, unsigned value) { setU16(img, at, value); };
  auto put32 = [&](size_t at, uint32_t value) { setU32(img, at, value); };
  put16(kitOffNumEntitySections, keepFixed ? h.numEntitySections : fd.numEntitySections);
  put16(kitOffNumSections, keepFixed ? h.numSections : fd.numSections);
  put16(kitOffNumHeaderVars, keepFixed ? h.numHeaderVars : fd.numHeaderVars);
  img[kitOffDwgVersion] = keepFixed ? h.dwgVersion : 0;
  put32(kitOffEntitiesStart, entitiesStart);
  put32(kitOffEntitiesEnd, entitiesEnd);
  put32(kitOffBlocksStart, blocksStart);
  put32(kitOffBlocksSize, blocksSizeFlag | blocksSize);
  put32(kitOffExtrasStart, extrasStart);
  put32(kitOffExtrasSize, extrasSizeFlag | extrasSize);

  KitHeaderVars vars = h.vars;
  // The current linetype's BYLAYER / BYBLOCK numbers differ between releases.
  if (srcV >= 0 && (srcV >= 4) != (v >= 4)) {
    if (vars.celtype == kitLinetypeByLayer(srcV))
      vars.celtype = kitLinetypeByLayer(v);
    else if (vars.celtype == kitLinetypeByBlock(srcV))
      vars.celtype = kitLinetypeByBlock(v);
  }
  for (const KitVarPlace& place : kitVarPlaces()) {
    int off = place.fileOffset[v];
    if (off < 0 || static_cast<size_t>(off) + place.size > img.size()) continue;
    if (place.kind == kvText) {
      // The text and its NUL; the bytes after the NUL stay as read.
      const char* text = static_cast<const char*>(kitVarField(vars, place));
      size_t n = strnlen(text, place.size);
      if (place.varsOffset == offsetof(KitHeaderVars, menuname)) {
        // A longer menu name goes on in its second field.
        size_t len = strnlen(text, sizeof vars.menuname);
        if (len >= kitMenuFirstPart && kitOffMenuRest + kitMenuRestSize <= img.size()) {
          n = kitMenuFirstPart;
          size_t rest = std::min(len - n, kitMenuRestSize - 1);
          std::memcpy(img.data() + kitOffMenuRest, text + n, rest);
          img[kitOffMenuRest + rest] = 0;
        }
      }
      std::memcpy(img.data() + off, text, n);
      if (n < place.size) img[off + n] = 0;
      continue;
    }
    std::memcpy(img.data() + off, kitVarField(vars, place), place.size);
  }
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    int off = kitTableDescOffset(v, kind);
    if (off < 0 || static_cast<size_t>(off) + kitTableDescSize > img.size()) continue;
    put16(off, descs[kind].itemSize);
    put16(off + 2, descs[kind].count);
    put16(off + 4, descs[kind].tag);
    put32(off + 6, descs[kind].address);
  }
  return img;
}

}  // namespace

void putReal(std::vector<uint8_t>& out, double v) {
  size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at, &v, 8);
}

void putFixedText(uint8_t* field, size_t size, const std::string& text) {
  if (size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

uint32_t kitEntitiesStart(const KitWriterState& w) {
  const KitHeader& h = w.headerTaken ? w.header : w.kit->header;
  return static_cast<uint32_t>(kitOutputHeaderLength(h, w.version, w.sourceVersion) +
                               (hasSentinels(w.version) ? 16 : 0));
}

int kitCreateDwg(KitWriterState& w, KitSession& kit, const std::string& path, int /*bufferSize*/) {
  return kitCreateDwg(w, kit, openFileHandle(path, "wb"), path);
}

int kitCreateDwg(KitWriterState& w, KitSession& kit, FileHandle file, const std::string& path) {
  w = KitWriterState{};
  w.kit = &kit;
  w.file = std::move(file);
  if (!w.file) return 0;
  w.path = path;
  // Stored flags and raw bytes belong to the release the drawing was read
  // from (a new drawing has none).
  w.sourceVersion =
      w.kit->header.versionText.size() == 6 ? kitVersionOf(w.kit->header.versionText.c_str()) : -1;
  return 1;
}

void kitSetVersion(KitWriterState& w, int kitVersion) {
  w.version = kitVersion >= 0 && kitVersion < kitVersionCount ? kitVersion : 4;
}

void kitWriteHeader(KitWriterState& w) {
  w.header = w.kit->header;
  w.headerTaken = true;
}

void kitBeginEntities(KitWriterState& w) {
  if (w.section == KitWriteSection::none) w.section = KitWriteSection::entities;
}

void kitBeginTable(KitWriterState& w, int kind) {
  w.section = KitWriteSection::tables;
  w.currentTable = kind;
}

void kitEndTables(KitWriterState& w) { w.currentTable = -1; }

void kitBeginBlockEntities(KitWriterState& w, int blockIndex) {
  w.section = KitWriteSection::blocks;
  w.currentBlock = blockIndex;
  if (blockIndex >= 0) {
    if (w.blockOffsets.size() <= static_cast<size_t>(blockIndex))
      w.blockOffsets.resize(blockIndex + 1, -1);
    w.blockOffsets[blockIndex] = static_cast<int64_t>(w.blocks.size());
  }
}

int kitFinishDwg(KitWriterState& w) {
  if (!w.file) return 0;
  const int v = w.version;
  // The header keeps the block entity section's size, and the block table
  // each BLOCK's place in it, in 24 bits.
  if (w.refused.empty() && w.blocks.size() > 0xFFFFFF)
    w.refused = w.kit->diag.error = "block entities beyond 16 MB cannot be written";
  if (!w.refused.empty()) {
    // No file rather than one without the entities it was given.
    std::fclose(w.file.release());
    deleteFile(w.path);
    return 0;
  }
  const bool sent = hasSentinels(v);
  if (!w.headerTaken) {
    w.header = w.kit->header;
    w.headerTaken = true;
  }
  const int srcV = w.sourceVersion;
  // Room for more entries that a table of the drawing read had beyond its
  // counted ones (kept when writing its own release).
  const std::vector<uint8_t> none;
  auto slack = [&](int kind) -> const std::vector<uint8_t>& {
    return srcV == v ? w.header.tableSlack[kind] : none;
  };

  // Block addresses: the offset of each block's BLOCK entity in the block
  // entity section, flagged as the header's block section size is.
  {
    std::vector<uint8_t>& tb = w.tables[kitBlockTable];
    int size = static_cast<int>(kitOutputEntrySize(w, kitBlockTable));
    int addrAt = v >= 4 ? 35 : 33;
    for (int k = 0; k < w.counts[kitBlockTable]; ++k) {
      int64_t off = k < static_cast<int>(w.blockOffsets.size()) ? w.blockOffsets[k] : -1;
      if (off < 0) continue;
      size_t at = static_cast<size_t>(k) * size + addrAt;
      setU32(tb, at, blocksSizeFlag | static_cast<uint32_t>(off));
      if (v >= 4) {
        size_t start = static_cast<size_t>(k) * size;
        uint16_t crc = kitCrc16(std::span<const uint8_t>(tb.data() + start, size - 2), 0xC0C1);
        setU16(tb, start + size - 2, crc);
      }
    }
  }

  // Layout: header, entities, tables in kind order, block entities, extras.
  const uint32_t entStart = kitEntitiesStart(w);
  const uint32_t entEnd = entStart + static_cast<uint32_t>(w.entities.size());
  uint32_t pos = entEnd + (sent ? 16 : 0);
  std::array<KitTableDesc, kitTableKinds> descs{};
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    if (!kitHasTable(v, kind)) continue;
    if (sent) pos += 16;
    descs[kind].itemSize = static_cast<uint16_t>(kitOutputEntrySize(w, kind));
    descs[kind].count = static_cast<uint16_t>(w.counts[kind]);
    descs[kind].tag = srcV == v          ? w.header.tables[kind].tag
                      : kitOldRelease(v) ? kitOldTableTag(v, kind)
                                         : 0;
    descs[kind].address = pos;
    pos += static_cast<uint32_t>(w.tables[kind].size());
    if (sent) pos += 16;
    pos += static_cast<uint32_t>(slack(kind).size());
  }
  // VX entries point at their VIEWPORT entities.
  for (const auto& patch : w.vxPatches) {
    uint32_t address = 0xFFFFFFFF;
    auto copied = w.copiedViewports.find(patch.source);
    auto byId = w.viewportOffsets.find(patch.number);
    if (patch.source && copied != w.copiedViewports.end())
      address = entStart + copied->second;
    else if (patch.number > 0 && byId != w.viewportOffsets.end())
      address = entStart + byId->second;
    std::vector<uint8_t>& tv = w.tables[kitVxTable];
    setU32(tv, patch.at, address);
    if (v >= 4) {
      int size = static_cast<int>(kitOutputEntrySize(w, kitVxTable));
      size_t start = patch.at - (patch.at % size);
      uint16_t crc = kitCrc16(std::span<const uint8_t>(tv.data() + start, size - 2), 0xC0C1);
      setU16(tv, start + size - 2, crc);
    }
  }
  if (sent) pos += 16;
  const uint32_t blocksStart = pos;
  const uint32_t blocksSize = static_cast<uint32_t>(w.blocks.size());
  pos += blocksSize + (sent ? 16 : 0);
  if (sent) pos += 16;
  const uint32_t extrasStart = pos;
  pos += (sent ? 16 : 0);
  const uint32_t auxAt = pos;

  // The sections go to the file as they are, the small pieces between them
  // through `out`, so that the file is not held in memory twice.
  std::vector<uint8_t> out;
  bool ok = true;
  auto put = [&](const std::vector<uint8_t>& bytes) {
    ok = ok && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), w.file.get()) == bytes.size());
  };
  auto flush = [&] {
    put(out);
    out.clear();
  };
  auto section = [&](const std::vector<uint8_t>& bytes) {
    flush();
    put(bytes);
  };
  std::vector<uint8_t> img = headerImage(w.header, v, srcV, entStart, entEnd, blocksStart,
                                         blocksSize, extrasStart, 0, descs);
  if (v == 3 && srcV == 3)
    moveR10Appids(img, w.header, descs[kitVportTable], w.tables[kitVportTable].size(),
                  slack(kitVportTable).size());
  append(out, img.data(), img.size());
  if (kitHeaderHasCrc(v)) putU16(out, kitCrc16(img, 0xC0C1));
  if (sent) append(out, kitSentinelBegin[kitSentEntities], 16);
  section(w.entities);
  if (sent) appendEnd(out, kitSentEntities);
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    if (!kitHasTable(v, kind)) continue;
    if (sent) append(out, kitSentinelBegin[kitSentTableFirst + kind], 16);
    append(out, w.tables[kind].data(), w.tables[kind].size());
    if (sent) appendEnd(out, kitSentTableFirst + kind);
    append(out, slack(kind).data(), slack(kind).size());
  }
  if (sent) append(out, kitSentinelBegin[kitSentBlocks], 16);
  section(w.blocks);
  if (sent) appendEnd(out, kitSentBlocks);
  if (sent) {
    append(out, kitSentinelBegin[kitSentExtras], 16);
    appendEnd(out, kitSentExtras);
  }
  if (v >= 4) {
    std::vector<uint8_t> aux;
    append(aux, kitAuxSentinelBegin, 16);
    putU16(aux, 16);   // variables
    putU16(aux, 138);  // bytes from here to the CRC
    putU32(aux, entStart);
    putU32(aux, entEnd);
    putU32(aux, blocksStart);
    putU32(aux, extrasStart);
    putU16(aux, static_cast<uint16_t>(w.header.vars.handles));
    append(aux, w.header.vars.handseed, 8);
    putU16(aux, kitTableKinds);
    for (int kind = 0; kind < kitTableKinds; ++kind) {
      putU16(aux, kitAuxTableNumber[kind]);
      putU16(aux, descs[kind].itemSize);
      putU16(aux, descs[kind].count);
      putU32(aux, descs[kind].address);
    }
    putU32(aux, auxAt);
    putU16(aux, kitCrc16(std::span<const uint8_t>(aux.data() + 16, aux.size() - 16), 0xC0C1));
    append(aux, kitAuxSentinelEnd, 16);
    append(out, aux.data(), aux.size());
  }

  flush();
  ok = std::fclose(w.file.release()) == 0 && ok;
  return ok ? 1 : 0;
}

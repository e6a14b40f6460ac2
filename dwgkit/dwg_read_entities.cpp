// Walking the entity sections: common part, extended data, body.
#include <cstring>

#include "dwgkit/byte_reader.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_read_state.h"

namespace {

// A JUMP record: type, flags, size, then the target word (flag byte in the
// high 8 bits: 0x80 the extra entity section, 0x40 the block entity section,
// otherwise an absolute file offset in the entity section).
int followJump(KitSession& kit, ByteReader& r, size_t size) {
  // The caller has checked that at least 8 bytes of the record lie inside the section, so the
  // target word at offset 4 can be read.
  r.seek(kit.read.pos + 4);
  uint32_t raw = r.u32();
  if (!r.ok()) return kitFail(kit, "damaged jump");
  KitJump j;
  j.fileOffset = static_cast<uint32_t>(kit.read.pos);
  j.size = static_cast<uint16_t>(size);
  j.target = raw;
  // Eight bytes hold the record header and the target; only from 10 bytes on is there room for a
  // CRC behind them. A mismatch is counted, yet the jump is still followed.
  if (kitEntityHasCrc(kit.read.version) && size >= 10) {
    auto rec = r.data().subspan(kit.read.pos, size);
    j.hasCrc = true;
    j.crcStored = loadU16(&rec[size - 2]);
    j.crcOk = kitCrc16(rec.first(size - 2), 0xC0C1) == j.crcStored;
    if (!j.crcOk) ++kit.diag.crcErrors;
  }
  kit.diag.jumps.push_back(j);
  // For example, 0x40000123 splits into flag 0x40 and offset 0x123, which gives blocksStart +
  // 0x123.
  uint32_t flag = raw >> 24, off = raw & 0xFFFFFF;
  int section = kitSecEntities;
  size_t target = off;
  if (flag & 0x80) {
    section = kitSecExtras;
    target = size_t(kit.header.extrasStart) + off;
  } else if (flag & 0x40) {
    section = kitSecBlocks;
    target = size_t(kit.header.blocksStart) + off;
  }
  size_t begin, end;
  kitSectionBounds(kit, section, begin, end);
  // A target equal to the section's end is accepted: the next pass of kitNextEntity then finds no
  // record there and ends the walk.
  if (target < begin || target > end) return kitFail(kit, "jump outside its section");
  kit.read.section = section;
  kit.read.pos = target;
  return 1;
}

void clearEntity(KitEntity& e) {
  e = KitEntity();
}

// Appends the items in file order. On failure the items read before the damaged one stay in the
// list.
int readXdataItems(KitSession& kit, std::span<const uint8_t> data, std::vector<KitXdataItem>& items) {
  ByteReader r(data);
  while (r.ok() && r.remaining() > 0) {
    KitXdataItem it;
    int code = r.u8();
    it.group = static_cast<int16_t>(1000 + code);
    switch (code) {
      case 0: {  // text
        size_t n = r.u8();
        auto s = r.bytes(n);
        it.text.assign(reinterpret_cast<const char*>(s.data()), s.size());
        break;
      }
      case 1:  // application (table index)
      case 3:  // layer (table index)
        it.index = r.i16();
        break;
      case 2: it.brace = r.u8(); break;
      case 4: {  // binary chunk
        size_t n = r.u8();
        auto s = r.bytes(n);
        it.chunk.assign(s.begin(), s.end());
        break;
      }
      case 5: {  // handle
        auto s = r.bytes(8);
        if (s.size() == 8) std::memcpy(it.handle, s.data(), 8);
        // Leading zero bytes do not count: 00 00 00 00 00 00 01 2F gives length 2, and eight zero
        // bytes give 0.
        int len = 8;
        while (len > 0 && it.handle[8 - len] == 0) --len;
        it.handleLen = len;
        break;
      }
      case 10:
      case 11:
      case 12:
      case 13:
        for (double& d : it.point) d = r.f64();
        break;
      case 40:
      case 41:
      case 42: it.real = r.f64(); break;
      case 70: it.i16 = r.i16(); break;
      case 71: it.i32 = r.i32(); break;
      // An unknown code has no known length, so the start of the next item cannot be found and
      // reading has to stop.
      default: return kitFail(kit, "unknown extended data code");
    }
    if (!r.ok()) return kitFail(kit, "extended data damaged");
    items.push_back(std::move(it));
  }
  return 1;
}

// Reads the common part of the record at kit.read.pos (already bounds
// checked: `size` bytes lie inside the section).
int readCommon(KitSession& kit, std::span<const uint8_t> file, size_t size) {
  const int v = kit.read.version;
  KitEntity& e = kit.entity;
  clearEntity(e);
  const size_t start = kit.read.pos;
  const bool crc = kitEntityHasCrc(v);
  if (size < kitEntityPrefix + (crc ? 2 : 0)) return kitFail(kit, "entity too short");
  // The reader stops before the CRC, so no optional field can take the checksum for data. It runs
  // on whole-file offsets, which lets bodyPos serve kitReadEntityBody directly.
  const size_t fieldsEnd = start + size - (crc ? 2 : 0);
  ByteReader r(file.first(fieldsEnd), start);

  uint8_t rawType = r.u8();
  e.type = rawType & 0x7F;
  e.deleted = (rawType & 0x80) != 0;
  e.flags = r.u8();
  e.size = r.u16();
  e.layer = r.i16();
  e.opts = r.u16();
  e.fileOffset = static_cast<uint32_t>(start);
  e.raw.assign(file.begin() + start, file.begin() + start + size);

  // The optional fields follow one another without tags. Each flag decides where all later fields
  // begin, so the order of these tests is the file format.
  if (e.flags & kitEfExtra) {
    e.extraFlags = r.u8();
    if (e.extraFlags & kitExXdata) {
      e.hasXdata = true;
      e.xdataSize = r.u16();
      auto xd = r.bytes(e.xdataSize);
      if (!r.ok()) return kitFail(kit, "extended data outside the entity");
      e.xdataRaw.assign(xd.begin(), xd.end());
      if (!readXdataItems(kit, xd, e.xdata)) return 0;
    }
  }
  if (e.flags & kitEfColor) {
    uint8_t c = r.u8();
    e.color = c == 0 ? -1 : c;
  }
  e.linetype = kitLinetypeByLayer(v);
  if (e.flags & kitEfLinetype) e.linetype = kitLinetypeBytes(v) == 2 ? r.i16() : r.u8();
  const bool flat = kitFlatType(v, e.type);
  // For a flat type the elevation flag brings no field here. In readStep's fmXYFlat the same flag
  // means that the point is stored without its Z.
  const bool elevation = (e.flags & kitEfElevation) && !flat;
  // Both values are 8-byte reals, so reading them in the wrong order would raise no error and
  // silently swap them.
  if (kitThicknessFirst(v)) {
    if (e.flags & kitEfThickness) e.thickness = r.f64(), e.hasThickness = true;
    if (elevation) e.elevation = r.f64(), e.hasElevation = true;
  } else {
    if (elevation) e.elevation = r.f64(), e.hasElevation = true;
    if (e.flags & kitEfThickness) e.thickness = r.f64(), e.hasThickness = true;
  }
  if (e.flags & kitEfHandle) {
    int len = r.u8();
    // The limit must come before the copy: handle bytes are right-aligned in an 8-byte field, so a
    // length of 2 fills bytes 6 and 7, and a length above 8 would write before the field.
    if (len > 8) return kitFail(kit, "handle too long");
    auto h = r.bytes(len);
    if (r.ok()) std::memcpy(e.handle + 8 - len, h.data(), len);
    e.handleLen = len;
  }
  if (e.extraFlags & kitExPaper) {
    e.paperSpace = true;
    e.viewportWord = r.u16();
    e.hasViewportWord = true;
  }
  if (!r.ok()) return kitFail(kit, "entity common part damaged");

  // The checksum covers the record from its type byte up to the CRC itself. A mismatch is only
  // counted, and the entity is still delivered.
  if (crc) {
    e.hasCrc = true;
    e.crcStored = loadU16(&file[fieldsEnd]);
    e.crcOk = kitCrc16(file.subspan(start, size - 2), 0xC0C1) == e.crcStored;
    if (!e.crcOk) ++kit.diag.crcErrors;
  }
  // Set only once the whole common part has been read, so haveEntity implies that the positions
  // here are valid for kitReadEntityBody.
  kit.read.entityStart = start;
  kit.read.entityEnd = fieldsEnd;
  kit.read.bodyPos = r.pos();
  kit.read.xdataNext = 0;
  kit.read.haveEntity = true;
  return 1;
}

}  // namespace

// Restarts the current walk: at the block's first record while a block is selected, otherwise at
// the entity section. The step count and jump list start afresh, since both belong to one walk.
int kitRewindEntities(KitSession& kit) {
  if (!kit.read.headerRead) return 0;
  kit.read.haveEntity = false;
  kit.read.steps = 0;
  kit.diag.jumps.clear();
  kit.read.walkEnded = false;
  kit.read.blockEnded = false;
  if (kit.read.inBlock) {
    kit.read.section = kitSecBlocks;
    kit.read.pos = kit.read.blockStart;
  } else {
    kit.read.section = kitSecEntities;
    kit.read.pos = kit.header.entitiesStart;
  }
  return 1;
}

// Selects one block definition for kitNextEntity. The walk state changes only after index and
// address have passed, so a refused call leaves the current walk alone.
int kitSeekBlock(KitSession& kit, int blockIndex) {
  if (!kit.read.headerRead) return 0;
  const auto& blocks = kit.tables[kitBlockTable];
  if (blockIndex < 0 || static_cast<size_t>(blockIndex) >= blocks.size())
    return kitFail(kit, "no such block");
  uint32_t raw = blocks[blockIndex].blockAddress;
  size_t begin, end;
  kitSectionBounds(kit, kitSecBlocks, begin, end);
  // With flag 0x40 the low 24 bits count from the section start, so 0x40000200 means begin +
  // 0x200; without it they are a file offset.
  size_t target = (raw >> 24) & 0x40 ? begin + (raw & 0xFFFFFF) : raw & 0xFFFFFF;
  if (target < begin || target >= end) return kitFail(kit, "block address outside the block section");
  kit.read.inBlock = true;
  kit.read.blockIndex = blockIndex;
  kit.read.blockStart = target;
  return kitRewindEntities(kit);
}

// Leaves block mode with the walk marked as ended; kitRewindEntities is needed before the entity
// section can be walked.
void kitEndBlock(KitSession& kit) {
  kit.read.inBlock = false;
  kit.read.blockIndex = -1;
  kit.read.haveEntity = false;
  kit.read.walkEnded = true;
}

// Delivers the common part of the next entity and follows jumps on the way. It returns 0 both at
// the end and on failure, but only a failure writes kit.diag.error.
int kitNextEntity(KitSession& kit) {
  KitReadState& s = kit.read;
  s.haveEntity = false;
  if (!s.headerRead || s.walkEnded) return 0;
  // The ENDBLK record itself was delivered by the previous call; this one reports the end.
  if (s.inBlock && s.blockEnded) {
    s.walkEnded = true;
    return 0;
  }
  const std::span<const uint8_t> file(s.file);
  // Every record is at least 4 bytes; more steps than that allows mean the
  // jumps go round in a circle.
  const size_t stepLimit = file.size() / 4 + 16;
  for (;;) {
    // Looked up again on every pass, because followJump may have moved the walk into another
    // section.
    size_t begin, end;
    kitSectionBounds(kit, s.section, begin, end);
    if (s.pos >= end) {
      s.walkEnded = true;
      if (s.inBlock) return kitFail(kit, "block definition without its end");
      return 0;
    }
    if (++s.steps > stepLimit) {
      s.walkEnded = true;
      return kitFail(kit, "entity jumps form a loop");
    }
    ByteReader r(file.first(end), s.pos);
    uint8_t rawType = r.u8();
    r.u8();
    size_t size = r.u16();
    // A size below 4 cannot even cover the record header, and a size of 0 would keep the walk on
    // the same spot.
    if (!r.ok() || size < 4 || s.pos + size > end) {
      s.walkEnded = true;
      return kitFail(kit, "entity size damaged");
    }
    if ((rawType & 0x7F) == etJump) {
      if (size < 8) {
        s.walkEnded = true;
        return kitFail(kit, "jump too short");
      }
      if (!followJump(kit, r, size)) {
        s.walkEnded = true;
        return 0;
      }
      continue;
    }
    if (!readCommon(kit, file.first(end), size)) {
      s.walkEnded = true;
      return 0;
    }
    // Advanced only after readCommon, which takes the record's start from pos. The walk thus does
    // not depend on the body, and a caller may skip kitReadEntityBody.
    s.pos += size;
    if (s.inBlock) {
      bool first = s.entityStart == s.blockStart;
      if (first && kit.entity.type != etBlock) {
        s.walkEnded = true;
        return kitFail(kit, "block definition does not start with BLOCK");
      }
      if (!first && kit.entity.type == etBlock) {
        s.walkEnded = true;
        return kitFail(kit, "block definition without its end");
      }
      if (kit.entity.type == etEndblk) s.blockEnded = true;
    }
    return 1;
  }
}

// Extended data must be walked before kitReadEntityBody, which clears haveEntity and so makes both
// xdata calls return 0.
int kitReadXdataStart(KitSession& kit) {
  kit.read.xdataNext = 0;
  return kit.read.haveEntity && !kit.entity.xdata.empty();
}

int kitNextXdataItem(KitSession& kit) {
  if (!kit.read.haveEntity || kit.read.xdataNext >= kit.entity.xdata.size()) return 0;
  kit.entity.xd = kit.entity.xdata[kit.read.xdataNext++];
  return 1;
}

namespace {

// Sets the values that hold when the record leaves a field out; it has to run before the body
// steps, which overwrite them.
void presetBody(KitEntity& e) {
  switch (e.type) {
    case etShape:
    case etText:
    case etAttdef:
    case etAttrib: e.r41 = 1.0; break;
    case etInsert:
      e.r41 = e.r42 = e.r43 = 1.0;
      e.i70 = e.i71 = 1;
      break;
    default: break;
  }
}

// Reads one field as the layout step describes. ByteReader remembers a short read, so one check at
// the end covers all forms, though the field may already have been written by then.
int readStep(KitSession& kit, ByteReader& r, KitEntity& e, const KitBodyStep& st) {
  switch (st.form) {
    case fmXY:
    case fmXY0:
    case fmXYZ:
    case fmXYFlat: {
      double* p = kitEntityPoint(e, st.field);
      p[0] = r.f64();
      p[1] = r.f64();
      if (st.form == fmXY) p[2] = e.elevation;
      else if (st.form == fmXY0) p[2] = 0.0;
      else if (st.form == fmXYZ || !(e.flags & kitEfElevation)) p[2] = r.f64();
      else p[2] = e.elevation;  // fmXYFlat with kitEfElevation set
      if (st.field == kfExtrusion) e.hasExtrusion = true;
      if (st.field == kfPt12 && e.type == etDimension) e.hasClone = true;
      break;
    }
    // Changes only the third coordinate, so X and Y keep what an earlier step stored.
    case fmZ: kitEntityPoint(e, st.field)[2] = r.f64(); break;
    case fmReal:
      *kitEntityReal(e, st.field) = r.f64();
      if (e.type == etVertex && st.field == kfR40) e.hasStartWidth = true;
      if (e.type == etVertex && st.field == kfR41) e.hasEndWidth = true;
      break;
    // A byte is taken as unsigned: 0xFF becomes 255, while the 16-bit forms below keep their sign.
    case fmByte: *kitEntityShort(e, st.field) = r.u8(); break;
    case fmShort:
    case fmWord: *kitEntityShort(e, st.field) = r.i16(); break;
    case fmLong: *kitEntityLong(e, st.field) = r.i32(); break;
    case fmText: {
      int16_t n = r.i16();
      // Must be refused before the cast, which would turn -1 into a huge size.
      if (n < 0) return kitFail(kit, "negative text length");
      auto s = r.bytes(static_cast<size_t>(n));
      // A stored text may carry its terminating NUL.
      size_t len = 0;
      while (len < s.size() && s[len] != 0) ++len;
      kitEntityText(e, st.field)->assign(reinterpret_cast<const char*>(s.data()), len);
      break;
    }
  }
  return r.ok() ? 1 : kitFail(kit, "entity body damaged");
}

}  // namespace

// Completes the entity from the last successful kitNextEntity. It works once per entity, because
// haveEntity is cleared before anything is read, even if the body then fails.
int kitReadEntityBody(KitSession& kit) {
  KitReadState& s = kit.read;
  if (!s.haveEntity) return kitFail(kit, "no entity in hand");
  s.haveEntity = false;
  KitEntity& e = kit.entity;
  e.bodyRest.clear();
  presetBody(e);
  std::span<const KitBodyStep> steps;
  if (!kitBodyLayout(s.version, e.type, steps)) return 1;  // kept raw only
  const std::span<const uint8_t> file(s.file);
  ByteReader r(file.first(s.entityEnd), s.bodyPos);
  for (const KitBodyStep& st : steps) {
    // With opts 0x05, a kcOpt step for bit 0x02 is skipped and a kcNotOpt step for the same bit is
    // read.
    if (st.cond == kcOpt && !(e.opts & st.opt)) continue;
    if (st.cond == kcNotOpt && (e.opts & st.opt)) continue;
    if (!readStep(kit, r, e, st)) return 0;
  }
  // Bytes beyond the layout are no error: they are counted and kept in bodyRest. The CRC is never
  // among them, as entityEnd lies before it.
  if (r.remaining() > 0) {
    ++kit.diag.bodyLeftovers;
    const auto rest = r.bytes(r.remaining());
    e.bodyRest.assign(rest.begin(), rest.end());
  }
  switch (e.type) {
    case etInsert: e.i66 = (e.flags & kitEfFollow) ? 1 : 0; break;
    case etPolyline:
      e.i66 = 1;
      e.pt10[0] = e.pt10[1] = 0.0;
      e.pt10[2] = e.elevation;
      break;
    case etBlock:
      // Only the opening record of the selected block takes its flags from the block table. The
      // table's name serves just when the record brought no text3. kitSeekBlock has already
      // checked blockIndex.
      if (s.inBlock && s.entityStart == s.blockStart) {
        const KitTableEntry& b = kit.tables[kitBlockTable][s.blockIndex];
        e.i70 = b.flags;
        if (e.text3.empty()) e.text3 = b.name;
      }
      break;
    default: break;
  }
  return 1;
}

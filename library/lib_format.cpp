/*
 * Turns library records into bytes and back, and hashes and splits the names they are filed under.
 * The stdio helpers move one little-endian field at a time from the stream's current position, so
 * callers must seek first and read in stored order. Member records go through memory buffers
 * instead: memberLayout settles which optional fields exist, and the same layout must then be
 * given to the decoders and the encoder, or every later field shifts. No state is kept between
 * calls.
 */
#include "library/lib_format.h"


uint16_t nameHash(std::string_view name) {
  uint16_t h = 0xACAD;
  for (char ch : name) {
    // Bytes 0x80-0xFF enter as 0xFF80-0xFFFF.
    uint16_t c = uint16_t(int16_t(static_cast<signed char>(ch)));
    h = uint16_t(h ^ c);
    // Rotating makes the order of the characters count. For "A", 0xACAD ^ 0x41 = 0xACEC, which
    // rotates to 0x59D9. Links in existing libraries follow this order, so any change would make
    // their names unfindable.
    h = uint16_t((h << 1) | (h >> 15));
  }
  return h;
}

int tableIndex(int type) {
  switch (type) {
    case recLtype: return slotLtypes;
    case recLayer: return slotLayers;
    case recStyle: return slotStyles;
    case recMember:
    case recMemberAt: return slotMembers;
    case recDepends: return slotDepends;
    case recArrival: return slotArrival;
    case recProperty: return slotProperties;
    default:
      return -1;
  }
}

Status unknownRecordType(int type) {
  return Status::error(std::string("/nUnrecognized type: ") + static_cast<char>(type));
}

// On a short read the readers leave the value untouched, though the stream position may have
// moved.
bool readU8(std::FILE* f, uint8_t& v) {
  int c = std::fgetc(f);
  if (c == EOF) return false;
  v = uint8_t(c);
  return true;
}

bool readU16(std::FILE* f, uint16_t& v) {
  uint8_t b[2];
  if (std::fread(b, 1, 2, f) != 2) return false;
  v = getU16(b);
  return true;
}

bool readU32(std::FILE* f, uint32_t& v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  v = getU32(b);
  return true;
}

bool writeU8(std::FILE* f, uint8_t v) { return std::fputc(v, f) != EOF; }

bool writeU16(std::FILE* f, uint16_t v) {
  uint8_t b[2];
  putU16(b, v);
  return std::fwrite(b, 1, 2, f) == 2;
}

bool writeU32(std::FILE* f, uint32_t v) {
  uint8_t b[4];
  putU32(b, v);
  return std::fwrite(b, 1, 4, f) == 4;
}

bool writeName(std::FILE* f, std::string_view name) {
  // The length must fit its single byte; callers keep names within kMaxNameLength.
  if (!writeU8(f, uint8_t(name.size()))) return false;
  return name.empty() || std::fwrite(name.data(), 1, name.size(), f) == name.size();
}

bool endsInDrawingSuffix(std::string_view name) {
  // The size test comes first because the unsigned subtraction would wrap for shorter names.
  return name.size() >= kDrawingSuffixLength &&
         name.substr(name.size() - kDrawingSuffixLength, kDrawingSuffixLength - 1) == kDrawingSuffixStart;
}

std::string drawingStemOf(std::string_view name) {
  return std::string(endsInDrawingSuffix(name) ? name.substr(0, name.size() - kDrawingSuffixLength) : name);
}

bool holdsDrawingSuffix(std::string_view name) { return name.find(kDrawingSuffixStart) != std::string_view::npos; }

// Cuts at the first match, unlike drawingStemOf: "A_DWB_DWG" gives "A" here and "A_DWB" there.
std::string beforeDrawingSuffix(std::string_view name) { return std::string(name.substr(0, name.find(kDrawingSuffixStart))); }

std::string drawingMember(std::string_view stem, std::string_view suffix) {
  std::string name(stem);
  name += suffix;
  return name;
}

MemberLayout memberLayout(int version, int kind) {
  return MemberLayout{version >= kFlagsByteVersion, kind == kindArchive};
}

// The password check, when flagged, lies between head and tail and is not decoded; the caller
// steps over it.
void decodeMemberHead(const MemberLayout& layout, const uint8_t* head, MemberRecord& record) {
  record.flags = layout.flagsByte ? head[0] : 0;
  const uint8_t* links = head + layout.linksAt();
  record.greater = getU32(links);
  record.smaller = getU32(links + 4);
  record.sameHash = getU32(links + 8);
  record.arrival = getU32(links + 12);
  record.depends = getU32(links + 16);
}

void decodeMemberTail(const MemberLayout& layout, const uint8_t* tail, MemberRecord& record) {
  if (!layout.archive) {
    record.prototype = getU32(tail);
    return;
  }
  record.dateTime = getU32(tail);
  record.size = getU32(tail + 4);
  record.space = getU32(tail + 8);
}

std::vector<uint8_t> encodeMemberRecord(const MemberLayout& layout, const MemberRecord& record, uint32_t* spaceAt) {
  // Without a flags byte no reader could tell that the two password bytes are there, so they are
  // left out.
  const bool password = layout.flagsByte && (record.flags & kMemberHasPassword);
  std::vector<uint8_t> out;
  out.reserve(2 + record.name.size() + layout.fixedLength(password));
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  out.push_back(uint8_t(recMember));
  out.push_back(uint8_t(record.name.size()));
  out.insert(out.end(), record.name.begin(), record.name.end());
  if (layout.flagsByte) out.push_back(record.flags);
  for (uint32_t link : {record.greater, record.smaller, record.sameHash, record.arrival, record.depends}) u32(link);
  if (password) {
    out.push_back(uint8_t(record.passwordCheck));
    out.push_back(uint8_t(record.passwordCheck >> 8));
  }
  if (!layout.archive) {
    u32(record.prototype);
  } else {
    u32(record.dateTime);
    u32(record.size);
    // With a flags byte, no password and the name "ABC", this is 2 + 3 + 1 + 20 + 8 = 34.
    if (spaceAt) *spaceAt = uint32_t(out.size());
    u32(record.space);
  }
  return out;
}

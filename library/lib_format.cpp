#include "library/lib_format.h"

#include "library/lib_session.h"
#include "platform/console.h"

uint16_t nameHash(std::string_view name) {
  uint16_t h = 0xACAD;
  for (char ch : name) {
    // Bytes 0x80-0xFF enter as 0xFF80-0xFFFF.
    uint16_t c = uint16_t(int16_t(static_cast<signed char>(ch)));
    h = uint16_t(h ^ c);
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
      conPrintf("/nUnrecognized type: %c", static_cast<char>(type));
      libSession.errorFlag = true;
      return -1;
  }
}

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
  if (!writeU8(f, uint8_t(name.size()))) return false;
  return name.empty() || std::fwrite(name.data(), 1, name.size(), f) == name.size();
}

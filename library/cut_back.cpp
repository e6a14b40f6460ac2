#include "library/cut_back.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "library/chain_check.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "platform/console.h"
#include "platform/file_truncate.h"

namespace {

uint32_t currentLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  return n < 0 ? 0 : uint32_t(std::min<long>(n, 0xFFFFFFFFL));
}

// Reads a stream length at the current position; the end of the stream.
std::optional<uint64_t> streamEnd(std::FILE* f) {
  long at = std::ftell(f);
  uint32_t n = 0;
  if (at < 0 || !readU32(f, n)) return std::nullopt;
  return uint64_t(at) + kStreamLengthSize + n;
}

// Skips a name (length byte and bytes); false when it is damaged.
bool skipName(std::FILE* f) {
  uint8_t n = 0;
  return readU8(f, n) && n <= kMaxNameLength && std::fseek(f, n, SEEK_CUR) == 0;
}

// End of the record at `offset` of table `slot`.
std::optional<uint64_t> recordEnd(int slot, uint32_t offset, uint32_t length) {
  std::FILE* f = libSession.libraryFile();
  if (slot == slotMembers || slot == slotArrival) {
    MemberHead head;
    if (!readMemberHead(offset, length, head) || std::fseek(f, long(head.streamAt), SEEK_SET) != 0)
      return std::nullopt;
    return streamEnd(f);
  }
  if (offset < kRecordsOffset || offset >= length || std::fseek(f, long(offset), SEEK_SET) != 0) return std::nullopt;
  uint8_t type = 0;
  uint32_t next = 0;
  if (!readU8(f, type)) return std::nullopt;
  if (slot == slotDepends) {
    uint16_t count = 0;
    if (type != recDepends || !readU16(f, count) || !readU32(f, next)) return std::nullopt;
    const bool positions = libSession.libraryKind != kindShared;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t entryType = 0, children = 0;
      if (!readU8(f, entryType) || !skipName(f)) return std::nullopt;
      if (!positions) continue;
      if (std::fseek(f, 4, SEEK_CUR) != 0 || !readU8(f, children)) return std::nullopt;
      for (int c = 0; c < int(int8_t(children)); ++c)
        if (!skipName(f)) return std::nullopt;
    }
  } else {
    if (type != uint8_t(slot == slotProperties ? recProperty : slot == slotLayers ? recLayer
                                                : slot == slotLtypes       ? recLtype
                                                                           : recStyle) ||
        !skipName(f) || !readU32(f, next))
      return std::nullopt;
    if (slot != slotProperties) return streamEnd(f);
    uint8_t valueLength = 0;
    if (!readU8(f, valueLength) || valueLength > kMaxNameLength || std::fseek(f, valueLength, SEEK_CUR) != 0)
      return std::nullopt;
    // A property without a value carries a stream (saved system variables).
    if (valueLength == 0) return streamEnd(f);
  }
  long at = std::ftell(f);
  return at < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(at));
}

// The newest record named `name` on the arrival chain below `end`, or 0.
uint32_t newestBelow(const std::string& name, uint32_t end, uint32_t length) {
  MemberHead head;
  uint32_t previous = 0xFFFFFFFFu;
  for (uint32_t offset = libSession.heads[slotArrival].offset; offset != 0; offset = head.arrival) {
    if (offset >= previous || !readMemberHead(offset, length, head)) return 0;
    previous = offset;
    if (offset < end && head.name == name) return offset;
  }
  return 0;
}

// Whether the bytes from `end` on are an unfinished addition. In an archive
// library the space field of a member record is written only after the heads,
// so the first member record there still holds 0; one with a space figure was
// part of a complete addition, and the heads that do not reach it are
// damaged. Other kinds carry no such mark.
bool tailIsUnfinished(uint32_t end, uint32_t length) {
  std::FILE* f = libSession.libraryFile();
  for (uint32_t at = end; at < length;) {
    uint8_t type = 0;
    if (std::fseek(f, long(at), SEEK_SET) != 0 || !readU8(f, type)) return true;
    if (type == recMember) {
      MemberHead head;
      return !readMemberHead(at, length, head) || libSession.libraryKind != kindArchive || head.space == 0;
    }
    int slot = type == recProperty ? slotProperties : type == recDepends ? slotDepends : type == recLayer ? slotLayers
             : type == recLtype ? slotLtypes : type == recStyle ? slotStyles : -1;
    if (slot < 0) return true;
    std::optional<uint64_t> next = recordEnd(slot, at, length);
    if (!next || *next > length) return true;
    at = uint32_t(*next);
  }
  return true;
}

enum class Mend { done, unreadable, writeFailed };

// Gives every tree link that leads to `end` or beyond the value it had
// before the unfinished addition.
Mend mendTreeLinks(uint32_t end, uint32_t length) {
  std::FILE* f = libSession.libraryFile();
  std::vector<uint32_t> work;
  std::set<uint32_t> seen;
  if (uint32_t root = libSession.heads[slotMembers].offset) work.push_back(root);
  while (!work.empty()) {
    uint32_t offset = work.back();
    work.pop_back();
    if (!seen.insert(offset).second) continue;
    MemberHead head;
    if (!readMemberHead(offset, length, head)) return Mend::unreadable;
    for (int k = 0; k < 3; ++k) {
      uint32_t link = head.links[k];
      if (link >= end) {
        MemberHead added;
        if (!readMemberHead(link, length, added)) return Mend::unreadable;
        link = newestBelow(added.name, end, length);
        if (std::fseek(f, long(head.linksAt + 4 * k), SEEK_SET) != 0 || !writeU32(f, link) || std::fflush(f) != 0)
          return Mend::writeFailed;
      }
      if (link != 0) work.push_back(link);
    }
  }
  return Mend::done;
}

}  // namespace

std::optional<uint32_t> committedEnd() {
  std::FILE* f = libSession.libraryFile();
  if (!f) return std::nullopt;
  const uint32_t length = currentLength(f);
  uint64_t end = kRecordsOffset;
  for (int slot = 0; slot < kTableCount; ++slot) {
    uint32_t offset = libSession.heads[slot].offset;
    if (offset == 0) continue;
    std::optional<uint64_t> e = recordEnd(slot, offset, length);
    if (!e || *e > length) return std::nullopt;
    end = std::max(end, *e);
  }
  return uint32_t(end);
}

Status cutBackUnfinishedAddition() {
  std::FILE* f = libSession.libraryFile();
  if (!f) return Status::ok();
  const uint32_t length = currentLength(f);
  std::optional<uint32_t> end = committedEnd();
  if (!end || *end >= length) return Status::ok();
  if (!tailIsUnfinished(*end, length)) return Status::error("\nCorrupted library file.");
  // A tree that cannot be walked is left to the lookups, which report it.
  Mend mended = mendTreeLinks(*end, length);
  if (mended == Mend::unreadable) return Status::ok();
  if (mended == Mend::writeFailed || !truncateOpenFile(f, *end)) return Status::error("\nError writing to library.");
  libSession.lengthAtOpen = *end;
  return Status::ok();
}

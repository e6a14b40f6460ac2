// The record list of the member in hand: the member, the blocks, layers,
// linetypes and styles it depends on, as the session moves them between the
// library and its scratch file (library/record_access.h). The session owns
// one (LibSession::records).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "compress/stream_copy.h"

struct LibRecordItem;

// A block inserted by a block: the child item, and when read from a
// dependency list the child's name.
struct ChildRef {
  LibRecordItem* item = nullptr;  // none when the child was removed or only named
  std::string name;
};

// A table entry (type 4, 5 or 6) that a record's encoded data refers to.
struct TableUse {
  int type = 0;
  std::string name;
};

// Item flags.
inline constexpr uint8_t itemTarget = 0x01;        // the member the extract driver asked for
inline constexpr uint8_t itemTargetGroup = 0x03;   // bits 0-1 tested together
inline constexpr uint8_t itemStored = 0x04;        // already in the library, not written again
inline constexpr uint8_t itemFromDepends = 0x08;   // added from a stored member's dependency list
inline constexpr uint8_t itemStoredGroup = 0x0C;   // bits 2-3 tested together

// An item's data packed ahead (by a worker process) as a copy into the
// library with `copy` packs `sourceLength` bytes: the bytes that copy
// writes, and what it printed on the way (handed to the session as a notice
// when the bytes are written).
struct PackedStream {
  StreamCopy copy;
  uint32_t sourceLength = 0;
  std::string bytes;
  std::string printed;
};

// One record of the list.
struct LibRecordItem {
  uint32_t dataPosition = 0;     // position of the item's data in the scratch file
  uint32_t dataLength = 0;       // length of that data
  uint32_t libraryPosition = 0;  // record offset in the library (type-16 items)
  uint32_t recordOffset = 0;     // offset of the record read for the item (loadRecordList)
  int type = 0;                  // 4, 5, 6, 9 or 16
  std::string name;              // for type 16 the record offset in decimal
  uint8_t flags = 0;
  LibRecordItem* next = nullptr;  // circular, doubly linked
  LibRecordItem* previous = nullptr;
  int16_t level = 0;  // nesting of a block; 0 for the member and its direct blocks
  std::vector<ChildRef> children;
  // Table entries the item's own data refers to (filled by the encoder);
  // in a kindShared library they make up, with the blocks it inserts, the
  // dependency list of a block record.
  std::vector<TableUse> uses;
  // The item's data packed ahead: written as it is, in place of packing the
  // data again, when the copy that would pack it is the same and so is the
  // data's length (kinds 1 and 2 only).
  std::shared_ptr<const PackedStream> packed;
};

// The record list of the member in hand: a circular list whose first item is
// the member itself. Owns its items. An item's type and name must not change
// once it is in the list (they key the lookup index).
struct RecordList {
  LibRecordItem* first = nullptr;
  // Items by type and name, for findRecordItem.
  std::unordered_multimap<std::string, LibRecordItem*> index;
  RecordList() = default;
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;
  ~RecordList();
  bool empty() const { return first == nullptr; }
  int count() const;
  // The items in list order (a snapshot).
  std::vector<LibRecordItem*> items() const;
};

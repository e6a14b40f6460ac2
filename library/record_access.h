// Record-level access to the open library: lookups through the name tree and
// the table chains, property records, and the record list of the member in
// hand, which moves a member with the blocks, layers, linetypes and styles it
// depends on between the library and the session's scratch file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "compress/stream_copy.h"
#include "library/lib_format.h"
#include "platform/cached_reader.h"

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
// writes, and what it prints on the way.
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

extern RecordList recordList;

// Appends an item (zeroed, with a copy of the name). With a parent, type 9
// and a parent other than the first item, the level is the parent's + 1 and
// the parent gets a child reference to it.
LibRecordItem* addRecordItem(int type, std::string_view name, LibRecordItem* parent = nullptr);
// The first item with this type and exactly this name, or none.
LibRecordItem* findRecordItem(int type, std::string_view name);
void freeRecordList();
// Unlinks and frees one item; child references to it are cleared.
void removeRecordItem(LibRecordItem* item);
// Exchanges the places of two items in the list. Refuses ("\nError:
// attempting to create a self referencing block.") when either is the first
// item; equal arguments succeed.
Status exchangeRecordItems(LibRecordItem* a, LibRecordItem* b);
// Raises the levels of the item's children (transitively) to at least the
// item's level + 1. A cycle of children fails with the self-referencing
// block message.
Status raiseItemLevels(LibRecordItem* item);
// Marks the item as the extraction target (its stream is unpacked without a
// length prefix) and brings the session's target flag in step with it.
void markTarget(LibRecordItem* item);
// States that the item's data is the whole of `file`, from its start: for a
// member stored from an open file of its own (a whole input file, a
// prototype drawing) rather than from the encoder's output in the scratch
// file. storeRecordList copies the item's data by position and length in a
// kindShared library, so a member without them would be stored empty. Fails
// with "\nError reading file." when the file's length cannot be taken or
// does not fit a stream.
Status takeWholeFileData(LibRecordItem* item, std::FILE* file);

// Finds a record by type and name; returns its offset, or 0 when there is
// none (or, after the notice "\nPassword invalid for NAME.", when its
// password is not the session's). On success the library is positioned
// after the record's fixed fields: at the value length of a property, at the
// data of a table entry or member. Fills libSession.search for members. Type
// 16 takes the offset from the record-list item of type 16 with that name.
// Fails with "\nCorrupted library file." or "\nInvalid seek in library
// file." for a damaged chain or tree.
Result<uint32_t> lookupRecord(int type, std::string_view name);
// A record found by findRecord: its offset (0 for none) and the file
// position after its fixed fields (where lookupRecord leaves the library).
struct FoundRecord {
  uint32_t offset = 0;
  uint64_t fieldsEnd = 0;
};
// lookupRecord without moving the library's position (no seek): for
// callers that read what follows through a RecordCursor, or nothing.
Result<FoundRecord> findRecord(int type, std::string_view name);

// Reads of the open library's records by offset, through the session's block
// cache. `length` is the library's length when the cursor was made (0 when
// it cannot be taken); the readers return false past the end of the file.
struct RecordCursor {
  CachedReader* reader = nullptr;
  uint64_t pos = 0;
  uint32_t fileLength = 0;
  uint32_t length() const { return fileLength; }
  [[nodiscard]] bool bytes(void* out, size_t n);
  [[nodiscard]] bool u8(uint8_t& v) { return bytes(&v, 1); }
  [[nodiscard]] bool u16(uint16_t& v);
  [[nodiscard]] bool u32(uint32_t& v);
};
// A cursor on libSession.libraryFile. The cache lives while the library is
// open read-only; in a library open for writing it is refreshed for every
// cursor (the stream's pending writes flushed first), so a cursor sees every
// record written before it was made.
RecordCursor recordCursor();
// Forgets the cache; the session calls it whenever it opens or closes the
// library file.
void forgetRecordCache();
// While one lives, the library is not written: the cursors made meanwhile
// on a library open for writing share one view of it, taken fresh by the
// first, in place of a fresh one each.
class UnwrittenLibraryScope {
 public:
  UnwrittenLibraryScope();
  ~UnwrittenLibraryScope();
  UnwrittenLibraryScope(const UnwrittenLibraryScope&) = delete;
  UnwrittenLibraryScope& operator=(const UnwrittenLibraryScope&) = delete;
};

// Appends a property record and makes it the 'M' head. A caller may append a
// MemberStream right after a property of length 0.
Status appendProperty(std::string_view name, int valueLength, const uint8_t* value);

// Appends the list's member (and in a kindShared library its new shared
// entries) with their data from the scratch file. singleOnly: write only the
// first item and free the list before the data is copied. Each record is
// linked in only once it is complete, so a failure leaves the library's
// content as it was (what was appended is cut back by the caller).
Status storeRecordList(bool singleOnly);
// Finds every item's record and unpacks its data into the scratch file; an
// item without a record fails with "\nError: NAME not found from table X."
// (after the lookup's own message when the lookup failed).
Status loadRecordList();
// The same two with `data` in place of the session's scratch file (which is
// left alone): the stream the member's data comes from, or the one it is
// unpacked into.
Status storeRecordListFrom(std::FILE* data, bool singleOnly);
Status loadRecordListInto(std::FILE* data);
// The dependency list for the current record list (reused in kindShared when
// an equal one exists): its offset.
Result<uint32_t> storeDependencies();
// Adds the entries of the item's dependency list to the record list with the
// given flag bits. A stored record that cannot be found fails without a
// message of its own; a damaged list with "\nError in library file.".
Status loadDependencies(LibRecordItem* item, uint8_t flagBits);

// The copy of one stream between the open library and another file, as the
// session describes it: Cx chunks when `packed` and the library's "C" is 1
// (refused for 2), raw otherwise; the length prefix by lengthPrefixDue; the
// session's low-memory setting, or "normal" once a copy had to lower it.
StreamCopy memberStreamCopy(CopyDirection direction, bool packed);
// Whether a copy writes the 32-bit length in front of what it writes: always
// into the library; out of it only in a kindShared library, and never for
// the extraction target while reading.
bool lengthPrefixDue(CopyDirection direction);
// Copies one stream between the open library and `other` (into the library
// from `other`, or out of it into `other`); the length used (see copyStream).
// The extract tool has no packing side: a copy into the library fails there
// without a message.
Result<int32_t> copyMemberStream(CopyDirection direction, std::FILE* other, int32_t length, bool packed);

// Overwrites the space field of an archive member record in place (the
// position writeRecordList left in libSession.spaceFieldPosition).
// Fails with "\nError writing to library.".
Status patchSpaceField(uint32_t position, uint32_t space);

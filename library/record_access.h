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
#include "library/record_list.h"
#include "platform/cached_reader.h"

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
// none (or, after handing the session the notice "\nPassword invalid for
// NAME.", when its password is not the session's). On success the library is positioned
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
// A cursor on the session's library file. The cache lives while the library is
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

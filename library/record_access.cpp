#include "library/record_access.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "compress/stream_copy.h"
#include "library/lib_session.h"
#include "base/utils.h"


// ---- The record list -------------------------------------------------------

namespace {

std::string indexKey(int type, std::string_view name) {
  std::string key(1, char(type));
  key.append(name);
  return key;
}

void deleteItem(LibRecordItem* item) { delete item; }

// Deletes every item of a circular chain.
void deleteChain(LibRecordItem* first) {
  if (!first) return;
  LibRecordItem* it = first;
  do {
    LibRecordItem* next = it->next;
    deleteItem(it);
    it = next;
  } while (it != first);
}

// Puts the items into the list in the given order.
void relink(const std::vector<LibRecordItem*>& order) {
  size_t n = order.size();
  for (size_t i = 0; i < n; ++i) {
    order[i]->next = order[(i + 1) % n];
    order[i]->previous = order[(i + n - 1) % n];
  }
  libSession.records.first = n ? order[0] : nullptr;
}

void syncTargetFlag() {
  libSession.firstRecordIsTarget = libSession.records.first && (libSession.records.first->flags & itemTarget);
}

}  // namespace

RecordList::~RecordList() {
  index.clear();
  deleteChain(first);
  first = nullptr;
}

int RecordList::count() const {
  int n = 0;
  if (first) {
    const LibRecordItem* it = first;
    do {
      ++n;
      it = it->next;
    } while (it != first);
  }
  return n;
}

std::vector<LibRecordItem*> RecordList::items() const {
  std::vector<LibRecordItem*> v;
  if (first) {
    LibRecordItem* it = first;
    do {
      v.push_back(it);
      it = it->next;
    } while (it != first);
  }
  return v;
}

LibRecordItem* addRecordItem(int type, std::string_view name, LibRecordItem* parent) {
  LibRecordItem* item = nullptr;
  try {
    item = new LibRecordItem;
    item->type = type;
    item->name.assign(name);
    libSession.records.index.emplace(indexKey(type, name), item);
  } catch (const std::bad_alloc&) {
    delete item;
    outOfMemory();
  }
  LibRecordItem*& first = libSession.records.first;
  if (!first) {
    first = item;
    item->next = item->previous = item;
  } else {
    LibRecordItem* last = first->previous;
    item->previous = last;
    item->next = first;
    last->next = item;
    first->previous = item;
  }
  if (parent && type == recMember && parent != first) {
    item->level = int16_t(parent->level + 1);
    parent->children.push_back(ChildRef{item, {}});
  }
  syncTargetFlag();
  return item;
}

LibRecordItem* findRecordItem(int type, std::string_view name) {
  auto [from, to] = libSession.records.index.equal_range(indexKey(type, name));
  if (from == to) return nullptr;
  if (std::next(from) == to) return from->second;
  // Several items of that name: the first in list order.
  std::unordered_set<LibRecordItem*> candidates;
  for (auto i = from; i != to; ++i) candidates.insert(i->second);
  LibRecordItem* it = libSession.records.first;
  do {
    if (candidates.count(it)) return it;
    it = it->next;
  } while (it != libSession.records.first);
  return nullptr;
}

void freeRecordList() {
  deleteChain(libSession.records.first);
  libSession.records.first = nullptr;
  libSession.records.index.clear();
  syncTargetFlag();
}

void removeRecordItem(LibRecordItem* item) {
  if (!item || !libSession.records.first) return;
  auto [from, to] = libSession.records.index.equal_range(indexKey(item->type, item->name));
  for (auto i = from; i != to; ++i) {
    if (i->second == item) {
      libSession.records.index.erase(i);
      break;
    }
  }
  if (item->next == item) {
    libSession.records.first = nullptr;
  } else {
    item->previous->next = item->next;
    item->next->previous = item->previous;
    if (libSession.records.first == item) libSession.records.first = item->next;
    // No child reference may point at the freed item.
    LibRecordItem* it = libSession.records.first;
    do {
      for (ChildRef& c : it->children)
        if (c.item == item) c.item = nullptr;
      it = it->next;
    } while (it != libSession.records.first);
  }
  deleteItem(item);
  syncTargetFlag();
}

namespace {
Status selfReference() { return Status::error("\nError: attempting to create a self referencing block."); }
}  // namespace

Status exchangeRecordItems(LibRecordItem* a, LibRecordItem* b) {
  if (a == b) return Status::ok();
  if (a == libSession.records.first || b == libSession.records.first) return selfReference();
  // The items change places, so that references to them stay valid.
  std::vector<LibRecordItem*> order = libSession.records.items();
  for (LibRecordItem*& it : order) {
    if (it == a) {
      it = b;
    } else if (it == b) {
      it = a;
    }
  }
  relink(order);
  return Status::ok();
}

Status raiseItemLevels(LibRecordItem* item) {
  if (!item) return Status::ok();
  // Along an acyclic chain of children no level rises above the highest
  // level plus the number of items; a higher one means a block that inserts
  // itself.
  int highest = 0;
  for (LibRecordItem* it : libSession.records.items()) highest = std::max<int>(highest, it->level);
  int limit = std::min(highest + libSession.records.count(), int(std::numeric_limits<int16_t>::max()) - 1);
  // Every block reachable from the item is relaxed until no child sits at or
  // below its parent's level.
  std::vector<LibRecordItem*> work{item};
  std::unordered_set<LibRecordItem*> seen{item};
  for (size_t i = 0; i < work.size(); ++i) {
    for (const ChildRef& c : work[i]->children) {
      if (c.item && seen.insert(c.item).second) work.push_back(c.item);
    }
  }
  while (!work.empty()) {
    LibRecordItem* it = work.back();
    work.pop_back();
    for (const ChildRef& c : it->children) {
      LibRecordItem* child = c.item;
      if (!child || child->level > it->level) continue;
      if (it->level + 1 > limit) return selfReference();
      child->level = int16_t(it->level + 1);
      work.push_back(child);
    }
  }
  return Status::ok();
}

void markTarget(LibRecordItem* item) {
  if (item) item->flags |= itemTarget;
  syncTargetFlag();
}

Status takeWholeFileData(LibRecordItem* item, std::FILE* file) {
  long length = -1;
  if (item && file && std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || length > std::numeric_limits<int32_t>::max() - 1 || std::fseek(file, 0, SEEK_SET) != 0)
    return Status::error("\nError reading file.");
  item->dataPosition = 0;
  item->dataLength = uint32_t(length);
  return Status::ok();
}

// ---- Reading records -------------------------------------------------------

namespace {
CachedReader& recordCache() {
  static CachedReader cache;
  return cache;
}

// Member lookups in a library open read-only, remembered so that a listing or
// extraction of many members walks each stretch of the name tree once. The
// walk for a name is fixed by its hash until it reaches the record of that
// name (records of another hash cannot hold it), so every name of one hash
// shares one path: `frontier` keeps how far walks for a hash have gone, and
// `reached` where the path arrives at each record passed on the way that has
// the hash (so that a later lookup of that name starts right at it). A walk
// resumed from either makes the same reads and checks, and gives the same
// result and search state, as one from the root.
struct WalkPoint {
  uint32_t offset = 0;
  uint32_t linkPosition = 0;
  uint32_t stepsLeft = 0;
};
struct MemberWalks {
  std::unordered_map<std::string, WalkPoint> reached;
  std::unordered_map<uint16_t, WalkPoint> frontier;
};
MemberWalks& memberWalks() {
  static MemberWalks walks;
  return walks;
}

void forgetMemberWalks() {
  memberWalks().reached.clear();
  memberWalks().frontier.clear();
}

// Where the walk for `name` can start; false: at the root.
bool resumeWalk(std::string_view name, uint16_t hash, WalkPoint& at) {
  MemberWalks& walks = memberWalks();
  if (auto it = walks.reached.find(std::string(name)); it != walks.reached.end()) {
    at = it->second;
    return true;
  }
  if (auto it = walks.frontier.find(hash); it != walks.frontier.end()) {
    at = it->second;
    return true;
  }
  return false;
}
}  // namespace

bool RecordCursor::bytes(void* out, size_t n) {
  if (!reader || !reader->read(pos, std::span<uint8_t>(static_cast<uint8_t*>(out), n))) return false;
  pos += n;
  return true;
}

bool RecordCursor::u16(uint16_t& v) {
  uint8_t b[2];
  if (!bytes(b, 2)) return false;
  v = getU16(b);
  return true;
}

bool RecordCursor::u32(uint32_t& v) {
  uint8_t b[4];
  if (!bytes(b, 4)) return false;
  v = getU32(b);
  return true;
}

namespace {
// The open UnwrittenLibraryScopes, and whether a cursor took its view in
// the outermost one.
struct UnwrittenScopes {
  int depth = 0;
  bool viewTaken = false;
};
UnwrittenScopes unwrittenScopes;
}  // namespace

UnwrittenLibraryScope::UnwrittenLibraryScope() {
  // The outermost scope takes a fresh view with its first cursor.
  if (unwrittenScopes.depth++ == 0) unwrittenScopes.viewTaken = false;
}

UnwrittenLibraryScope::~UnwrittenLibraryScope() { --unwrittenScopes.depth; }

RecordCursor recordCursor() {
  CachedReader& cache = recordCache();
  const bool viewHeld = unwrittenScopes.depth > 0 && unwrittenScopes.viewTaken;
  if (cache.file() != libSession.libraryFile() || (!libSession.readOnly && !viewHeld)) {
    cache.attach(libSession.libraryFile());
    forgetMemberWalks();
  }
  if (unwrittenScopes.depth > 0) unwrittenScopes.viewTaken = true;
  RecordCursor c;
  c.reader = &cache;
  std::optional<uint64_t> n = cache.length();
  c.fileLength = n ? uint32_t(std::min<uint64_t>(*n, std::numeric_limits<uint32_t>::max())) : 0;
  return c;
}

void forgetRecordCache() {
  recordCache().attach(nullptr);
  forgetMemberWalks();
}

namespace {

uint32_t libraryLength() {
  std::FILE* f = libSession.libraryFile();
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  return n < 0 ? 0 : uint32_t(std::min<long>(n, std::numeric_limits<uint32_t>::max()));
}

// Upper bound on the records a walk can visit: every record takes at least
// seven bytes, so a longer walk follows a cycle of links.
uint32_t walkLimit(uint32_t length) { return length / 7 + 1; }

Status corrupted() { return Status::error("\nCorrupted library file."); }
Status invalidSeek() { return Status::error("\nInvalid seek in library file."); }
Status writeError() { return Status::error("\nError writing to library."); }
Status dependencyError() { return Status::error("\nError in library file."); }
// A failure that the step before has reported, or that has no words.
Status quietFailure() { return Status::error(""); }

// Leaves the library stream where a lookup ended, for the caller's reads.
Status positionAt(uint64_t pos) {
  if (std::fseek(libSession.libraryFile(), long(pos), SEEK_SET) != 0) return invalidSeek();
  return Status::ok();
}


// Reads the head of the dependency list at `offset`, leaving the library at
// its first entry; false when the offset or the head is damaged.
bool readDependsHead(std::FILE* f, uint32_t offset, uint32_t length, uint16_t& count, uint32_t& next) {
  if (offset >= length || std::fseek(f, long(offset), SEEK_SET) != 0) return false;
  uint8_t type = 0;
  return readU8(f, type) && type == recDepends && readU16(f, count) && readU32(f, next);
}

// Reads a name of a dependency list into `buffer`; false when it is damaged.
bool readDependsName(std::FILE* f, char* buffer, uint8_t& nameLength) {
  return readU8(f, nameLength) && nameLength <= kMaxNameLength && std::fread(buffer, 1, nameLength, f) == nameLength;
}

// Reads the type and name of one list entry; false when they are damaged.
bool readDependsEntry(std::FILE* f, uint8_t& entryType, char* buffer, uint8_t& nameLength) {
  return readU8(f, entryType) && entryType < kFirstInvalidEntryType && readDependsName(f, buffer, nameLength);
}

enum class DependsList { absent, ready };

// The same reads of a dependency list through a record cursor.
bool readDependsName(RecordCursor& c, char* buffer, uint8_t& nameLength) {
  return c.u8(nameLength) && nameLength <= kMaxNameLength && c.bytes(buffer, nameLength);
}
bool readDependsEntry(RecordCursor& c, uint8_t& entryType, char* buffer, uint8_t& nameLength) {
  return c.u8(entryType) && entryType < kFirstInvalidEntryType && readDependsName(c, buffer, nameLength);
}

// seekDependencies through the record cache: `c` is left at the list's
// first entry; the library stream is not moved.
Result<DependsList> findDependencies(int type, const std::string& name, uint16_t& count, RecordCursor& c) {
  if (!libSession.libraryFile()) return quietFailure();
  Result<FoundRecord> found = findRecord(type, name);
  if (found.failed()) return found.status();
  if (found.value().offset == 0) return quietFailure();
  uint32_t offset = libSession.search.depends;
  if (offset == 0) return DependsList::absent;
  c = recordCursor();
  if (offset >= c.length()) return dependencyError();
  c.pos = offset;
  uint8_t listType = 0;
  uint32_t next = 0;
  if (!c.u8(listType) || listType != recDepends || !c.u16(count) || !c.u32(next)) return dependencyError();
  return DependsList::ready;
}

// Finds the stored record and reads the head of its dependency list; fails
// when the record is not found (without a message of its own) or the list
// is damaged.
Result<DependsList> seekDependencies(int type, const std::string& name, uint16_t& count) {
  std::FILE* f = libSession.libraryFile();
  if (!f) return quietFailure();
  Result<uint32_t> found = lookupRecord(type, name);
  if (found.failed()) return found.status();
  if (found.value() == 0) return quietFailure();
  uint32_t offset = libSession.search.depends;
  if (offset == 0) return DependsList::absent;
  uint32_t next = 0;
  if (!readDependsHead(f, offset, libraryLength(), count, next)) return dependencyError();
  return DependsList::ready;
}

}  // namespace

namespace {

// Reads the fields of the member record found at the cursor (just after its
// name) into the search state. `refused`: the record has a password that the
// session does not give (the notice is printed; the lookup finds nothing).
Status readFoundMember(RecordCursor& c, int type, std::string_view name, bool& refused) {
  SearchState& s = libSession.search;
  const MemberLayout layout = memberLayout(libSession.version, libSession.libraryKind);
  MemberRecord r;
  uint8_t head[kMaxMemberHeadLength];
  if (!c.bytes(head, layout.headLength())) return corrupted();
  decodeMemberHead(layout, head, r);
  s.greater = r.greater;
  s.smaller = r.smaller;
  s.sameHash = r.sameHash;
  s.depends = r.depends;
  s.passwordCheck = 0;
  if ((r.flags & kMemberHasPassword) && !c.u16(s.passwordCheck)) return corrupted();
  refused = type == recMember && s.passwordCheck != 0 && s.passwordCheck != libSession.passwordValue;
  if (refused) {
    if (!libSession.settings.extractTool) tellNotice(libSession, "\nPassword invalid for " + std::string(std::string(name).c_str()) + ".");
    return Status::ok();
  }
  uint8_t tail[kMemberArchiveLength];
  if (!layout.archive) {
    if (!c.bytes(tail, layout.tailLength())) return corrupted();
    decodeMemberTail(layout, tail, r);
    s.prototype = r.prototype;
    s.size = s.space = 0;
    return Status::ok();
  }
  s.prototype = 0;
  if (libSession.mode != kModeReading) {
    c.pos += layout.tailLength();
    return Status::ok();
  }
  if (!c.bytes(tail, layout.tailLength())) return corrupted();
  decodeMemberTail(layout, tail, r);
  s.time = uint16_t(r.dateTime);
  s.date = uint16_t(r.dateTime >> 16);
  s.size = r.size;
  s.space = r.space;
  return Status::ok();
}

// One step down the member name tree from the record of another name at the
// cursor: the link to follow for `hash`, noting the walk for later lookups.
Status stepDownTree(RecordCursor& c, uint32_t offset, std::string_view recName, uint16_t hash, bool remember,
                    uint32_t stepsLeft, uint32_t& next) {
  SearchState& s = libSession.search;
  const MemberLayout layout = memberLayout(libSession.version, libSession.libraryKind);
  const size_t skip = layout.linksAt();
  uint8_t fields[13];
  if (!c.bytes(fields, skip + 12)) return corrupted();
  const uint32_t links[3] = {getU32(fields + skip), getU32(fields + skip + 4), getU32(fields + skip + 8)};
  uint16_t recHash = nameHash(recName);
  int which = recHash < hash ? 0 : recHash > hash ? 1 : 2;
  if (remember && which == 2)
    memberWalks().reached.try_emplace(std::string(recName), WalkPoint{offset, s.linkPosition, stepsLeft + 1});
  s.linkPosition = offset + 2 + uint32_t(recName.size()) + layout.linksAt() + 4 * which;
  next = links[which];
  if (remember) memberWalks().frontier[hash] = WalkPoint{next, s.linkPosition, stepsLeft};
  return Status::ok();
}

// Where a lookup starts: the table head (or the record-list item for type
// 16); false for a table that is not searched by name.
Result<bool> lookupStart(int type, std::string_view name, uint32_t& offset) {
  if (type == recMemberAt) {
    LibRecordItem* item = findRecordItem(recMemberAt, name);
    offset = item ? item->libraryPosition : 0;
    return true;
  }
  int slot = tableIndex(type);
  if (slot < 0) return unknownRecordType(type);
  // The dependency table and the arrival chain are not searched by name.
  if (type == recDepends || type == recArrival) return false;
  offset = libSession.heads[slot].offset;
  return true;
}

}  // namespace

Result<uint32_t> lookupRecord(int type, std::string_view name) {
  Result<FoundRecord> found = findRecord(type, name);
  if (found.failed()) return found.status();
  if (found.value().offset != 0) QOR_TRY(positionAt(found.value().fieldsEnd));
  return found.value().offset;
}

Result<FoundRecord> findRecord(int type, std::string_view name) {
  SearchState& s = libSession.search;
  uint16_t hash = 0;
  if (type == recMember) {
    s.linkPosition = 0;
    s.greater = s.smaller = s.sameHash = 0;
    hash = nameHash(name);
  }
  uint32_t offset = 0;
  Result<bool> searched = lookupStart(type, name, offset);
  if (searched.failed()) return searched.status();
  if (!searched.value() || !libSession.libraryFile()) return FoundRecord{};

  RecordCursor c = recordCursor();
  uint32_t length = c.length();
  uint32_t stepsLeft = walkLimit(length);
  const bool remember = type == recMember && libSession.readOnly;
  if (WalkPoint at; remember && resumeWalk(name, hash, at)) {
    offset = at.offset;
    s.linkPosition = at.linkPosition;
    stepsLeft = at.stepsLeft;
  }
  char buffer[kMaxNameLength];
  while (offset != 0) {
    if (stepsLeft-- == 0) return corrupted();
    if (offset >= length) return invalidSeek();
    c.pos = offset;
    uint8_t head[2];
    if (!c.bytes(head, 2)) return corrupted();
    const uint8_t recType = head[0], nameLength = head[1];
    int counted = (type == recMemberAt && recType == recMember) ? int(recMemberAt) : int(recType);
    if (counted != type || nameLength > kMaxNameLength) return corrupted();
    if (!c.bytes(buffer, nameLength)) return corrupted();
    std::string_view recName(buffer, nameLength);

    const bool member = type == recMember || type == recMemberAt;
    if (type == recMemberAt || recName == name) {
      if (member) {
        bool refused = false;
        QOR_TRY(readFoundMember(c, type, name, refused));
        if (refused) return FoundRecord{};
      } else {
        uint32_t next = 0;
        if (!c.u32(next)) return corrupted();
      }
      return FoundRecord{offset, c.pos};
    }
    if (type == recMember) {
      QOR_TRY(stepDownTree(c, offset, recName, hash, remember, stepsLeft, offset));
    } else if (!c.u32(offset)) {
      return corrupted();
    }
  }
  return FoundRecord{};
}

// ---- Writing records -------------------------------------------------------

namespace {

// Positions the library at its end; returns the offset, or 0 when the file
// cannot take another record (4 GiB of offsets).
Result<uint32_t> appendPosition() {
  std::FILE* f = libSession.libraryFile();
  if (std::fseek(f, 0, SEEK_END) != 0) return quietFailure();
  long end = std::ftell(f);
  if (end < long(kRecordsOffset) || uint64_t(end) > std::numeric_limits<uint32_t>::max() - 65536u)
    return writeError();
  return uint32_t(end);
}

// The library's end still has an offset.
Status endWithinOffsets() {
  std::FILE* f = libSession.libraryFile();
  if (std::fseek(f, 0, SEEK_END) != 0) return quietFailure();
  long end = std::ftell(f);
  if (end < 0 || uint64_t(end) > std::numeric_limits<uint32_t>::max()) return writeError();
  return Status::ok();
}

// Walks the 'D' chain for a list of n entries that all pass has(type, name):
// its offset in `at`, 0 when there is none; fails on a damaged chain.
template <class Has>
Status findEqualDependsList(size_t n, Has has, uint32_t& at) {
  std::FILE* f = libSession.libraryFile();
  uint32_t length = libraryLength();
  uint32_t stepsLeft = walkLimit(length);
  char buffer[kMaxNameLength];
  at = 0;
  for (uint32_t offset = libSession.heads[slotDepends].offset; offset != 0;) {
    uint16_t count = 0;
    uint32_t next = 0;
    if (stepsLeft-- == 0 || !readDependsHead(f, offset, length, count, next)) return dependencyError();
    if (count == n) {
      size_t found = 0;
      for (; found < n; ++found) {
        uint8_t entryType = 0, nameLength = 0;
        if (!readDependsEntry(f, entryType, buffer, nameLength)) return dependencyError();
        if (!has(entryType, std::string_view(buffer, nameLength))) break;
      }
      if (found == n) {
        at = offset;
        return Status::ok();
      }
    }
    offset = next;
  }
  return Status::ok();
}

// The lists of the 'D' chain by content, so that finding an equal list does
// not walk the whole chain on disk for every block record of a shared
// library. Built by one walk, kept up to date by appendDependsList, built
// again when the library or the chain's head is not the one it was built
// for. Lists whose entries cannot be read are not indexed; a search for a
// list of their length walks the chain, which reports them.
struct DependsIndex {
  const std::FILE* file = nullptr;
  uint32_t head = 0;
  bool built = false;
  std::map<std::string, uint32_t> byContent;  // the first (newest) list of each content
  std::set<size_t> unreadCounts;
};
DependsIndex dependsIndex;

// A list's content as a key: its entries (type, name length, name), sorted.
void addDependsEntry(std::vector<std::string>& entries, int type, std::string_view name) {
  std::string e(1, char(type));
  e += char(name.size() > 255 ? 255 : name.size());
  e += name;
  entries.push_back(std::move(e));
}
std::string dependsKey(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  std::string key;
  for (const std::string& e : entries) key += e;
  return key;
}

// Brings the index up to date; fails on a damaged chain.
Status indexDependsLists() {
  std::FILE* f = libSession.libraryFile();
  const uint32_t head = libSession.heads[slotDepends].offset;
  if (dependsIndex.built && dependsIndex.file == f && dependsIndex.head == head) return Status::ok();
  dependsIndex = DependsIndex{};
  uint32_t length = libraryLength();
  uint32_t stepsLeft = walkLimit(length);
  char buffer[kMaxNameLength];
  for (uint32_t offset = head; offset != 0;) {
    uint16_t count = 0;
    uint32_t next = 0;
    if (stepsLeft-- == 0 || !readDependsHead(f, offset, length, count, next)) return dependencyError();
    std::vector<std::string> entries;
    for (size_t k = 0; k < count; ++k) {
      uint8_t entryType = 0, nameLength = 0;
      if (!readDependsEntry(f, entryType, buffer, nameLength)) break;
      addDependsEntry(entries, entryType, std::string_view(buffer, nameLength));
    }
    if (entries.size() == count)
      dependsIndex.byContent.emplace(dependsKey(std::move(entries)), offset);
    else
      dependsIndex.unreadCounts.insert(count);
    offset = next;
  }
  dependsIndex.file = f;
  dependsIndex.head = head;
  dependsIndex.built = true;
  return Status::ok();
}

// findEqualDependsList for the list of `entries` (distinct), through the
// index.
template <class Has>
Status findEqualDependsList(const std::vector<std::string>& entries, Has has, uint32_t& at) {
  at = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    QOR_TRY(indexDependsLists());
    if (dependsIndex.unreadCounts.count(entries.size())) return findEqualDependsList(entries.size(), has, at);
    auto found = dependsIndex.byContent.find(dependsKey(entries));
    if (found == dependsIndex.byContent.end()) return Status::ok();
    // The list found is read back, in case the index is of another library
    // that had its file handle and chain head.
    std::FILE* f = libSession.libraryFile();
    uint16_t count = 0;
    uint32_t next = 0;
    char buffer[kMaxNameLength];
    bool same = readDependsHead(f, found->second, libraryLength(), count, next) && count == entries.size();
    for (size_t k = 0; same && k < count; ++k) {
      uint8_t entryType = 0, nameLength = 0;
      same = readDependsEntry(f, entryType, buffer, nameLength) && has(entryType, std::string_view(buffer, nameLength));
    }
    if (same) {
      at = found->second;
      return Status::ok();
    }
    dependsIndex.built = false;
  }
  return findEqualDependsList(entries.size(), has, at);
}

// Appends a dependency list of n entries, which write(f) writes, at the head
// of the 'D' chain: its offset. `entries`, when given, is the list's content
// for the index.
template <class Write>
Result<uint32_t> appendDependsList(size_t n, Write write, const std::vector<std::string>* entries = nullptr) {
  const bool indexed = dependsIndex.built && dependsIndex.file == libSession.libraryFile() &&
                       dependsIndex.head == libSession.heads[slotDepends].offset;
  std::FILE* f = libSession.libraryFile();
  Result<uint32_t> at = appendPosition();
  if (at.failed()) return at;
  const uint32_t offset = at.value();
  bool ok = writeU8(f, recDepends) && writeU16(f, uint16_t(n)) && writeU32(f, libSession.heads[slotDepends].offset) &&
            write(f);
  if (!ok || std::ferror(f)) return writeError();
  libSession.heads[slotDepends].offset = offset;
  if (indexed && entries) {
    dependsIndex.head = offset;
    dependsIndex.byContent[dependsKey(*entries)] = offset;
  } else {
    dependsIndex.built = false;
  }
  return offset;
}

}  // namespace

Status appendProperty(std::string_view name, int valueLength, const uint8_t* value) {
  std::FILE* f = libSession.libraryFile();
  if (!f || name.size() > size_t(kMaxNameLength) || valueLength < 0 || valueLength > kMaxNameLength)
    return quietFailure();
  Result<uint32_t> offset = appendPosition();
  if (offset.failed()) return offset.status();
  bool ok = writeU8(f, recProperty) && writeName(f, name) && writeU32(f, libSession.heads[slotProperties].offset) &&
            writeU8(f, uint8_t(valueLength)) &&
            (valueLength == 0 || std::fwrite(value, 1, size_t(valueLength), f) == size_t(valueLength));
  libSession.heads[slotProperties].offset = offset.value();
  return ok && !std::ferror(f) ? Status::ok() : quietFailure();
}

Result<uint32_t> storeDependencies() {
  std::FILE* f = libSession.libraryFile();
  std::vector<LibRecordItem*> items = libSession.records.items();
  if (items.empty() || !f) return quietFailure();
  size_t n = items.size() - 1;
  if (n > 0xFFFF) return dependencyError();

  std::vector<std::string> entries;
  if (libSession.libraryKind == kindShared) {
    for (size_t i = 1; i <= n; ++i) addDependsEntry(entries, items[i]->type, items[i]->name);
    uint32_t equal = 0;
    auto listed = [](int type, std::string_view name) { return findRecordItem(type, name) != nullptr; };
    QOR_TRY(findEqualDependsList(entries, listed, equal));
    if (equal) return equal;
  }

  return appendDependsList(n, [&](std::FILE* out) {
    bool ok = true;
    for (size_t i = 1; i <= n && ok; ++i) {
      LibRecordItem* it = items[i];
      ok = writeU8(out, uint8_t(it->type)) && writeName(out, std::string_view(it->name).substr(0, kMaxNameLength));
      if (ok && libSession.libraryKind != kindShared) ok = writeU32(out, it->dataPosition) && writeU8(out, kNoChildren);
    }
    return ok;
  }, libSession.libraryKind == kindShared ? &entries : nullptr);
}

namespace {

// The (type, name) entries of the dependency list of a stored member of a
// kindShared library (whose lists hold no data positions).
Status storedDependencyNames(const LibRecordItem* item, std::vector<TableUse>& out) {
  uint16_t count = 0;
  Result<DependsList> list = seekDependencies(item->type, item->name, count);
  if (list.failed()) return list.status();
  if (list.value() == DependsList::absent) return Status::ok();
  std::FILE* f = libSession.libraryFile();
  char buffer[kMaxNameLength];
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entryType = 0, nameLength = 0;
    if (!readDependsEntry(f, entryType, buffer, nameLength)) return dependencyError();
    out.push_back(TableUse{entryType, std::string(buffer, nameLength)});
  }
  return Status::ok();
}

}  // namespace

Status loadDependencies(LibRecordItem* item, uint8_t flagBits) {
  if (!item) return quietFailure();
  uint16_t count = 0;
  RecordCursor f;
  Result<DependsList> list = findDependencies(item->type, std::string(item->name), count, f);
  if (list.failed()) return list.status();
  if (list.value() == DependsList::absent) return Status::ok();
  bool withPositions = libSession.libraryKind != kindShared;
  char buffer[kMaxNameLength];
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entryType = 0, nameLength = 0;
    if (!readDependsEntry(f, entryType, buffer, nameLength)) return dependencyError();
    // Only table entries and blocks can be depended on.
    if (entryType != recLtype && entryType != recLayer && entryType != recStyle && entryType != recMember)
      return dependencyError();
    LibRecordItem* added = addRecordItem(entryType, std::string_view(buffer, nameLength));
    added->flags |= flagBits;
    if (withPositions) {
      uint8_t childCount = 0;
      if (!f.u32(added->dataPosition) || !f.u8(childCount)) return dependencyError();
      int children = int8_t(childCount);
      for (int c = 0; c < children; ++c) {
        if (!readDependsName(f, buffer, nameLength)) return dependencyError();
        added->children.push_back(ChildRef{nullptr, std::string(buffer, nameLength)});
      }
    }
  }
  syncTargetFlag();
  return Status::ok();
}

namespace {

// Orders the list by level: the walk keeps the first item of the highest
// level seen so far and exchanges it with any later item of a lower level,
// until a walk finds the levels non-decreasing. The items before the item
// exchanged stay ordered, so each walk resumes there.
Status orderByLevel() {
  std::vector<LibRecordItem*> order = libSession.records.items();
  size_t highest = 0;
  for (size_t i = 0; i < order.size();) {
    if (order[i]->level > order[highest]->level) highest = i;
    if (order[i]->level >= order[highest]->level) {
      ++i;
      continue;
    }
    if (highest == 0) {
      relink(order);
      return selfReference();
    }
    std::swap(order[highest], order[i]);
    // A new walk passes the unchanged, ordered items before the exchanged
    // one without change: resume there, with the first item of the highest
    // level among them.
    i = highest;
    highest = i - 1;
    while (highest > 0 && order[highest - 1]->level == order[i - 1]->level) --highest;
  }
  relink(order);
  return Status::ok();
}

// Brings in the dependency lists of the items already stored; an entry that
// arrives this way replaces an earlier item of the same type and name.
Status expandStoredItems() {
  LibRecordItem* it = libSession.records.first;
  do {
    if (it->flags & itemStored) {
      LibRecordItem* last = libSession.records.first->previous;
      QOR_TRY(loadDependencies(it, itemFromDepends));
      LibRecordItem* cur = last;
      for (;;) {
        LibRecordItem* next = cur->next;
        LibRecordItem* earlier = findRecordItem(cur->type, cur->name);
        if (earlier && earlier != cur) {
          // The member itself never leaves the head of the list: the
          // newcomer is the one dropped then.
          LibRecordItem* drop = earlier == libSession.records.first ? cur : earlier;
          if (drop == it) it = it->previous;
          removeRecordItem(drop);
        }
        if (next == libSession.records.first) break;
        cur = next;
      }
    }
    it = it->next;
  } while (it != libSession.records.first);
  return Status::ok();
}

// In a kindShared library a block record is shared by name with every later
// drawing that inserts a block of that name, and such a drawing takes the
// block's dependency list into its own: the list names what the block
// itself needs (the blocks it inserts, nested ones included, and the table
// entries their entities use), not what the drawing that first stored it
// needed.
using NameSet = std::set<std::pair<int, std::string>>;

Status collectNeeds(LibRecordItem* item, NameSet& needs, std::set<const LibRecordItem*>& seen) {
  if (!seen.insert(item).second) return Status::ok();
  if (item->flags & itemStored) {
    std::vector<TableUse> stored;
    QOR_TRY(storedDependencyNames(item, stored));
    for (TableUse& u : stored) needs.insert({u.type, std::move(u.name)});
    return Status::ok();
  }
  for (const ChildRef& c : item->children) {
    if (!c.item) continue;
    needs.insert({recMember, c.item->name});
    QOR_TRY(collectNeeds(c.item, needs, seen));
  }
  for (const TableUse& u : item->uses) {
    needs.insert({u.type, u.name});
    if (LibRecordItem* entry = findRecordItem(u.type, u.name)) QOR_TRY(collectNeeds(entry, needs, seen));
  }
  return Status::ok();
}

// What each new block record of the list needs, by block name.
Status blockNeeds(std::map<std::string, NameSet>& out) {
  for (LibRecordItem* it : libSession.records.items()) {
    if (it == libSession.records.first || it->type != recMember || (it->flags & itemStoredGroup)) continue;
    NameSet needs;
    std::set<const LibRecordItem*> seen;
    QOR_TRY(collectNeeds(it, needs, seen));
    needs.erase({recMember, it->name});
    out[it->name] = std::move(needs);
  }
  return Status::ok();
}

// The offset of a kindShared dependency list naming exactly `needs`: an
// equal list of the 'D' chain, else a new one; 0 for an empty set.
Result<uint32_t> sharedDependencyList(const NameSet& needs) {
  std::FILE* f = libSession.libraryFile();
  if (needs.empty() || !f) return uint32_t(0);
  if (needs.size() > 0xFFFF) return dependencyError();
  uint32_t equal = 0;
  auto needed = [&](int type, std::string_view name) { return needs.count({type, std::string(name)}) != 0; };
  std::vector<std::string> entries;
  for (const auto& [type, name] : needs) addDependsEntry(entries, type, name);
  QOR_TRY(findEqualDependsList(entries, needed, equal));
  if (equal) return equal;
  return appendDependsList(needs.size(), [&](std::FILE* out) {
    bool ok = true;
    for (const auto& [type, name] : needs)
      ok = ok && writeU8(out, uint8_t(type)) && writeName(out, std::string_view(name).substr(0, kMaxNameLength));
    return ok;
  }, &entries);
}

}  // namespace

namespace {

// What the record list needs before its records are written: its items in
// level order, the dependency lists of stored items brought in, and the
// member's dependency list (0 for a member alone). In a kindShared library
// `needs` gets what each new block record needs.
Status prepareRecordList(bool singleOnly, uint32_t& depends, std::map<std::string, NameSet>& needs) {
  depends = 0;
  if (libSession.records.first->next == libSession.records.first) return Status::ok();
  QOR_TRY(orderByLevel());
  if (libSession.libraryKind == kindShared && !singleOnly) QOR_TRY(blockNeeds(needs));
  QOR_TRY(expandStoredItems());
  Result<uint32_t> list = storeDependencies();
  if (list.failed()) return list.status();
  depends = list.value();
  return Status::ok();
}

// Appends the record of one item (its fixed fields; a member links to the
// session's search state); `offset` receives where it begins.
Status appendRecordHead(const LibRecordItem* it, int slot, uint32_t itemDepends, uint32_t& offset) {
  std::FILE* lib = libSession.libraryFile();
  Result<uint32_t> at = appendPosition();
  if (at.failed()) return at.status();
  offset = at.value();
  if (it->type != recMember) {
    bool ok = writeU8(lib, uint8_t(it->type)) && writeName(lib, it->name) && writeU32(lib, libSession.heads[slot].offset);
    return ok && !std::ferror(lib) ? Status::ok() : writeError();
  }
  const SearchState& s = libSession.search;
  MemberRecord r;
  r.name = it->name;
  r.flags = libSession.passwordValue != 0 ? kMemberHasPassword : 0;
  r.greater = s.greater;
  r.smaller = s.smaller;
  r.sameHash = s.sameHash;
  r.arrival = libSession.heads[slotArrival].offset;
  r.depends = itemDepends;
  r.passwordCheck = libSession.passwordValue;
  r.prototype = libSession.prototypeOffset;
  r.dateTime = uint32_t(libSession.memberTime) | (uint32_t(libSession.memberDate) << 16);
  r.size = libSession.memberSize;
  r.space = libSession.memberSpace;
  const MemberLayout layout = memberLayout(libSession.version, libSession.libraryKind);
  uint32_t spaceAt = 0;
  const std::vector<uint8_t> bytes = encodeMemberRecord(layout, r, &spaceAt);
  if (layout.archive) libSession.spaceFieldPosition = offset + spaceAt;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), lib) == bytes.size();
  return ok && !std::ferror(lib) ? Status::ok() : writeError();
}

// Writes a stream packed ahead, as the copy it stands for would: what it
// printed, then its bytes; the copy's length.
Result<int32_t> writePackedStream(const PackedStream& packed) {
  std::FILE* lib = libSession.libraryFile();
  tellNotice(libSession, packed.printed);
  if (!packed.bytes.empty() && std::fwrite(packed.bytes.data(), 1, packed.bytes.size(), lib) != packed.bytes.size())
    return writeError();
  if (std::ferror(lib)) return writeError();
  return int32_t(packed.sourceLength);
}

// Whether `packed` holds what packing `length` bytes into the library now
// would write.
bool packedAsNow(const PackedStream* packed, bool member, long length) {
  if (!packed || long(packed->sourceLength) != length) return false;
  const StreamCopy now = memberStreamCopy(CopyDirection::intoLibrary, member);
  const StreamCopy& then = packed->copy;
  return now.direction == then.direction && now.packing == then.packing && now.lengthPrefix == then.lengthPrefix &&
         now.lowMemory == then.lowMemory && now.storeChunks == then.storeChunks;
}

// Copies the item's data after its record: from its place in `temp`
// (kindShared), else the whole of `temp` (or what was packed of it ahead).
Status appendItemData(std::FILE* temp, LibRecordItem* it, bool shared, bool singleOnly) {
  const bool member = it->type == recMember;
  Result<int32_t> copied = 0;
  if (shared) {
    if (std::fseek(temp, long(it->dataPosition), SEEK_SET) != 0) return quietFailure();
    copied = copyMemberStream(CopyDirection::intoLibrary, temp, int32_t(it->dataLength), member);
  } else {
    if (std::fseek(temp, 0, SEEK_END) != 0) return quietFailure();
    long dataLength = std::ftell(temp);
    if (dataLength < 0 || dataLength > std::numeric_limits<int32_t>::max() - 1)
      return Status::error("\nError reading file.");
    std::rewind(temp);
    const std::shared_ptr<const PackedStream> packed = it->packed;  // the list may go next
    if (singleOnly) freeRecordList();
    copied = packedAsNow(packed.get(), member, dataLength)
                 ? writePackedStream(*packed)
                 : copyMemberStream(CopyDirection::intoLibrary, temp, int32_t(dataLength), member);
  }
  if (copied.failed()) return copied.status();
  return endWithinOffsets();
}

// Links the complete record at `offset` in: into the name tree where the
// lookup ended and as the newest arrival (a member), or as its table's head.
Status linkRecord(int type, int slot, uint32_t offset) {
  std::FILE* lib = libSession.libraryFile();
  if (type != recMember) {
    libSession.heads[slot].offset = offset;
    return Status::ok();
  }
  const uint32_t link = libSession.search.linkPosition;
  if (link != 0) {
    if (std::fseek(lib, long(link), SEEK_SET) != 0 || !writeU32(lib, offset) || std::fflush(lib) != 0)
      return writeError();
  } else {
    libSession.heads[slotMembers].offset = offset;
  }
  libSession.heads[slotArrival].offset = offset;
  return Status::ok();
}

// Whether the item's record is written: the member always (a damaged tree
// is not written into), another item when the library lacks it.
Result<bool> recordDue(LibRecordItem* it) {
  const bool isFirst = it == libSession.records.first;
  if (!isFirst && (it->flags & itemStoredGroup)) return false;
  Result<uint32_t> found = lookupRecord(it->type, it->name);
  if (found.failed()) return found.status();
  return isFirst || found.value() == 0;
}

}  // namespace

Status storeRecordList(bool singleOnly) { return storeRecordListFrom(libSession.tempFile(), singleOnly); }

Status storeRecordListFrom(std::FILE* data, bool singleOnly) {
  if (!libSession.libraryFile() || libSession.records.empty() || !data) return quietFailure();
  const bool shared = libSession.libraryKind == kindShared;
  uint32_t depends = 0;
  std::map<std::string, NameSet> needs;
  QOR_TRY(prepareRecordList(singleOnly, depends, needs));

  LibRecordItem* it = libSession.records.first;
  for (;;) {
    int slot = tableIndex(it->type);
    if (slot < 0) return unknownRecordType(it->type);
    const bool isFirst = it == libSession.records.first;
    Result<bool> due = recordDue(it);
    if (due.failed()) return due.status();
    LibRecordItem* next = it->next;
    const int type = it->type;
    if (due.value()) {
      if (it->name.size() > size_t(kMaxNameLength)) return corrupted();
      uint32_t itemDepends = depends;
      if (auto own = needs.find(it->name); !isFirst && type == recMember && own != needs.end()) {
        Result<uint32_t> list = sharedDependencyList(own->second);
        if (list.failed()) return list.status();
        itemDepends = list.value();
      }
      uint32_t offset = 0;
      QOR_TRY(appendRecordHead(it, slot, itemDepends, offset));
      QOR_TRY(appendItemData(data, it, shared, singleOnly));
      // Linked in only now that it is complete.
      QOR_TRY(linkRecord(type, slot, offset));
    }
    if (singleOnly || !shared) break;
    if (next == libSession.records.first) break;
    it = next;
  }
  return Status::ok();
}

Status loadRecordList() { return loadRecordListInto(libSession.tempFile()); }

Status loadRecordListInto(std::FILE* temp) {
  std::FILE* lib = libSession.libraryFile();
  if (!lib || !temp) return quietFailure();
  if (libSession.records.empty()) return Status::ok();
  LibRecordItem* it = libSession.records.first;
  for (;;) {
    int slot = tableIndex(it->type);
    if (slot < 0) return unknownRecordType(it->type);
    Result<uint32_t> found = lookupRecord(it->type, it->name);
    it->recordOffset = found.isOk() ? found.value() : 0;
    if (it->recordOffset == 0) {
      // After a damaged lookup's own message. A name is shown up to a zero
      // byte a damaged record may hold.
      return Status::error(found.status().message() + "\nError: " + std::string(it->name.c_str()) +
                           " not found from table " + kTableLetters[slot] + ".");
    }
    uint32_t prototype = libSession.search.prototype;
    if (it->type == recMember && prototype != 0) {
      std::string key = std::to_string(prototype);
      if (!findRecordItem(recMemberAt, key)) addRecordItem(recMemberAt, key)->libraryPosition = prototype;
      it->libraryPosition = prototype;
    }
    if (libSession.libraryKind != kindShared || (it->flags & itemTargetGroup)) {
      it->dataPosition = 0;
    } else {
      long pos = std::ftell(temp);
      it->dataPosition = pos < 0 ? 0 : uint32_t(pos) + kStreamLengthSize;
    }
    syncTargetFlag();
    Result<int32_t> length = copyMemberStream(CopyDirection::outOfLibrary, temp, streamLengthFromSource,
                                              it->type == recMember || it->type == recMemberAt);
    if (length.failed()) return length.status();
    it->dataLength = uint32_t(length.value());
    if (libSession.libraryKind != kindShared) break;
    it = it->next;
    if (it == libSession.records.first) break;
  }
  return Status::ok();
}

bool lengthPrefixDue(CopyDirection direction) {
  if (libSession.mode == kModeReading && libSession.firstRecordIsTarget) return false;
  return direction == CopyDirection::intoLibrary || libSession.libraryKind == kindShared;
}

StreamCopy memberStreamCopy(CopyDirection direction, bool packed) {
  StreamCopy copy;
  copy.direction = direction;
  if (packed && libSession.packingMethod == packCx) copy.packing = StreamPacking::cx;
  if (packed && libSession.packingMethod == packPkware) copy.packing = StreamPacking::pkware;
  copy.lengthPrefix = lengthPrefixDue(direction);
  copy.lowMemory = libSession.settings.lowMemoryStream || libSession.streamLowMemory;
  copy.storeChunks = libSession.settings.highRatio;
  return copy;
}

Result<int32_t> copyMemberStream(CopyDirection direction, std::FILE* other, int32_t length, bool packed) {
  const bool into = direction == CopyDirection::intoLibrary;
  if (into && libSession.settings.extractTool) return Status::error("");
  std::FILE* lib = libSession.libraryFile();
  Result<StreamCopied> copied =
      copyStream(memberStreamCopy(direction, packed), into ? lib : other, into ? other : lib, length);
  if (copied.failed()) return copied.status();
  if (copied.value().loweredMemory) libSession.streamLowMemory = true;
  return copied.value().length;
}

Status patchSpaceField(uint32_t position, uint32_t space) {
  std::FILE* f = libSession.libraryFile();
  if (!f || position < kRecordsOffset) return writeError();
  if (std::fseek(f, long(position), SEEK_SET) != 0 || !writeU32(f, space) || std::fflush(f) != 0) return writeError();
  return Status::ok();
}

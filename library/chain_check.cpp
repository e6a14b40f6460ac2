#include "library/chain_check.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "library/cut_back.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "platform/console.h"

namespace {

// The library whose arrival chain this run checked, and its head then.
struct CheckedChain {
  std::string path;
  uint32_t head = 0;
  bool valid = false;
};
CheckedChain checked;

}  // namespace

bool readMemberHead(uint32_t offset, uint32_t length, MemberHead& head) {
  // Through the record cache: a walk over many records reads each block of
  // the file once instead of seeking and reading for every record.
  RecordCursor c = recordCursor();
  c.pos = offset;
  uint8_t type = 0, nameLength = 0;
  if (!c.reader || offset < kRecordsOffset || offset >= length) return false;
  if (!c.u8(type) || !c.u8(nameLength) || type != recMember || nameLength > kMaxNameLength) return false;
  char name[kMaxNameLength];
  if (!c.bytes(name, nameLength)) return false;
  head.offset = offset;
  head.name.assign(name, nameLength);
  const MemberLayout layout = memberLayout(libSession.version, libSession.libraryKind);
  head.linksAt = uint32_t(c.pos) + layout.linksAt();
  uint8_t fields[kMaxMemberHeadLength];
  if (!c.bytes(fields, layout.headLength())) return false;
  MemberRecord record;
  decodeMemberHead(layout, fields, record);
  head.links[0] = record.greater;
  head.links[1] = record.smaller;
  head.links[2] = record.sameHash;
  head.arrival = record.arrival;
  head.depends = record.depends;
  uint16_t password = 0;
  if ((record.flags & kMemberHasPassword) && !c.u16(password)) return false;
  uint8_t tail[kMemberArchiveLength];
  if (!c.bytes(tail, layout.tailLength())) return false;
  decodeMemberTail(layout, tail, record);
  head.space = layout.archive ? record.space : 0;
  head.prototype = layout.archive ? 0 : record.prototype;
  if (c.pos + kStreamLengthSize > length) return false;
  head.streamAt = uint32_t(c.pos);
  return true;
}

bool walkArrivalChain(ArrivalRecords* records) {
  std::FILE* f = libSession.libraryFile();
  if (!f) return false;
  const uint32_t length = recordCursor().length();
  if (records) records->clear();
  MemberHead head;
  // Each link points to an older record, so the walk cannot loop.
  uint32_t previous = 0xFFFFFFFFu;
  for (uint32_t offset = libSession.heads[slotArrival].offset; offset != 0; offset = head.arrival) {
    if (offset >= previous || !readMemberHead(offset, length, head)) return false;
    if (records) records->push_back(offset);
    previous = offset;
  }
  if (records) std::reverse(records->begin(), records->end());
  return true;
}

bool arrivalChainSound(const std::string& libraryPath) {
  const uint32_t head = libSession.heads[slotArrival].offset;
  if (checked.valid && checked.path == libraryPath && checked.head == head) return true;
  ArrivalRecords records;
  if (!walkArrivalChain(&records) || !membersLinkWithinChain(records)) return false;
  checked = {libraryPath, head, true};
  return true;
}

void noteArrivalWritten(const std::string& libraryPath, uint32_t previousHead, uint32_t head) {
  if (checked.valid && checked.path == libraryPath && checked.head == previousHead) checked.head = head;
}

namespace {

// `offset` is 0, on the arrival chain, or a member record of an addition cut
// short: past everything the table heads reach and, in an archive library,
// without its space figure. `end` is committedEnd(), taken on first need.
bool knownMember(const ArrivalRecords& arrival, uint32_t offset, uint32_t length, std::optional<uint32_t>& end,
                 bool& endTaken) {
  if (offset == 0 || std::binary_search(arrival.begin(), arrival.end(), offset)) return true;
  if (!endTaken) {
    // The end is found by reading the stream: the caller's position is kept.
    std::FILE* f = libSession.libraryFile();
    const long position = std::ftell(f);
    end = committedEnd(), endTaken = true;
    if (position >= 0) std::fseek(f, position, SEEK_SET);
  }
  MemberHead head;
  return end && offset >= *end && readMemberHead(offset, length, head) &&
         (libSession.libraryKind != kindArchive || head.space == 0);
}

// One step of the name-tree walk: a record and the hashes its path allows
// (above `low` and below `high`; exactly `low` on a same-hash chain).
struct TreeStep {
  uint32_t offset;
  int32_t low, high;
  bool sameHash;
};

// The heads of the records on the arrival chain, read once for the checks
// that visit each of them more than once.
struct ChainHeads {
  const ArrivalRecords& arrival;
  std::vector<MemberHead> heads;  // in the order of `arrival`
  // The record's place on the chain, or none.
  std::optional<size_t> indexOf(uint32_t offset) const {
    auto it = std::lower_bound(arrival.begin(), arrival.end(), offset);
    if (it == arrival.end() || *it != offset) return std::nullopt;
    return size_t(it - arrival.begin());
  }
};

// Walks the name tree from its root. Every record lies where a search for
// its name goes (its hash within the bounds of its path; a same-hash chain
// holds only its hash), is reached once, and is the newest record of its
// name on the arrival chain, or a member of an addition cut short, which
// took over its name. Every name on the chain is in the tree.
bool treeHoldsNewest(const ChainHeads& chain, uint32_t length, std::optional<uint32_t>& end, bool& endTaken) {
  const ArrivalRecords& arrival = chain.arrival;
  std::unordered_map<std::string_view, uint32_t> newest;  // name, newest record on the chain
  newest.reserve(arrival.size());
  for (size_t i = arrival.size(); i-- > 0;) newest.try_emplace(chain.heads[i].name, arrival[i]);
  std::vector<char> seenOnChain(arrival.size(), 0);
  std::unordered_set<uint32_t> seenElsewhere;
  std::unordered_set<std::string> named;
  named.reserve(arrival.size());
  std::vector<TreeStep> steps;
  if (const uint32_t root = libSession.heads[slotMembers].offset; root != 0) steps.push_back({root, -1, 65536, false});
  MemberHead other;
  while (!steps.empty()) {
    const TreeStep step = steps.back();
    steps.pop_back();
    const std::optional<size_t> at = chain.indexOf(step.offset);
    const bool firstVisit = at ? !std::exchange(seenOnChain[*at], 1) : seenElsewhere.insert(step.offset).second;
    if (!firstVisit) return false;
    if (!at && !readMemberHead(step.offset, length, other)) return false;
    const MemberHead& head = at ? chain.heads[*at] : other;
    const int32_t hash = nameHash(head.name);
    if (step.sameHash ? hash != step.low : hash <= step.low || hash >= step.high) return false;
    bool known = false;
    if (at) {
      auto it = newest.find(head.name);
      known = it != newest.end() && it->second == step.offset;
    } else {
      known = knownMember(arrival, step.offset, length, end, endTaken);
    }
    if (!known) return false;
    if (!named.insert(head.name).second) return false;
    if (head.links[2] != 0) steps.push_back({head.links[2], hash, hash, true});
    if (step.sameHash) continue;
    if (head.links[0] != 0) steps.push_back({head.links[0], hash, step.high, false});
    if (head.links[1] != 0) steps.push_back({head.links[1], step.low, hash, false});
  }
  return std::all_of(newest.begin(), newest.end(),
                     [&](const auto& n) { return named.count(std::string(n.first)) != 0; });
}

}  // namespace

bool membersLinkWithinChain(const ArrivalRecords& arrival) {
  if (!libSession.libraryFile()) return false;
  const uint32_t length = recordCursor().length();
  std::optional<uint32_t> end;
  bool endTaken = false;
  if (!knownMember(arrival, libSession.heads[slotMembers].offset, length, end, endTaken)) return false;
  ChainHeads chain{arrival, std::vector<MemberHead>(arrival.size())};
  for (size_t i = 0; i < arrival.size(); ++i) {
    const uint32_t offset = arrival[i];
    MemberHead& head = chain.heads[i];
    if (!readMemberHead(offset, length, head)) return false;
    if (head.depends != 0 && (head.depends < kRecordsOffset || head.depends >= length)) return false;
    // A prototype drawing is a member written before the one using it.
    if (head.prototype != 0 &&
        (head.prototype >= offset || !std::binary_search(arrival.begin(), arrival.end(), head.prototype)))
      return false;
    for (uint32_t link : head.links)
      if (!knownMember(arrival, link, length, end, endTaken)) return false;
  }
  return treeHoldsNewest(chain, length, end, endTaken);
}

Status treeAgreesWithArrival(const ArrivalRecords& arrival, uint32_t found) {
  if (!libSession.libraryFile()) return Status::ok();
  const uint32_t length = recordCursor().length();
  const SearchState& s = libSession.search;
  bool agree = true;
  std::optional<uint32_t> end;
  bool endTaken = false;
  for (uint32_t offset : {libSession.heads[slotMembers].offset, found, s.greater, s.smaller, s.sameHash})
    if (!knownMember(arrival, offset, length, end, endTaken)) {
      agree = false;
      break;
    }
  if (agree) return Status::ok();
  return Status::error("\nCorrupted library file.");
}

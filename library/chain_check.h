// Checks that the open library's two ways to its member records agree.
//
// Every member record ever written is on the arrival chain (slot 'I', newest
// first, each record's arrival link pointing to an older record), and the
// name tree (slot 'B') holds the newest record of each name. So every record
// the tree reaches must also be on the arrival chain. A record reached by the
// tree only is either damage (an arrival link pointing at an older record
// drops the newer ones from listings without a word) or the last member of
// an addition that was killed after its tree link was written but before the
// table heads were: such a record lies past everything the heads reach
// (library/cut_back.h), and an archive member of it still carries the
// placeholder 0 in its space field, which is written only after the heads.
#pragma once
#include "base/status.h"
#include <cstdint>
#include <string>
#include <vector>

// The fixed fields of one member record, as read from the library.
struct MemberHead {
  uint32_t offset = 0;
  std::string name;
  uint32_t links[3] = {};  // greater, smaller, same hash
  uint32_t linksAt = 0;    // file position of the greater link (the others follow)
  uint32_t arrival = 0;
  uint32_t depends = 0;    // dependency list, 0 = none
  uint32_t space = 0;      // archive members only
  uint32_t prototype = 0;  // other kinds only
  uint32_t streamAt = 0;   // file position of the member's stream length
};
// Reads the member record at `offset` of a library `fileLength` bytes long;
// false when it is no member record or runs past the end. Moves the
// library's position.
[[nodiscard]] bool readMemberHead(uint32_t offset, uint32_t fileLength, MemberHead& head);

// The offsets of the member records on the arrival chain, ascending.
using ArrivalRecords = std::vector<uint32_t>;

// Walks the arrival chain from the 'I' head: each link must point to an
// older (lower) offset inside the file, at a member record with a sound
// name length. Fills `records` when given. False when the chain is damaged
// (no message).
[[nodiscard]] bool walkArrivalChain(ArrivalRecords* records);

// Every member record on the arrival chain (given ascending, as
// walkArrivalChain gives it) links only to records on that chain: the name
// tree's root and each record's tree links are 0, on the chain, or a member
// of an addition cut short (see treeAgreesWithArrival), its dependency
// link stays inside the file, and its prototype link (kinds 0 and 1) is 0
// or an older record on the chain. The name tree, walked as searches go,
// holds each record where a search for its name leads, once, and exactly the
// newest record of each name on the chain (or a member cut short that took a
// name over). So the tree holds no record the chain leaves out (a damaged
// arrival link that drops members from listings), no older copy in place of
// the newest, no name out of a search's reach, and no link leads to where
// the next addition will append. False when not (no
// message). The library's position is moved.
[[nodiscard]] bool membersLinkWithinChain(const ArrivalRecords& arrival);

// The arrival chain of the library opened for writing is sound, and its
// records link within it (membersLinkWithinChain). Walked once
// per library and run: a chain checked before is known to stay sound while
// only this run appends to it (see noteArrivalWritten). No message.
[[nodiscard]] bool arrivalChainSound(const std::string& libraryPath);
// The library at `libraryPath` was closed for writing with its 'I' head at
// `head`, after members were appended on a chain checked sound.
void noteArrivalWritten(const std::string& libraryPath, uint32_t previousHead, uint32_t head);

// After lookupRecord found the member record at `found` (its tree links in
// libSession.search): the root, the record and the records its links lead
// // to are on the arrival chain, or are members of an addition cut short; fails
// with "\nCorrupted library file." otherwise. The library's position is kept.
Status treeAgreesWithArrival(const ArrivalRecords& arrival, uint32_t found);

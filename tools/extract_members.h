// The library-reading side of both tools: every library a name matches is
// opened, its members listed in name order, matched against the member
// patterns and listed (-v) or recreated as files (processLibraries is
// declared in tools/drivers.h).
#pragma once
#include <map>
#include <optional>
#include <string>

#include "base/item.h"
#include "platform/file_ops.h"
#include "tools/drivers.h"

// One library: lists or extracts its selected members. `shownPath` is the
// library file extraction must not write over (another than `path` when
// `path` is a scratch copy).
FileTotals processLibrary(RunState& run, const std::string& path, const std::string& shownPath);

// The members of a drawing that its newest addition to the library wrote.
// The library is append-only: a drawing encoded again without its tables
// after being stored with them leaves the earlier prototype member behind,
// which must not be combined with the new entity member.
struct DrawingMembers {
  bool entity = true;     // the "_DWE" member belongs to the drawing
  bool prototype = true;  // the "_DWG" member belongs to the drawing
};

// Every drawing of the library by its stored name without suffix, from the
// member names in `arrival` (newest first, repeats included). An encoded
// addition writes its entity member and then its prototype member.
std::map<std::string, DrawingMembers> newestMembers(const Item* arrival);

// Lists or recreates one member under the output name.
FileTotals extractMember(const std::string& outputName, const std::string& memberName, bool drawing,
                         DrawingMembers members = {});

// Unpacks one member (a stream member, or a drawing's prototype member) into
// a fresh temporary file made from `tempName`, beside the output file;
// returns the temporary file's name. Every failure ends the run, also
// ("\nCorrupted library file.") a member that unpacks to another length than
// `expectedLength`, when given.
// With `stamp`, the file is also given an ordinary new file's permissions and
// that modification time.
std::string unpackMember(const std::string& memberName, const std::string& tempName,
                         std::optional<uint32_t> expectedLength = std::nullopt,
                         std::optional<DosDateTime> stamp = std::nullopt);
// The same into `file`, open for writing at its start, which stays open and
// is flushed; false when the flush failed.
[[nodiscard]] bool unpackMemberInto(const std::string& memberName, std::FILE* file,
                                    std::optional<uint32_t> expectedLength = std::nullopt);

// The listed name of a member: a final "_DW" plus one character becomes
// ".DWG", and a name without extension gets ".DWG".
std::string listedNameOf(const std::string& memberName);

// The part of the output name below outpath for a listed name, made safe:
// with usePaths the stored directory follows, with empty, ".", ".." and drive
// components dropped; the file name is the base name and the extension (no
// trailing dot when the extension is empty). nullopt when nothing safe is
// left (a file name that is empty, "." or "..", or holds control
// characters): such a member is refused.
std::optional<std::string> safeOutputPart(const std::string& listedName, const std::string& extension,
                                          bool usePaths);

// The drawing system-variable store: a drawing's header settings kept in the
// library as a property record ("<name>_SV") followed by a packed stream of
// the values of every SysVarTable entry, in table order.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "base/status.h"

// The property name for a member: the text from the first "_DW" onward
// replaced by "_SV", or "_SV" appended when the name has no "_DW".
std::string sysVarPropertyName(std::string_view memberName);

// The name of the scratch file both directions pass the stream through: the
// session's main scratch name with its second-to-last character made "s".
std::string sysVarScratchName();

// Fills every entry's stored value from the drawing in hand (getVar); an
// entry the drawing cannot supply, or supplies with another value kind, is
// cleared to zero (texts to empty).
void captureSysVars();

// Writes the stored values of the table to `out` in stream layout; false for
// an entry of a value kind the stream has no layout for.
bool writeSysVarValues(std::FILE* out);

// Reads the stored values of the table from `in`: 1 read, 0 when the stream
// ends early, -1 for an unknown value kind. On failure the table keeps its
// previous values.
int readSysVarValues(std::FILE* in);

// Stores the drawing's system variables under the member's "_SV" property,
// with the library open for writing. Fails with "\nCannot open temporary
// file NAME.", "\nERROR: Unrecognized svar type", "\nError writing to file
// NAME" or the library's own failure.
Status storeSysVars(std::string_view memberName);

enum class StoredSysVars {
  loaded,        // the table holds the member's stored values
  none,          // the library holds no such property
  notVariables,  // a property of that name holds a value, not variables
};
// Loads the member's stored system variables into the table (left as it was
// unless loaded). A stream that cannot be read fails with "\nError reading
// file NAME." or "\nERROR: Unrecognized svar type"; a scratch file that
// cannot be made with "\nCannot open temporary file NAME."; a failed lookup
// or copy with its own message.
Result<StoredSysVars> loadSysVars(std::string_view memberName);

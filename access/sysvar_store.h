// The drawing system-variable store: a drawing's header settings kept in the
// library as a property record ("<name>_SV") followed by a packed stream of
// the values of every sysVarTable entry, in table order.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "access/sysvar_table.h"
#include "base/status.h"

// The property name for a member: the text from the first "_DW" onward
// replaced by "_SV", or "_SV" appended when the name has no "_DW".
std::string sysVarPropertyName(std::string_view memberName);

// The name of the scratch file both directions pass the stream through: the
// session's main scratch name with its second-to-last character made "s"
// (before a library is opened, the run's own scratch name `runScratch`, or
// "$orlib.sb$" when that is empty).
std::string sysVarScratchName(std::string_view runScratch);

// Fills every variable's value from the drawing in hand (getVar); a
// variable the drawing cannot supply, or supplies with another value kind, is
// cleared to zero (texts to empty).
void captureSysVars(SysVarValues& values);

// Writes the values to `out` in stream layout; false for a variable of a
// value kind the stream has no layout for.
bool writeSysVarValues(const SysVarValues& values, std::FILE* out);

// Reads the values from `in`: 1 read, 0 when the stream ends early, -1 for
// an unknown value kind. On failure `values` keeps what it held.
int readSysVarValues(SysVarValues& values, std::FILE* in);

// Stores the drawing's system variables under the member's "_SV" property,
// with the library open for writing. Fails with "\nCannot open temporary
// file NAME.", "\nERROR: Unrecognized svar type", "\nError writing to file
// NAME" or the library's own failure. `runScratch` as for sysVarScratchName.
Status storeSysVars(std::string_view memberName, std::string_view runScratch);

enum class StoredSysVars {
  loaded,        // the values are the member's stored ones
  none,          // the library holds no such property
  notVariables,  // a property of that name holds a value, not variables
};
// Loads the member's stored system variables into `values` (left as they
// were unless loaded). A stream that cannot be read fails with "\nError reading
// file NAME." or "\nERROR: Unrecognized svar type"; a scratch file that
// cannot be made with "\nCannot open temporary file NAME."; a failed lookup
// or copy with its own message. `runScratch` as for sysVarScratchName.
Result<StoredSysVars> loadSysVars(SysVarValues& values, std::string_view memberName,
                                  std::string_view runScratch);

// Setting the system variables stored in a library (the values loaded from
// a member's record) into the drawing being written, through the new-drawing
// header operations.
#pragma once
#include "access/sysvar_table.h"
#include "base/status.h"
#include "output/entity_output.h"

// Each variable the stored release holds goes into the kit header; view variables
// also into the "*ACTIVE" viewport entry. A variable the header has no rule
// for is named ("\nCould not set system variable %s") and left out; a stored
// ACADVER the header cannot take is a failure.
[[nodiscard]] Status applySysVars(OutputState& out, const SysVarValues& values);

// A new, empty release-12 drawing for members stored without their prototype
// drawing, and setting one header variable of the drawing being written.
#pragma once
#include <string>

#include "base/item.h"
#include "base/status.h"
#include "dwgkit/kit.h"
#include "output/entity_output.h"

// Sets the kit header and the kit tables to a new drawing: the header variables of a
// new drawing and the five default entries (layer "0", style "STANDARD",
// viewport "*ACTIVE", linetype "CONTINUOUS", application id "ACAD").
void newDrawingDefaults(OutputState& out);

// The header variables of a new drawing (dates: now).
KitHeaderVars newDrawingVars();

// A drawing read in release `from` holds zeros for the header variables that
// release does not store (paper space active, no viewports, no UCS axes,
// ...). Written in release `to`, those `to` stores take a new drawing's
// values (in `header.vars`).
void takeNewDrawingValues(KitHeader& header, int from, int to);

// Releases before 12 keep no dependency (link) word in their table entries:
// entries read from them have 0 there, which release 12 reads as "from
// external reference 0". Written as release 12 they get -1 (their own).
void ownTableEntries(KitTables& tables, int from, int to);

// The default entry a new drawing has in a table (layer "0", style
// "STANDARD", viewport "*ACTIVE", linetype "CONTINUOUS", application id
// "ACAD"); an empty entry of the kind for the other tables.
KitTableEntry newDrawingEntry(int kind);

// Stores one system variable's value into the kit header (table names become
// indexes): true when stored, false for a name it has no rule for. An
// ACADVER outside 7..12 is a failure ("\nUnrecognized AutoCAD version").
[[nodiscard]] Result<bool> setHeaderVariable(OutputState& out, const std::string& name, const Item& value);

// The current time as a Julian date (days and fraction).
double julianNow();

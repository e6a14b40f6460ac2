// The DXF item writer: group code lines and value lines in the number formats
// of DXF text files (CR LF line ends, reals in fixed form with trailing zeros
// removed or in exponent form from 1e20, angles in degrees, binary chunks in
// hexadecimal).
#pragma once
#include <cstdio>
#include <string>

#include "base/item.h"

// The text of one real value (without the line end): "%.*f" with trailing
// zeros removed down to one digit after the point when digits > 1, or from
// an absolute value of 1e20 on "%0.*E" with a three-digit exponent. A value
// that is no number or infinite (from a damaged drawing, or an angle too
// large for degrees) is written 0.0: DXF readers take only finite numbers.
std::string formatReal(int digits, double value);

// A text value as a DXF line holds it, in the caret notation of DXF files:
// control characters (below 32) as "^" and the character + 64 ("^J" for a
// line feed), so that no text can break the line structure, and a caret of
// the text itself as "^ ", so that a reader can undo both.
std::string dxfText(const std::string& text);

// One real value line.
void writeReal(std::FILE* out, int digits, double value);

// A group code line: the code right-aligned in three columns.
void writeGroupCode(std::FILE* out, int code);

// Writes one item by its value kind (see writeItems).
void writeItem(const Item* item, std::FILE* out, int pointDimension, int digits);

// Writes every item of the list by its value kind; points with
// `pointDimension` coordinates, reals with `digits` decimals. Entity names,
// -3 markers and shorts or longs with negative codes are not written.
// Returns resNormal.
int writeItems(const Item* list, std::FILE* out, int pointDimension, int digits);

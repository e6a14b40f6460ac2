// The 154 system variables this system knows: name, value kind, flags, the
// value stored in a library's system-variable record, and where the drawing
// header read by the DWG kit keeps the variable.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/item.h"

// Flag bits of a system variable.
enum SysVarFlag : uint16_t {
  svView = 0x0004,         // view variable: held per viewport
  svNoDxf = 0x0100,        // not written to a DXF header
  svNoDxfHeader = 0x0400,  // not written to a DXF header (CVPORT)
  svFrom11 = 0x0800,       // exists from versionCode 11
  svFrom10 = 0x1000,       // exists from versionCode 10
};

struct SysVar {
  SysVar(const char* n, CType c, uint16_t f) : name(n), ctype(c), flags(f) {}
  const char* name;
  CType ctype;     // ctFlag variables are reported as ctShort
  uint16_t flags;  // SysVarFlag bits
  // The stored value (filled when a library's system-variable record is
  // read): ctype-interpreted like an item's value; texts in storedText.
  ItemValue stored{};
  std::string storedText;
};

constexpr int sysVarCount = 154;

// The table, in its fixed order.
extern std::array<SysVar, sysVarCount> sysVarTable;

// Index of a variable by exact (upper-case) name, or -1.
int sysVarIndex(const std::string& name);

// True for the five variables the kit's header has no place for (ACADVER,
// PLINEGEN, PSLTSCALE, UCSFOLLOW, VIEWMODE).
bool sysVarHasNoPlace(int index);

// Fills `out` (code = the value's ctype, value, text) with the variable's
// value in the drawing in hand; resError for an unknown name or a view
// variable with no field in the viewport entry.
int getVar(const std::string& name, Item* out);

// The stored value of a variable as a 16-bit integer, 0 for an unknown name.
int16_t storedShort(const std::string& name);

// Clears every stored value.
void clearStoredSysVars();


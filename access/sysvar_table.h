// The 154 system variables this system knows: name, value kind and flags (a
// constant table), the values a library's system-variable record stores
// (SysVarValues, owned by whoever stores or loads them), and where the
// drawing header read by the DWG kit keeps the variable.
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
  const char* name;
  CType ctype;     // ctFlag variables are reported as ctShort
  uint16_t flags;  // SysVarFlag bits
};

constexpr int sysVarCount = 154;

// The table, in its fixed order.
extern const std::array<SysVar, sysVarCount> sysVarTable;

// One variable's value as a library's system-variable record stores it:
// ctype-interpreted like an item's value; a text in `text`.
struct StoredSysVar {
  ItemValue value{};
  std::string text;
};
// The stored values of every variable, in table order (value-initialised:
// all zero, texts empty).
using SysVarValues = std::array<StoredSysVar, sysVarCount>;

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
int16_t storedShort(const SysVarValues& values, const std::string& name);


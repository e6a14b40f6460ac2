// The running handle sequence of a block record: the handle text expected for
// the next entity, upper-case hexadecimal without leading zeros.
#pragma once
#include <string>
#include <string_view>

inline constexpr size_t kMaxHandleDigits = 16;  // an 8-byte handle

// Adds 1 with carry through all digits ("9" -> "A", "FF" -> "100").
void advanceHandle(std::string& handle);

// The text an entity's handle item sets the sequence to: at most 16 digits
// (the last ones of a longer text, which only a damaged record carries).
std::string sequenceHandle(std::string_view text);

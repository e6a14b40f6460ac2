#include "defjam/handle_sequence.h"

void advanceHandle(std::string& handle) {
  for (size_t i = handle.size(); i-- > 0;) {
    char& c = handle[i];
    if (c == 'F' || c == 'f') {
      c = '0';
      continue;
    }
    if (c == '9') {
      c = 'A';
    } else if ((c >= '0' && c <= '8') || (c >= 'A' && c <= 'E')) {
      ++c;
    } else if (c >= 'a' && c <= 'e') {
      c = static_cast<char>(c - 'a' + 'A' + 1);
    } else {
      c = '1';  // not a hexadecimal digit: only in damaged records
    }
    return;
  }
  handle.insert(handle.begin(), '1');
  if (handle.size() > kMaxHandleDigits) handle.erase(0, handle.size() - kMaxHandleDigits);
}

std::string sequenceHandle(std::string_view text) {
  if (text.size() > kMaxHandleDigits) text.remove_prefix(text.size() - kMaxHandleDigits);
  return std::string(text);
}

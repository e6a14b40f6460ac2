/*
 * Codes a text either as a repeat of one held in the string ring or as a length and its bytes.
 * writeText and readText must insert the same literals in the same order, and a repeat inserts
 * nothing, so that a ring slot means the same text on both sides. The plain forms use a length
 * byte and do not touch the ring.
 */
#include "defjam/text_record.h"

#include <algorithm>
#include <cstring>

#include "defjam/codec_params.h"
#include "defjam/codec_state.h"

namespace {
constexpr size_t kMaxTextLength = 32767;

// A text travels up to its first zero byte, as the reading side's texts end
// there.
std::string codedText(const std::string& text) {
  // find gives npos when there is no zero byte, and min then leaves the length limit.
  std::string t = text.substr(0, std::min(text.find('\0'), kMaxTextLength));
  return t;
}

bool readLiteral(Codec& codec, DjReader& r, int length, std::string& text) {
  DjFieldScope tag(r, DjField::textBytes);
  text.assign(static_cast<size_t>(length), '\0');
  if (length > 0 && !r.bytes(text.data(), text.size())) return codecError(codec, "\nError reading file.");
  // Refused before the insert, so a text with a zero byte does not enter the ring here.
  if (text.find('\0') != std::string::npos) return codecError(codec, "\nInvalid string read.");
  codec.rings.insertString(text);
  return true;
}

bool fromRing(Codec& codec, int code, std::string& text) {
  const CodeRange& ring = codec.params.stringRing;
  if (code < ring.first || code > -1) return codecError(codec, "\nInvalid string code %d", code);
  // The lowest code is slot 0: with first = -100, code -98 is slot 2.
  size_t at = static_cast<size_t>(code - ring.first);
  if (at >= codec.rings.stringRing.size() || !codec.rings.stringUsed[at])
    return codecError(codec, "\nUnable to allocate string.");
  text = codec.rings.stringRing[at];
  return true;
}
}  // namespace

bool oldShortForms(Codec& codec) { return codec.params.libraryVersion < 10; }

void writeText(Codec& codec, DjWriter& w, const std::string& original) {
  std::string text = codedText(original);
  int found = codec.rings.findString(text);
  if (found >= 0) {
    int code = codec.params.stringRing.first + found;
    if (oldShortForms(codec))
      w.i16(code);
    else
      w.byte(code & 0xFF);
    return;
  }
  auto n = static_cast<int>(text.size());
  if (oldShortForms(codec)) {
    w.i16(n);
  } else if (n < 128) {
    // Lengths 0 to 127 keep the top bit clear, which leaves negative bytes to ring codes; 0x80,
    // read back as -128, announces a 16-bit length, so a text of 200 bytes starts with 0x80 and
    // then 200.
    w.byte(n);
  } else {
    w.byte(0x80);
    w.i16(n);
  }
  w.bytes(text.data(), text.size());
  codec.rings.insertString(text);
}

bool readText(Codec& codec, DjReader& r, std::string& text) {
  text.clear();
  int length;
  DjFieldScope tag(r, DjField::textLength);
  if (oldShortForms(codec)) {
    int16_t v;
    if (!r.i16(v)) return codecError(codec, "\nError reading file.");
    length = v;
  } else {
    int b = r.get();
    if (b < 0) return codecError(codec, "\nError reading file.");
    length = static_cast<int8_t>(b);
    if (length == -128) {
      int16_t v;
      if (!r.i16(v)) return codecError(codec, "\nError reading file.");
      length = v;
    }
  }
  if (length < 0) return fromRing(codec, length, text);
  return readLiteral(codec, r, length, text);
}

void writePlainText(DjWriter& w, const std::string& original) {
  std::string text = codedText(original).substr(0, 255);
  w.byte(static_cast<int>(text.size()));
  w.bytes(text.data(), text.size());
}

bool readPlainText(DjReader& r, std::string& text, int maxLength) {
  DjFieldScope tag(r, DjField::textLength);
  int n = r.get();
  if (n < 0 || n > maxLength) return false;
  // Same tag, new kind: the length byte is done and the text's bytes follow.
  r.field().kind = DjField::textBytes;
  text.assign(static_cast<size_t>(n), '\0');
  return n == 0 || r.bytes(text.data(), text.size());
}

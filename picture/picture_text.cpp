/*
 * Decodes the text strings of a drawing in two parallel ways: cadText gives UTF-8 to display,
 * fontCodes gives numbers for looking up shapes in a shape font. Both walk the bytes once and
 * recognise the percent codes by the same rules, so a change to one parser normally needs its twin
 * in the other. textWidthUnits and xmlEscaped are independent helpers that know nothing of percent
 * codes.
 */
#include "picture/picture_text.h"

#include <cctype>
#include <cstdint>

namespace picture {
namespace {

// 0xB0 becomes C2 B0 and 0x2300 becomes E2 8C 80. There is no four-byte form, so c must stay below
// 0x10000.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Windows-1252 0x80-0x9F (0 where the code page has no character).
const uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes from 0xA0 up have the same number in Windows-1252 and Unicode, so only 0x80-0x9F need the
// table: 0x80 gives U+20AC. Tabs and line breaks are dropped too.
void appendByte(std::string& out, unsigned char b) {
  if (b < 0x20 || b == 0x7F) return;
  if (b >= 0x80 && b < 0xA0) {
    if (kHighControls[b - 0x80]) appendUtf8(out, kHighControls[b - 0x80]);
    return;
  }
  appendUtf8(out, b);
}

}  // namespace

std::string cadText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '%') {
      char code = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
      if (std::isdigit(static_cast<unsigned char>(code))) {
        size_t end = i + 2;
        int value = 0;
        // At most three digits are taken, so "%%0651" gives character 65 and then a plain "1".
        while (end < text.size() && end < i + 5 && std::isdigit(static_cast<unsigned char>(text[end])))
          value = value * 10 + (text[end++] - '0');
        // The text fonts keep three symbols above 126.
        if (value == 127) appendUtf8(out, 0xB0);
        else if (value == 128) appendUtf8(out, 0xB1);
        else if (value == 129) appendUtf8(out, 0x2300);
        else appendByte(out, static_cast<unsigned char>(value & 0xFF));
        i = end - 1;
        continue;
      }
      uint32_t symbol = code == 'd' ? 0xB0 : code == 'p' ? 0xB1 : code == 'c' ? 0x2300 : code == '%' ? '%' : 0;
      if (symbol) appendUtf8(out, symbol);
      // An unknown code such as "%%x" is not consumed: its characters come out as plain text, one
      // per round.
      if (symbol || code == 'o' || code == 'u') {
        i += 2;
        continue;
      }
    }
    appendByte(out, static_cast<unsigned char>(text[i]));
  }
  return out;
}

std::vector<int> fontCodes(const std::string& text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '%' && i + 2 < text.size() && text[i + 1] == '%') {
      const char code = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
      if (std::isdigit(static_cast<unsigned char>(code))) {
        size_t end = i + 2;
        int value = 0;
        while (end < text.size() && end < i + 5 && std::isdigit(static_cast<unsigned char>(text[end])))
          value = value * 10 + (text[end++] - '0');
        if (value >= 0x20) out.push_back(value & 0xFF);
        i = end - 1;
        continue;
      }
      const int symbol = code == 'd' ? 127 : code == 'p' ? 128 : code == 'c' ? 129 : code == '%' ? '%' : 0;
      if (symbol) out.push_back(symbol);
      if (symbol || code == 'o' || code == 'u') {
        i += 2;
        continue;
      }
    }
    // Bytes above 127 go out unchanged, since the number selects a shape and not a Unicode
    // character.
    if (b >= 0x20) out.push_back(b);
  }
  return out;
}

// Counts the bytes that are not of the form 10xxxxxx, so C2 B0 (the degree sign) adds one.
size_t textWidthUnits(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// An apostrophe passes through unchanged, so an attribute value must stand in double quotes.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace picture

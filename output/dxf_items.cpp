/*
 * Turns a linked list of items into DXF group code and value line pairs on an open stream.
 * writeItems walks the list and writeItem picks the layout from the kind ctypeOf gives the code,
 * passing reals through formatReal and text through dxfText. No state is kept between calls, and
 * write errors are not reported here: they stay on the stream, where writeDxf checks ferror before
 * closing.
 */
#include "output/dxf_items.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double degreesPerRadian = 57.29577951308232;

// The C library writes at least two exponent digits; DXF readers of the old
// releases expect three ("1.000000E+020").
std::string widenExponent(std::string text) {
  size_t e = text.find('E');
  if (e == std::string::npos || e + 1 >= text.size()) return text;
  // For "1.5E+20" this is the index of the "2"; two digits follow, so one zero goes in and the
  // result is "1.5E+020".
  size_t digits = e + 2;  // after the sign
  size_t count = text.size() - digits;
  if (count < 3) text.insert(digits, 3 - count, '0');
  return text;
}

}  // namespace

std::string formatReal(int digits, double value) {
  // std::to_chars rounds exactly as the C library's "%.*f" and "%.*E" do, at
  // a fraction of the cost (reals are most of a DXF file).
  char buffer[400];
  if (!std::isfinite(value)) value = 0.0;
  if (std::fabs(value) >= 1e20) {
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                           digits);
    if (r.ec != std::errc()) {
      std::snprintf(buffer, sizeof buffer, "%0.*E", digits, value);
      return widenExponent(buffer);
    }
    std::string text(buffer, r.ptr);
    // std::to_chars writes a lower-case "e", which widenExponent would not find.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return widenExponent(std::move(text));
  }
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  std::string text = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
  if (r.ec != std::errc()) {
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    text = buffer;
  }
  // With six digits "2.500000" becomes "2.5" and "3.000000" becomes "3.0". With digits 0 there is
  // no point to stop at, and the loop would turn "100" into "1".
  if (digits > 1) {
    while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  }
  return text;
}

std::string dxfText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 128 up would be negative and pass for control characters.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32) {
      out += '^';
      out += static_cast<char>(c + 64);
    } else if (c == '^') {
      out += "^ ";
    } else {
      out += ch;
    }
  }
  return out;
}

void writeReal(std::FILE* out, int digits, double value) {
  std::string text = formatReal(digits, value);
  std::fputs(text.c_str(), out);
  std::fputs("\r\n", out);
}

void writeGroupCode(std::FILE* out, int code) { std::fprintf(out, "%3d\r\n", code); }

void writeItem(const Item* it, std::FILE* out, int pointDimension, int digits) {
  int code = it->code;
  switch (ctypeOf(code)) {
    case ctReal:
      writeGroupCode(out, code);
      writeReal(out, digits, it->value.real);
      break;
    case ctAngle:
      writeGroupCode(out, code);
      writeReal(out, digits, it->value.real * degreesPerRadian);
      break;
    case ctPoint3:
      // The coordinates of code 10 go out under 10, 20 and 30.
      for (int i = 0; i < pointDimension && i < 3; ++i) {
        writeGroupCode(out, code + 10 * i);
        writeReal(out, digits, it->value.point[i]);
      }
      break;
    case ctShort:
      // The code is tested before either line is written, so a skipped item leaves no group code
      // without its value.
      if (code >= 0) {
        writeGroupCode(out, code);
        std::fprintf(out, "%6d\r\n", it->value.i16);
      }
      break;
    case ctLong:
      if (code >= 0) {
        writeGroupCode(out, code);
        std::fprintf(out, "%6ld\r\n", static_cast<long>(it->value.i32));
      }
      break;
    case ctString:
      writeGroupCode(out, code);
      if (code == 1004) {
        for (uint8_t b : it->chunk) std::fprintf(out, "%02X", b);
        std::fputs("\r\n", out);
      } else {
        std::string text = dxfText(it->text);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fputs("\r\n", out);
      }
      break;
    default:
      break;
  }
}

int writeItems(const Item* list, std::FILE* out, int pointDimension, int digits) {
  // A null list writes nothing.
  for (const Item* it = list; it; it = it->next) writeItem(it, out, pointDimension, digits);
  return resNormal;
}

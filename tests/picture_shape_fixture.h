// Compiled shape files made by hand for the picture tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FixtureShape {
  int number;
  std::string name;
  std::vector<uint8_t> bytes;  // the definition, its final 0 included
};

inline void putShapeWord(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// A shape file as the shape compiler writes one.
inline std::vector<uint8_t> shapeFileBytes(const std::vector<FixtureShape>& shapes) {
  const std::string head = "AutoCAD-86 shapes 1.0\r\n\x1A";
  std::vector<uint8_t> out(head.begin(), head.end());
  putShapeWord(out, shapes.empty() ? 0 : shapes.front().number);
  putShapeWord(out, shapes.empty() ? 0 : shapes.back().number);
  putShapeWord(out, static_cast<int>(shapes.size()));
  for (const FixtureShape& s : shapes) {
    putShapeWord(out, s.number);
    putShapeWord(out, static_cast<int>(s.name.size() + 1 + s.bytes.size()));
  }
  for (const FixtureShape& s : shapes) {
    out.insert(out.end(), s.name.begin(), s.name.end());
    out.push_back(0);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  for (char c : std::string("EOF")) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// A small reader of DXF text files for the tests: group code / value pairs,
// the header variables, and the entities of the ENTITIES section and of each
// block definition.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct DxfPair {
  int code;
  std::string value;
};

// One entity (or one header variable): its pairs, the first being group 0
// (or 9 for a header variable).
using DxfGroup = std::vector<DxfPair>;

struct DxfBlock {
  DxfGroup block;                // the BLOCK entity
  std::vector<DxfGroup> members; // the entities up to ENDBLK
  DxfGroup endblk;
};

// One table of the TABLES section: its name, the count its TABLE line gives,
// and its entries in file order.
struct DxfTable {
  std::string name;
  int count = 0;
  std::vector<DxfGroup> entries;
};

struct DxfFile {
  // "$NAME" -> the variable's pairs after its group 9.
  std::map<std::string, std::vector<DxfPair>> header;
  std::vector<std::string> headerOrder;
  std::vector<DxfGroup> entities;
  std::vector<DxfBlock> blocks;
  std::vector<DxfTable> tables;
};

inline std::string dxfTrim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\r' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\r' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Reads the pairs of a DXF file; false when it cannot be read or a group code
// line is not a number.
inline bool readDxfPairs(const std::string& path, std::vector<DxfPair>* pairs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string codeLine, value;
  while (std::getline(in, codeLine)) {
    if (!std::getline(in, value)) break;
    std::string c = dxfTrim(codeLine);
    char* end = nullptr;
    long code = std::strtol(c.c_str(), &end, 10);
    if (c.empty() || *end != '\0') return false;
    if (!value.empty() && value.back() == '\r') value.pop_back();
    // Comments (999) are not part of the drawing.
    if (code == 999) continue;
    // Texts keep their spaces; numbers are trimmed when compared.
    pairs->push_back({static_cast<int>(code), value});
    if (code == 0 && dxfTrim(value) == "EOF") break;
  }
  return true;
}

// Splits a run of pairs into groups, each starting at a pair with the given code.
inline std::vector<DxfGroup> dxfSplit(const std::vector<DxfPair>& pairs, size_t from, size_t to,
                                      int lead) {
  std::vector<DxfGroup> groups;
  for (size_t i = from; i < to; ++i) {
    if (pairs[i].code == lead || groups.empty()) groups.emplace_back();
    groups.back().push_back(pairs[i]);
  }
  return groups;
}

inline bool readDxf(const std::string& path, DxfFile* dxf) {
  std::vector<DxfPair> pairs;
  if (!readDxfPairs(path, &pairs)) return false;
  for (size_t i = 0; i + 1 < pairs.size(); ++i) {
    if (pairs[i].code != 0 || dxfTrim(pairs[i].value) != "SECTION" || pairs[i + 1].code != 2) {
      continue;
    }
    std::string name = dxfTrim(pairs[i + 1].value);
    size_t from = i + 2, to = from;
    while (to < pairs.size() && !(pairs[to].code == 0 && dxfTrim(pairs[to].value) == "ENDSEC")) {
      ++to;
    }
    if (name == "HEADER") {
      for (DxfGroup& g : dxfSplit(pairs, from, to, 9)) {
        if (g.empty() || g[0].code != 9) continue;
        std::string var = dxfTrim(g[0].value);
        dxf->headerOrder.push_back(var);
        dxf->header[var] = std::vector<DxfPair>(g.begin() + 1, g.end());
      }
    } else if (name == "TABLES") {
      for (DxfGroup& g : dxfSplit(pairs, from, to, 0)) {
        std::string type = dxfTrim(g[0].value);
        if (type == "TABLE") {
          DxfTable t;
          for (const DxfPair& p : g) {
            if (p.code == 2) t.name = dxfTrim(p.value);
            if (p.code == 70) t.count = std::atoi(p.value.c_str());
          }
          dxf->tables.push_back(t);
        } else if (type != "ENDTAB" && !dxf->tables.empty()) {
          dxf->tables.back().entries.push_back(g);
        }
      }
    } else if (name == "ENTITIES") {
      dxf->entities = dxfSplit(pairs, from, to, 0);
    } else if (name == "BLOCKS") {
      for (DxfGroup& g : dxfSplit(pairs, from, to, 0)) {
        std::string type = dxfTrim(g[0].value);
        if (type == "BLOCK") {
          dxf->blocks.push_back({g, {}, {}});
        } else if (!dxf->blocks.empty()) {
          if (type == "ENDBLK") {
            dxf->blocks.back().endblk = g;
          } else {
            dxf->blocks.back().members.push_back(g);
          }
        }
      }
    }
    i = to;
  }
  return true;
}

// The value of the first pair with the code, or null.
inline const DxfPair* dxfFind(const DxfGroup& g, int code) {
  for (const DxfPair& p : g) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

// A number line of a DXF file (spaces around it allowed).
inline bool dxfNumber(const std::string& text, double* value) {
  std::string t = dxfTrim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(t.c_str(), &end);
  return *end == '\0';
}

// The first fault in the line structure of a DXF file's text, or "": every
// line ends with CR LF and holds no other CR or LF, group code lines are
// numbers, real values are finite numbers in the writer's fixed or exponent
// form, and the file ends with the EOF group.
inline bool isRealGroup(int code) {
  return (code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239) ||
         (code >= 1010 && code <= 1059);
}
inline std::string lineStructureFault(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return "last line without CR LF";
    if (lf == at || text[lf - 1] != '\r') return "bare LF after line " + std::to_string(lines.size());
    std::string line = text.substr(at, lf - 1 - at);
    if (line.find('\r') != std::string::npos) return "bare CR in line " + std::to_string(lines.size() + 1);
    lines.push_back(line);
    at = lf + 1;
  }
  if (lines.size() % 2 || lines.size() < 2 || lines[lines.size() - 2] != "  0" || lines.back() != "EOF")
    return "no EOF group at the end";
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    std::string where = "line " + std::to_string(i + 1) + ": ";
    const std::string& c = lines[i];
    if (c.empty() || c.size() > 4 || c.find_first_not_of(" -0123456789") != std::string::npos)
      return where + "group code '" + c + "'";
    int code = std::atoi(c.c_str());
    if (!isRealGroup(code)) continue;
    const std::string& v = lines[i + 1];
    size_t digits = v[0] == '-' ? 1 : 0, dot = v.find('.'), e = v.find('E');
    double x;
    bool ok = dot != std::string::npos && dot > digits && dot + 1 < std::min(e, v.size()) &&
              v.find_first_not_of("0123456789", digits) == dot &&
              (e == std::string::npos
                   ? v.find_first_not_of("0123456789", dot + 1) == std::string::npos
                   : e + 5 == v.size() && (v[e + 1] == '+' || v[e + 1] == '-') &&
                         v.find_first_not_of("0123456789", e + 2) == std::string::npos) &&
              dxfNumber(v, &x) && std::isfinite(x);
    if (!ok) return where + "group " + c + " holds '" + v + "'";
  }
  return "";
}

// A text as it was before the caret notation of the DXF writer ("^J" a line
// feed, "^ " a caret).
inline std::string caretDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == ' ' ? '^' : static_cast<char>(next - 64);
    } else {
      out += text[i];
    }
  }
  return out;
}

// A shape file (the SHX layout) with one shape, as a test fixture.
inline std::string shxFile(int number, const std::string& name) {
  std::string out = "AutoCAD-86 shapes 1.0\r\n\x1a";
  auto put16 = [&](int v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  std::string def = name + std::string("\0\x01\x02\x03\0", 5);
  for (int v : {number, number, 1, number, static_cast<int>(def.size())}) put16(v);
  return out + def;
}

// A small reader of DXF text files for the tests: group code / value pairs,
// the header variables, and the entities of the ENTITIES section and of each
// block definition.
#pragma once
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

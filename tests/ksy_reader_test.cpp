// A third reader, generated at test time from the format descriptions
// (../shared/reference/dwg-format/{a,b}/*.ksy compiled by
// kaitai-struct-compiler, tests/node/ksydump.mjs), against qordump: for the
// release 10 and 12 samples and the hand-built fixtures, record by record,
// every numeric field a description names by group code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dwg_fixture_cases.h"
#include "tests/dwg_fixtures.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Record {
  int type = 0;
  bool deleted = false;
  std::string raw;  // fields the description leaves as bytes
  std::map<int, double> groups;
};
struct Parsed {
  std::string error;
  bool jumps = false;  // the entity section goes on elsewhere
  std::vector<Record> records;
  std::vector<Record> blockRecords;  // the block definitions' section
};

std::string commandOutput(const std::string& cmd) { return runCommand(cmd).out; }

std::map<std::string, Parsed> ksyRead(const std::string& refDir, const std::vector<std::string>& files) {
  std::string cmd = "node " QOR_SOURCE_DIR "/tests/node/ksydump.mjs --lines '" + refDir + "'";
  for (const auto& f : files) cmd += " '" + f + "'";
  std::istringstream in(commandOutput(cmd + " 2>&1"));
  std::map<std::string, Parsed> out;
  Parsed* cur = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("FILE ", 0) == 0) {
      cur = &out[line.substr(5)];
    } else if (cur && line.rfind("ERROR ", 0) == 0) {
      cur->error = line.substr(6);
    } else if (cur && line.rfind("JUMPS ", 0) == 0) {
      cur->jumps = true;
    } else if (cur && (line.rfind("ENTITY ", 0) == 0 || line.rfind("BLOCKENTITY ", 0) == 0)) {
      const bool block = line[0] == 'B';
      std::istringstream s(line.substr(block ? 12 : 7));
      Record r;
      int deleted = 0;
      s >> r.type >> deleted >> r.raw;
      r.deleted = deleted != 0;
      for (std::string kv; s >> kv;) {
        size_t eq = kv.find('=');
        r.groups[std::stoi(kv.substr(0, eq))] = std::stod(kv.substr(eq + 1));
      }
      (block ? cur->blockRecords : cur->records).push_back(std::move(r));
    }
  }
  return out;
}

const std::map<std::string, int> kTypeNumbers = {
    {"LINE", 1},    {"POINT", 2},   {"CIRCLE", 3},  {"SHAPE", 4},     {"TEXT", 7},       {"ARC", 8},
    {"TRACE", 9},   {"SOLID", 11},  {"BLOCK", 12},  {"ENDBLK", 13},   {"INSERT", 14}, {"ATTDEF", 15},   {"ATTRIB", 16},    {"SEQEND", 17},
    {"POLYLINE", 19}, {"VERTEX", 20}, {"3DLINE", 21}, {"3DFACE", 22}, {"DIMENSION", 23}, {"VIEWPORT", 24}};

// The records as qordump lists them, numeric groups only (points give g,
// g+10, g+20): the entity section's, then from the first BLOCK on the block
// definitions' (into `blocks`).
std::vector<Record> dumpRecords(const std::string& file, std::vector<Record>& blocks) {
  const char* bin = std::getenv("QOR_BIN_DIR");
  std::string text = commandOutput("'" + std::string(bin ? bin : QOR_BINARY_DIR) + "/qordump' '" + file + "' 2>/dev/null");
  std::vector<Record> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("(0.\"", 0) != 0) continue;
    const bool inBlocks = !blocks.empty() || line.rfind("(0.\"BLOCK\")", 0) == 0;
    Record r;
    // Items "(code.value)": a point "(x y z)", a text "\"...\"" or a number.
    for (size_t at = 0; at < line.size() && line[at] == '(';) {
      size_t dot = line.find('.', at);
      if (dot == std::string::npos) break;
      const int g = std::atoi(line.c_str() + at + 1);
      size_t end;
      if (line[dot + 1] == '(') {
        end = line.find(')', dot + 1);
        std::istringstream p(line.substr(dot + 2, end - dot - 2));
        double d;
        for (int k = 0; p >> d; ++k) r.groups[g + 10 * k] = d;
        end = line.find(')', end + 1);
      } else if (line[dot + 1] == '"') {
        end = line.find("\")", dot + 2);
        if (g == 0) {
          auto t = kTypeNumbers.find(line.substr(dot + 2, end - dot - 2));
          r.type = t == kTypeNumbers.end() ? -1 : t->second;
        }
        end += 1;
      } else {
        end = line.find(')', dot);
        r.groups[g] = std::strtod(line.c_str() + dot + 1, nullptr);
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    (inBlocks ? blocks : out).push_back(std::move(r));
  }
  return out;
}

// qordump prints six significant digits.
bool same(double a, double b) { return std::fabs(a - b) <= 5e-6 * std::max(1.0, std::fabs(a)); }

// Groups a description names that are not the field the group holds in a
// drawing: INSERT/SHAPE/DIMENSION "2" is a block index or shape number (the
// dump has the name), and the leader of a DIMENSION (40/50 in one point).
bool comparable(int type, int g) {
  if (g < 10 || g >= 60) return false;
  if (type == 23 && (g == 40 || g == 50)) return false;
  return true;
}

std::vector<std::string> drawingsUnder(const std::string& rel) {
  std::vector<std::string> out;
  for (const std::string& f : sampleFiles(rel))
    if (f.find("/jump/") == std::string::npos) out.push_back(f);
  return out;
}

}  // namespace

TEST(KsyReader, FieldsAgreeWithQordump) {
  const fs::path refs = fs::path(samplesDir()).parent_path() / "reference" / "dwg-format";
  QOR_NEED_SAMPLES();
  QOR_NEED_SAMPLES_AT("../reference/dwg-format/a");
  ASSERT_TRUE(fs::exists(QOR_SOURCE_DIR "/tests/node/node_modules/kaitai-struct-compiler"))
      << "run npm ci in tests/node";
  // The samples and fixtures built from the layouts.
  std::vector<std::string> files = drawingsUnder("r12");
  for (const std::string& f : drawingsUnder("r10")) files.push_back(f);
  TempDir dir("qor_ksy_");
  auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir.path() + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    files.push_back(p);
  };
  // Every hand-built record of a release in one drawing.
  for (int rel : {10, 12}) {
    auto base = fileBytes(fs::path(samplesDir()) /
                          (rel == 12 ? "r12/single/entity/line/LINE1.DWG" : "r10/entities.dwg"));
    std::vector<fixture::Entity> all;
    for (const fixture::Case& k : fixture::cases()) {
      if (k.release != rel || !k.described) continue;
      auto group = k.make();
      all.insert(all.end(), group.begin(), group.end());
    }
    put("FIX" + std::to_string(rel) + ".DWG",
        fixture::withEntities(base, rel, fixture::records(rel, fixture::entitiesStart(base), all)));
  }

  for (const char* ref : {"a", "b"}) {
    SCOPED_TRACE(std::string("description ") + ref);
    auto parsed = ksyRead((refs / ref).string(), files);
    int parsedFiles = 0, compared = 0;
    std::set<std::string> unparsed, rawRecords, disagreements;
    for (const std::string& f : files) {
      const Parsed& p = parsed[f];
      if (!p.error.empty()) {
        unparsed.insert(fs::path(f).filename().string() + ": " + p.error.substr(0, 60));
        continue;
      }
      ++parsedFiles;
      const std::string name = fs::path(f).filename().string();
      // One section's records, the description's against qordump's.
      auto compare = [&](const std::vector<Record>& all, const std::vector<Record>& kit, const char* where) {
        std::vector<Record> ks;
        for (const Record& r : all)
          if (!r.deleted) ks.push_back(r);
        if (ks.size() != kit.size()) {
          disagreements.insert(name + where + ": " + std::to_string(ks.size()) + " records, qordump " +
                               std::to_string(kit.size()));
          return;
        }
        for (size_t i = 0; i < ks.size(); ++i) {
          EXPECT_EQ(ks[i].type, kit[i].type) << f << where << " record " << i;
          if (ks[i].raw != "-") rawRecords.insert(std::to_string(ks[i].type) + ":" + ks[i].raw);
          for (const auto& [g, v] : ks[i].groups) {
            if (!comparable(ks[i].type, g) || !kit[i].groups.count(g)) continue;
            ++compared;
            if (!same(v, kit[i].groups.at(g)))
              disagreements.insert(name + where + " record " + std::to_string(i) + " type " +
                                   std::to_string(ks[i].type) + " group " + std::to_string(g) + ": " +
                                   std::to_string(v) + " vs " + std::to_string(kit[i].groups.at(g)));
          }
        }
      };
      std::vector<Record> kitBlocks;
      const std::vector<Record> kit = dumpRecords(f, kitBlocks);
      compare(p.blockRecords, kitBlocks, " blocks");
      if (p.jumps) {
        // The kit follows the jumps; the description reads the section alone.
        unparsed.insert(name + ": entities not compared, they jump");
        continue;
      }
      compare(p.records, kit, "");
    }
    std::ostringstream note;
    note << "description " << ref << ": " << parsedFiles << " of " << files.size() << " drawings parsed, "
         << compared << " fields compared";
    for (const auto& s : rawRecords) note << "\n  left raw: type " << s;
    for (const auto& s : unparsed) note << "\n  " << s;
    std::printf("%s\n", note.str().c_str());
    // Description a parses the drawings and must agree with the kit on every
    // field it names; description b stops early on most drawings (its
    // records end before their stored size), so only what it parses counts.
    if (std::string(ref) == "a") {
      EXPECT_GT(parsedFiles, static_cast<int>(files.size()) / 2);
    }
    for (const auto& d : disagreements) ADD_FAILURE() << d;
  }
}

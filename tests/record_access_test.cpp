// Record access: members through the name tree (collisions, replacement,
// old versions, raw libraries, passwords), properties, the record list and
// its writing and reading in shared and whole libraries.
#include <algorithm>
#include <map>
#include <random>

#include "tests/lib_test_support.h"
#include "tools/library_open.h"

namespace {

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  return b;
}

using RecordTest = LibraryTest;

TEST_F(RecordTest, StreamMembersRoundTrip) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  struct Case {
    std::string name;
    Bytes data;
  } cases[] = {
      {"EMPTY.TXT", {}},
      {"ONE.BIN", {0x7F}},
      {"BIG.DAT", randomBytes(70001, 1)},  // three chunks
      {"\xC4\xD6\xDC.TXT", toBytes("high bytes in the name")},
      {"AAG", toBytes("first of two equal hashes")},
      {"ABA", toBytes("second of two equal hashes")},
      {std::string(120, 'N') + "_DWG", toBytes("a long name")},
  };
  uint16_t time = (14 << 11) | (7 << 5) | 3, date = (14 << 9) | (3 << 5) | 15;
  for (const Case& c : cases) ASSERT_TRUE(storeMember("A", c.name, c.data, time, date)) << c.name;

  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("A", true));
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_TRUE(extractOpen(c.name, out)) << c.name;
    EXPECT_EQ(out, c.data) << c.name;
    ASSERT_NE(foundAt(recMember, c.name), 0u);
    EXPECT_EQ(libSession.search.time, time);
    EXPECT_EQ(libSession.search.date, date);
    EXPECT_EQ(libSession.search.size, c.data.size());
  }
  ConsoleCapture cap;
  EXPECT_EQ(foundAt(recMember, "ABB"), 0u);
  EXPECT_EQ(foundAt(recMember, "BIG.DA"), 0u);
  EXPECT_EQ(cap.out, "");
  closeLibrary();

  // While adding, a lookup skips the archive fields and leaves the search
  // state's values alone.
  libSession.mode = kModeAdding;
  ASSERT_TRUE(openLibraryForRun("A", false));
  libSession.search.size = 4242;
  uint32_t at = foundAt(recMember, "ONE.BIN");
  ASSERT_NE(at, 0u);
  EXPECT_EQ(libSession.search.size, 4242u);
  uint32_t dataLength = 0;
  ASSERT_TRUE(readU32(libSession.libraryFile(), dataLength));
  EXPECT_EQ(dataLength, 5u);  // one unpacked chunk of one byte
}

// A member stored from a file of its own comes back whole in every library
// kind, a kind-0 library included (it copies an item's data by position and
// length), and after other members.
TEST_F(RecordTest, WholeFileMembersKeepTheirDataInEveryKind) {
  const Bytes big = randomBytes(70001, 3);
  for (int kind : {kindShared, kindWhole, kindArchive}) {
    SCOPED_TRACE(kind);
    const std::string lib = "K" + std::to_string(kind);
    ASSERT_TRUE(createLibrary(lib, kind).isOk());
    ASSERT_TRUE(storeMember(lib, "EMPTY.TXT", {}));
    ASSERT_TRUE(storeMember(lib, "BIG.DAT", big));
    ASSERT_TRUE(storeMember(lib, "NOTE.TXT", toBytes("note")));
    for (auto& [name, data] : std::map<std::string, Bytes>{{"EMPTY.TXT", {}}, {"BIG.DAT", big},
                                                          {"NOTE.TXT", toBytes("note")}}) {
      Bytes out;
      ASSERT_TRUE(extractMember(lib, name, out)) << name;
      EXPECT_EQ(out, data) << name;
    }
  }
}

TEST_F(RecordTest, MarkingTheTargetKeepsTheSessionFlagInStep) {
  LibRecordItem* first = addRecordItem(recMember, "A.TXT");
  addRecordItem(recMember, "B.TXT");
  EXPECT_FALSE(libSession.firstRecordIsTarget);
  markTarget(first);
  EXPECT_TRUE(libSession.firstRecordIsTarget);
  removeRecordItem(first);
  EXPECT_FALSE(libSession.firstRecordIsTarget) << "the new first item is no target";
  markTarget(libSession.records.first);
  EXPECT_TRUE(libSession.firstRecordIsTarget);
  freeRecordList();
  EXPECT_FALSE(libSession.firstRecordIsTarget);
}

TEST_F(RecordTest, SpaceFieldIsPatchedInPlace) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  libSession.mode = kModeAdding;
  ASSERT_TRUE(openLibraryForRun("A", false));
  libSession.memberSpace = 0xDEADBEEF;
  libSession.memberSize = 10;
  addRecordItem(recMember, "X.TXT");
  std::FILE* in = streamWith(toBytes("0123456789"));
  std::FILE* scratch = libSession.tempFile();
  ASSERT_TRUE(reported(storeRecordListFrom(in, false)));
  EXPECT_EQ(libSession.tempFile(), scratch);  // the data stream stood in for the call only
  std::fclose(in);
  freeRecordList();
  uint32_t field = libSession.spaceFieldPosition;
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  Bytes f = readWholeFile("A.QOR");
  // Record: type, length, 5 name bytes, flags, 5 links, date/time, size, space.
  uint32_t record = 108;
  EXPECT_EQ(field, record + 2 + 5 + 1 + 20 + 8);
  EXPECT_EQ(getU32(&f[field]), 0xDEADBEEF);
  EXPECT_EQ(getU32(&f[field - 4]), 10u);
  ASSERT_TRUE(openLibraryForRun("A", false));
  ASSERT_TRUE(patchSpaceField(field, 77).isOk());
  EXPECT_EQ(patchSpaceField(kRecordsOffset - 1, 77).message(), "\nError writing to library.");
  closeLibrary();
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("A", true));
  ASSERT_NE(foundAt(recMember, "X.TXT"), 0u);
  EXPECT_EQ(libSession.search.space, 77u);
}

// Names that all share one hash, found by search.
std::vector<std::string> collidingNames(size_t count) {
  std::map<uint16_t, std::vector<std::string>> byHash;
  for (char a = 'A'; a <= 'Z'; ++a)
    for (char b = 'A'; b <= 'Z'; ++b)
      for (char c = 'A'; c <= 'Z'; ++c) {
        std::string n{a, b, c};
        auto& v = byHash[nameHash(n)];
        v.push_back(n);
        if (v.size() == count) return v;
      }
  return {};
}

// Many members with collisions and replacements in random order: every name
// leads to the content stored last under it, and the arrival chain holds
// every record ever written.
TEST_F(RecordTest, NameTreeKeepsEveryNameReachable) {
  ASSERT_TRUE(createLibrary("T", kindArchive).isOk());
  std::vector<std::string> names = collidingNames(4);
  ASSERT_EQ(names.size(), 4u);
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    std::string n;
    int len = 1 + int(rng() % 6);
    for (int k = 0; k < len; ++k) n += char(rng() % 3 == 0 ? 0x80 + rng() % 128 : 'A' + rng() % 26);
    names.push_back(n);
  }
  std::map<std::string, Bytes> latest;
  int records = 0;
  for (int round = 0; round < 150; ++round) {
    const std::string& n = names[rng() % names.size()];
    Bytes data = toBytes(n + "#" + std::to_string(round));
    ASSERT_TRUE(storeMember("T", n, data)) << round;
    latest[n] = data;
    ++records;
  }
  // Replacing the root as well.
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("T", true));
  uint32_t root = libSession.heads[slotMembers].offset;
  std::string rootName;
  {
    Bytes f = readWholeFile("T.QOR");
    rootName.assign(f.begin() + root + 2, f.begin() + root + 2 + f[root + 1]);
  }
  closeLibrary();
  ASSERT_TRUE(storeMember("T", rootName, toBytes("new root")));
  latest[rootName] = toBytes("new root");
  ++records;

  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("T", true));
  EXPECT_NE(libSession.heads[slotMembers].offset, root);
  for (const auto& [n, data] : latest) {
    Bytes out;
    ASSERT_TRUE(extractOpen(n, out)) << n;
    EXPECT_EQ(out, data) << n;
  }
  ItemList all = namesOf(recArrival, "*");
  EXPECT_EQ(countItems(all.head()), records);
}

// A read-only library remembers how far its walks went; every lookup, in any
// order, repeated or of a name that is missing but shares a stored name's
// hash, must leave what a walk from the root leaves.
TEST_F(RecordTest, RememberedLookupsMatchWalksFromTheRoot) {
  ASSERT_TRUE(createLibrary("T", kindArchive).isOk());
  std::vector<std::string> names = collidingNames(12);
  ASSERT_EQ(names.size(), 12u);
  for (const char* other : {"PLAN.DWG", "NOTE.TXT", "A", "ZZZZ"}) names.push_back(other);
  uint16_t stamp = 0;
  for (size_t i = 0; i < names.size(); i += 1 + i % 2) {  // some names stay missing
    ASSERT_TRUE(storeMember("T", names[i], toBytes(names[i]), ++stamp, 0x5A21));
  }
  ASSERT_TRUE(storeMember("T", names[4], toBytes("again"), ++stamp, 0x5A21));  // replaced

  struct Result {
    uint32_t offset;
    SearchState s;
  };
  auto fresh = [](const std::string& n) {
    forgetRecordCache();
    uint32_t at = foundAt(recMember, n);
    return Result{at, libSession.search};
  };
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("T", true));
  ConsoleCapture cap;  // a lookup that fails says so
  std::vector<std::string> order = names;
  order.insert(order.end(), names.rbegin(), names.rend());
  std::mt19937 rng(3);
  std::shuffle(order.begin(), order.end(), rng);
  std::map<std::string, Result> remembered;
  for (const std::string& n : order) remembered[n] = {foundAt(recMember, n), libSession.search};
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const Result a = remembered[n], b = fresh(n);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.s.linkPosition, b.s.linkPosition);
    EXPECT_EQ(a.s.greater, b.s.greater);
    EXPECT_EQ(a.s.smaller, b.s.smaller);
    EXPECT_EQ(a.s.sameHash, b.s.sameHash);
    if (b.offset == 0) continue;  // the member fields are filled only when found
    EXPECT_EQ(a.s.time, b.s.time);
    EXPECT_EQ(a.s.size, b.s.size);
  }
  EXPECT_EQ(cap.out, "");
  closeLibrary();
}

// A library open for writing is read as it is now: a record appended in the
// same session is found, and the lookup leaves the stream at its data.
TEST_F(RecordTest, LookupsInALibraryOpenForWritingSeeWhatWasJustWritten) {
  ASSERT_TRUE(createLibrary("T", kindArchive).isOk());
  ASSERT_TRUE(storeMember("T", "OLD", toBytes("old data")));
  libSession.mode = kModeAdding;
  ASSERT_TRUE(openLibraryForRun("T", false));
  ASSERT_NE(foundAt(recMember, "OLD"), 0u);
  EXPECT_EQ(foundAt(recMember, "NEW"), 0u);
  freeRecordList();
  LibRecordItem* item = addRecordItem(recMember, "NEW");
  std::FILE* input = streamWith(toBytes("new data"));
  ASSERT_TRUE(reported(takeWholeFileData(item, input)));
  ASSERT_TRUE(reported(storeRecordListFrom(input, false)));
  std::fclose(input);
  freeRecordList();
  EXPECT_NE(foundAt(recMember, "NEW"), 0u);
  uint32_t streamLength = 0;
  ASSERT_TRUE(readU32(libSession.libraryFile(), streamLength));
  EXPECT_GT(streamLength, 0u);
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  Bytes out;
  ASSERT_TRUE(extractMember("T", "NEW", out));
  EXPECT_EQ(out, toBytes("new data"));
}

TEST_F(RecordTest, OldVersionWithoutFlagsByte) {
  LibBuilder b;
  b.version = "29";
  b.standardProperties();
  LibBuilder::Member m;
  m.name = "OLD.TXT";
  m.data = toBytes("stored by an older writer");
  b.heads[0] = b.member(m);
  b.save("V.QOR");
  uint32_t oldMember = b.heads[0];
  uint32_t end = b.here();

  ASSERT_TRUE(storeMember("V", "NEW.TXT", toBytes("added here")));
  Bytes f = readWholeFile("V.QOR");
  ASSERT_EQ(f[end], 9);
  // No flags byte: the links follow the name directly; the arrival link is
  // the old member.
  EXPECT_EQ(getU32(&f[end + 2 + 7 + 12]), oldMember);
  for (auto [n, d] : {std::pair{"OLD.TXT", "stored by an older writer"}, {"NEW.TXT", "added here"}}) {
    Bytes out;
    ASSERT_TRUE(extractMember("V", n, out)) << n;
    EXPECT_EQ(out, toBytes(d));
  }
}

TEST_F(RecordTest, LibraryWithoutPackingIsRaw) {
  LibBuilder b;
  b.standardProperties(30, -1);
  LibBuilder::Member m;
  m.name = "RAW.TXT";
  m.data = toBytes("raw bytes, no chunks");
  m.chunked = false;
  b.heads[0] = b.member(m);
  b.save("R.QOR");
  Bytes out;
  ASSERT_TRUE(extractMember("R", "RAW.TXT", out));
  EXPECT_EQ(out, m.data);
  EXPECT_EQ(libSession.packingMethod, 0);

  uint32_t end = uint32_t(readWholeFile("R.QOR").size());
  ASSERT_TRUE(storeMember("R", "MORE.TXT", toBytes("more")));
  Bytes f = readWholeFile("R.QOR");
  size_t data = end + 2 + 8 + 1 + 20 + 12;
  EXPECT_EQ(getU32(&f[data]), 4u);
  EXPECT_EQ(Bytes(f.begin() + long(data) + 4, f.end()), toBytes("more"));
}

TEST_F(RecordTest, MembersWithPasswordAreNotFound) {
  LibBuilder b;
  b.standardProperties();
  LibBuilder::Member m;
  m.name = "SECRET.TXT";
  m.flags = 1;
  m.password = 0x1234;
  m.data = toBytes("x");
  b.heads[0] = b.member(m);
  b.save("P.QOR");
  ASSERT_TRUE(openLibraryForRun("P", true));
  for (bool extractTool : {false, true}) {
    libSession.settings.extractTool = extractTool;  // as the extract tool opens it
    ConsoleCapture cap;
    EXPECT_EQ(foundAt(recMember, "SECRET.TXT"), 0u);
    EXPECT_EQ(cap.out, extractTool ? "" : "\nPassword invalid for SECRET.TXT.");
  }
}

// The programs show the notice where a lookup meets such a member, in its
// place among their own lines: adding a file of that name, and listing.
TEST_F(RecordTest, ProgramsShowThePasswordNotice) {
  LibBuilder b;
  b.standardProperties();
  LibBuilder::Member m;
  m.name = "SECRET.TXT";
  m.flags = 1;
  m.password = 0x1234;
  m.data = toBytes("x");
  b.heads[0] = b.heads[5] = b.member(m);
  b.save("P.QOR");
  writeWholeFile("SECRET.TXT", toBytes("new"));
  const std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    std::vector<std::string> args;
    std::string after;  // what the run prints after the notice
  };
  const Case cases[] = {{{"P", "-v"}, "\nCould not read SECRET.TXT from library file."},
                        {{"P", "-a", "SECRET.TXT"}, " stream "}};
  for (const Case& c : cases) {
    const ProgramRun run = runProgram(here, "qorpak", c.args);
    const size_t notice = run.out.find("\nPassword invalid for SECRET.TXT.");
    ASSERT_NE(notice, std::string::npos) << run.out;
    EXPECT_LT(notice, run.out.find(c.after)) << run.out;
    EXPECT_NE(run.out.find(c.after), std::string::npos) << run.out;
  }
}

TEST_F(RecordTest, PropertiesAreFoundAtTheirValue) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  ASSERT_TRUE(openLibraryForRun("A", false));
  uint8_t first[] = {'o', 'l', 'd'}, second[] = {'n', 'e', 'w', '!'};
  ASSERT_TRUE(reported(appendProperty("X_HSD", 3, first)));
  ASSERT_TRUE(reported(appendProperty("X_HSD", 4, second)));
  ASSERT_TRUE(reported(appendProperty("X_SV", 0, nullptr)));
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  ASSERT_TRUE(openLibraryForRun("A", true));
  uint8_t v = 0;
  ASSERT_NE(foundAt(recProperty, "RBUF"), 0u);
  ASSERT_TRUE(readU8(libSession.libraryFile(), v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(readU8(libSession.libraryFile(), v));
  EXPECT_EQ(v, 30);
  ASSERT_NE(foundAt(recProperty, "X_HSD"), 0u);
  char value[5] = {};
  ASSERT_TRUE(readU8(libSession.libraryFile(), v));
  ASSERT_EQ(v, 4);
  ASSERT_EQ(std::fread(value, 1, 4, libSession.libraryFile()), 4u);
  EXPECT_STREQ(value, "new!");
  EXPECT_EQ(foundAt(recProperty, "X_H"), 0u);
  EXPECT_NE(foundAt(recProperty, "X_SV"), 0u);
}

// ---- The record list ---------------------------------------------------

TEST_F(RecordTest, ListLevelsChildrenAndRemoval) {
  LibRecordItem* drawing = addRecordItem(recMember, "PLAN_DWE");
  LibRecordItem* door = addRecordItem(recMember, "DOOR", drawing);
  LibRecordItem* knob = addRecordItem(recMember, "KNOB", door);
  LibRecordItem* layer = addRecordItem(recLayer, "WALLS", door);
  EXPECT_EQ(door->level, 0);  // the drawing's own blocks stay at level 0
  EXPECT_TRUE(drawing->children.empty());
  EXPECT_EQ(knob->level, 1);
  EXPECT_EQ(layer->level, 0);  // only blocks nest
  ASSERT_EQ(door->children.size(), 1u);
  EXPECT_EQ(door->children[0].item, knob);
  EXPECT_EQ(findRecordItem(recMember, "KNOB"), knob);
  EXPECT_EQ(findRecordItem(recLayer, "KNOB"), nullptr);
  EXPECT_EQ(findRecordItem(recMember, "knob"), nullptr);

  // A block found nested deeper raises its children with it.
  LibRecordItem* frame = addRecordItem(recMember, "FRAME");
  frame->level = 3;
  frame->children.push_back({door, {}});
  ASSERT_TRUE(reported(raiseItemLevels(frame)));
  EXPECT_EQ(door->level, 4);
  EXPECT_EQ(knob->level, 5);

  {
    ConsoleCapture cap;
    EXPECT_FALSE(reported(exchangeRecordItems(drawing, knob)));
    EXPECT_EQ(cap.out, "\nError: attempting to create a self referencing block.");
  }
  EXPECT_TRUE(reported(exchangeRecordItems(knob, knob)));
  ASSERT_TRUE(reported(exchangeRecordItems(door, frame)));
  std::vector<std::string> order;
  for (LibRecordItem* it : libSession.records.items()) order.push_back(it->name);
  EXPECT_EQ(order, (std::vector<std::string>{"PLAN_DWE", "FRAME", "KNOB", "WALLS", "DOOR"}));
  EXPECT_EQ(door->children[0].item, knob);  // items keep their contents

  removeRecordItem(door);
  EXPECT_EQ(frame->children[0].item, nullptr);
  EXPECT_EQ(libSession.records.count(), 4);
  freeRecordList();
  EXPECT_TRUE(libSession.records.empty());
}

TEST_F(RecordTest, CyclicBlocksAreRefused) {
  LibRecordItem* drawing = addRecordItem(recMember, "PLAN_DWE");
  LibRecordItem* a = addRecordItem(recMember, "A", drawing);
  LibRecordItem* b = addRecordItem(recMember, "B", a);
  b->children.push_back({a, {}});
  ConsoleCapture cap;
  EXPECT_FALSE(reported(raiseItemLevels(a)));
  EXPECT_EQ(cap.out, "\nError: attempting to create a self referencing block.");
}

// The library's operations hand their failure back with the message the
// calls that report their own failures print, byte for byte: a name is shown
// up to a zero byte it holds, as the text it was printed with was.
TEST_F(RecordTest, FailuresComeBackWithTheirMessage) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  ASSERT_TRUE(storeMember("A", "HERE.TXT", toBytes("x")));
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("A", true));
  const std::string expected = "\nError: GONE not found from table B.";
  std::FILE* out = std::tmpfile();
  {
    ConsoleCapture cap;
    freeRecordList();
    markTarget(addRecordItem(recMember, std::string("GONE\0X", 6)));
    Status loaded = loadRecordListInto(out);
    ASSERT_TRUE(loaded.failed());
    EXPECT_EQ(loaded.message(), expected);
    LibRecordItem* other = addRecordItem(recMember, "OTHER");
    EXPECT_EQ(exchangeRecordItems(libSession.records.first, other).message(),
              "\nError: attempting to create a self referencing block.");
    EXPECT_EQ(cap.out, "");
  }
  ConsoleCapture cap;
  freeRecordList();
  markTarget(addRecordItem(recMember, std::string("GONE\0X", 6)));
  EXPECT_FALSE(reported(loadRecordListInto(out)));
  EXPECT_EQ(cap.out, expected);
  std::fclose(out);
  freeRecordList();
  closeLibrary();
}

// Scratch data for a hand-built record list: each item's bytes appended to
// the scratch file, with the item's position and length.
void putData(LibRecordItem* item, const std::string& data) {
  std::FILE* t = libSession.tempFile();
  std::fseek(t, 0, SEEK_END);
  item->dataPosition = uint32_t(std::ftell(t));
  item->dataLength = uint32_t(data.size());
  std::fwrite(data.data(), 1, data.size(), t);
}

// The names of a member's dependency list, in stored order.
std::vector<std::string> dependencyNames(const std::string& member) {
  freeRecordList();
  LibRecordItem* m = addRecordItem(recMember, member);
  EXPECT_TRUE(reported(loadDependencies(m, 0)));
  std::vector<std::string> v;
  for (LibRecordItem* it : libSession.records.items())
    if (it != m) v.push_back(std::to_string(it->type) + ":" + it->name);
  freeRecordList();
  return v;
}

TEST_F(RecordTest, SharedLibraryStoresEntriesOnceAndReusesLists) {
  ASSERT_TRUE(createLibrary("S", kindShared).isOk());
  libSession.mode = kModeAdding;

  // Drawing 1: levels out of order on purpose.
  ASSERT_TRUE(openLibraryForRun("S", false));
  LibRecordItem* d1 = addRecordItem(recMember, "ONE_DWE");
  putData(d1, "drawing one");
  LibRecordItem* door = addRecordItem(recMember, "DOOR", d1);
  LibRecordItem* knob = addRecordItem(recMember, "KNOB", door);
  putData(addRecordItem(recLayer, "WALLS"), "layer walls");
  putData(knob, "knob block");
  putData(door, "door block");
  putData(addRecordItem(recLtype, "DASHED"), "dashes");
  ASSERT_TRUE(reported(storeRecordList(false)));
  freeRecordList();
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  uint32_t lengthAfterOne = libSession.lengthAtClose;
  ASSERT_TRUE(openLibraryForRun("S", false));
  EXPECT_EQ(dependencyNames("ONE_DWE"),
            (std::vector<std::string>{"9:DOOR", "5:WALLS", "4:DASHED", "9:KNOB"}));
  closeLibrary();

  // Drawing 2: the same pieces in another order: nothing but the member is
  // written, and the dependency list is the same.
  ASSERT_TRUE(openLibraryForRun("S", false));
  uint32_t dependsOne = (foundAt(recMember, "ONE_DWE"), libSession.search.depends);
  LibRecordItem* d2 = addRecordItem(recMember, "TWO_DWE");
  putData(d2, "drawing two");
  for (auto [t, n] : {std::pair{recLtype, "DASHED"}, {recMember, "KNOB"}, {recLayer, "WALLS"}, {recMember, "DOOR"}})
    putData(addRecordItem(t, n), "not written again");
  ASSERT_TRUE(reported(storeRecordList(false)));
  freeRecordList();
  ASSERT_NE(foundAt(recMember, "TWO_DWE"), 0u);
  EXPECT_EQ(libSession.search.depends, dependsOne);
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  // Member record (2 + 7 + 1 + 20 + 4) and its stream (4 + 4 + 11).
  EXPECT_EQ(libSession.lengthAtClose, lengthAfterOne + 34 + 19);

  // Reading drawing 2 back brings every piece into the scratch file.
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("S", true));
  LibRecordItem* m = addRecordItem(recMember, "TWO_DWE");
  ASSERT_TRUE(reported(loadDependencies(m, 0)));
  ASSERT_TRUE(reported(loadRecordList()));
  // Each stream sits in the scratch file behind its (unpacked) length.
  std::map<std::string, std::string> got;
  for (LibRecordItem* it : libSession.records.items()) {
    uint32_t length = 0;
    std::fseek(libSession.tempFile(), long(it->dataPosition) - 4, SEEK_SET);
    ASSERT_TRUE(readU32(libSession.tempFile(), length));
    std::string s(length, '\0');
    ASSERT_EQ(std::fread(s.data(), 1, s.size(), libSession.tempFile()), s.size()) << it->name;
    got[it->name] = s;
  }
  std::map<std::string, std::string> expected = {{"TWO_DWE", "drawing two"}, {"DOOR", "door block"},
                                                 {"KNOB", "knob block"},    {"WALLS", "layer walls"},
                                                 {"DASHED", "dashes"}};
  EXPECT_EQ(got, expected);
}

TEST_F(RecordTest, StoredBlockBringsItsDependencies) {
  ASSERT_TRUE(createLibrary("S", kindShared).isOk());
  libSession.mode = kModeAdding;
  ASSERT_TRUE(openLibraryForRun("S", false));
  LibRecordItem* d1 = addRecordItem(recMember, "ONE_DWE");
  putData(d1, "one");
  LibRecordItem* door = addRecordItem(recMember, "DOOR", d1);
  putData(door, "door");
  door->uses.push_back(TableUse{recLayer, "WALLS"});
  putData(addRecordItem(recMember, "KNOB", door), "knob");
  putData(addRecordItem(recLayer, "WALLS"), "walls");
  putData(addRecordItem(recLayer, "ROOF"), "roof");  // used by drawing one only
  ASSERT_TRUE(reported(storeRecordList(false)));
  freeRecordList();
  uint32_t dependsOne = (foundAt(recMember, "ONE_DWE"), libSession.search.depends);

  // DOOR is known to be stored: its record's dependency list names what DOOR
  // itself needs (KNOB, and WALLS for its entities), not ROOF.
  LibRecordItem* d2 = addRecordItem(recMember, "TWO_DWE");
  putData(d2, "two");
  addRecordItem(recMember, "DOOR", d2)->flags |= itemStored;
  ASSERT_TRUE(reported(storeRecordList(false)));
  std::vector<std::string> order;
  for (LibRecordItem* it : libSession.records.items()) order.push_back(it->name + "/" + std::to_string(it->flags));
  EXPECT_EQ(order, (std::vector<std::string>{"TWO_DWE/0", "DOOR/4", "WALLS/8", "KNOB/8"}));
  freeRecordList();
  ASSERT_NE(foundAt(recMember, "TWO_DWE"), 0u);
  EXPECT_NE(libSession.search.depends, dependsOne);
  EXPECT_TRUE(closeWrittenLibrary().isOk());
}

TEST_F(RecordTest, BlockNamedLikeTheDrawingIsRefused) {
  ASSERT_TRUE(createLibrary("S", kindShared).isOk());
  ASSERT_TRUE(openLibraryForRun("S", false));
  LibRecordItem* drawing = addRecordItem(recMember, "PLAN_DWE");
  putData(drawing, "plan");
  LibRecordItem* block = addRecordItem(recMember, "B", drawing);
  putData(block, "b");
  // B inserts a block of the drawing's own name: the encoder finds the
  // drawing's item and records it as B's child.
  block->children.push_back({drawing, {}});
  ASSERT_TRUE(reported(raiseItemLevels(block)));
  EXPECT_EQ(drawing->level, 1);
  uint32_t heads = libSession.heads[slotMembers].offset;
  ConsoleCapture cap;
  EXPECT_FALSE(reported(storeRecordList(false)));
  EXPECT_EQ(cap.out, "\nError: attempting to create a self referencing block.");
  EXPECT_EQ(libSession.heads[slotMembers].offset, heads);
}

TEST_F(RecordTest, WholeLibraryDependencyEntriesCarryPositions) {
  ASSERT_TRUE(createLibrary("W", kindWhole).isOk());
  ASSERT_TRUE(openLibraryForRun("W", false));
  LibRecordItem* d = addRecordItem(recMember, "PLAN_DWE");
  putData(d, "the whole encoded drawing, blocks included");
  LibRecordItem* b = addRecordItem(recMember, "DOOR", d);
  b->dataPosition = 17;
  addRecordItem(recStyle, "STANDARD")->dataPosition = 29;
  // Single-only: the list is freed before the data is copied.
  ASSERT_TRUE(reported(storeRecordList(true)));
  EXPECT_TRUE(libSession.records.empty());
  EXPECT_TRUE(closeWrittenLibrary().isOk());

  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("W", true));
  LibRecordItem* m = addRecordItem(recMember, "PLAN_DWE");
  ASSERT_TRUE(reported(loadDependencies(m, itemFromDepends)));
  std::vector<std::string> entries;
  for (LibRecordItem* it : libSession.records.items())
    entries.push_back(it->name + "@" + std::to_string(it->dataPosition) + "/" + std::to_string(it->flags) + "/" +
                      std::to_string(it->children.size()));
  EXPECT_EQ(entries, (std::vector<std::string>{"PLAN_DWE@0/0/0", "DOOR@17/8/0", "STANDARD@29/8/0"}));
  // Only the member's own stream is read in a whole library.
  ASSERT_TRUE(reported(loadRecordList()));
  EXPECT_EQ(m->dataPosition, 0u);
  EXPECT_EQ(streamContents(libSession.tempFile()), toBytes("the whole encoded drawing, blocks included"));
}

}  // namespace

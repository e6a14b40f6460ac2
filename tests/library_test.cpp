// The library file format and the library session: hash, table slots, new
// libraries byte by byte, opening with every refusal, codec parameters,
// scratch files, name collection, sorting and matching.
#include <sys/stat.h>

#include "library/record_access.h"
#include "tests/lib_test_support.h"
#include "tools/library_open.h"

namespace {

// The hash starts from 0xACAD, and for each character XORs it in and rotates the 16 bits left by
// one. For "A": 0xACAD ^ 0x41 = 0xACEC, which shifts to 0x59D8 and takes the lost top bit back at
// the bottom, giving 0x59D9. An empty name returns the start value.
TEST(NameHashTest, SignExtendsHighBytes) {
  struct Case {
    std::string name;
    uint16_t hash;
  } cases[] = {
      {"", 0xACAD},
      {"A", 0x59D9},
      // 0xE9 enters as 0xFFE9: 0xACAD ^ 0xFFE9 = 0x5344, rotated 0xA688
      // (an unsigned byte would give 0x5889).
      {"\xE9", 0xA688},
      {"PLAN_DWE", 0xC42A},
  };
  for (const Case& c : cases) EXPECT_EQ(nameHash(c.name), c.hash) << c.name;
  // After "AA" the hash is 0xB330 and after "AB" it is 0xB336; XOR with 'G' and with 'A' turns
  // both into 0xB377, so the final rotation gives 0x66EF for both names.
  EXPECT_EQ(nameHash("AAG"), nameHash("ABA"));  // the collision the tree tests use
}

// Maps record types to the seven table slots. recMember and recMemberAt share slot 0, so a lookup
// by either type starts from the same head.
TEST(TableIndexTest, SlotsAndUnknownTypes) {
  struct Case {
    int type;
    int slot;
  } cases[] = {{recLtype, 2}, {recLayer, 1}, {recStyle, 3}, {recMember, 0}, {recMemberAt, 0},
               {recDepends, 4}, {recArrival, 5}, {recProperty, 6}};
  for (const Case& c : cases) EXPECT_EQ(tableIndex(c.type), c.slot) << c.type;
  ConsoleCapture cap;
  // An unknown type gives -1, which must not be used as an index into the heads. The lookup turns
  // it into a failed Result and prints nothing, and it does so although this test has opened no
  // library.
  EXPECT_EQ(tableIndex('A'), -1);
  Result<uint32_t> lookup = lookupRecord('A', "X");
  ASSERT_TRUE(lookup.failed());
  EXPECT_EQ(lookup.status().message(), "/nUnrecognized type: A");
  EXPECT_EQ(cap.out, "");
}

// Member records of each layout, byte by byte: the writer's bytes against
// the layout written out by hand, and the readers' fields from those bytes.
TEST(MemberRecordTest, LayoutsByteForByte) {
  // Each field gets bytes of its own, counted up from the low end, so that a swapped field or byte
  // order shows at once: 0x04030201 must be written as 01 02 03 04.
  MemberRecord r;
  r.name = "AB";
  r.greater = 0x04030201;
  r.smaller = 0x14131211;
  r.sameHash = 0x24232221;
  r.arrival = 0x34333231;
  r.depends = 0x44434241;
  r.passwordCheck = 0x5251;
  r.prototype = 0x64636261;
  r.dateTime = 0x74737271;
  r.size = 0x84838281;
  r.space = 0x94939291;
  // The five links in file order: greater, smaller, same hash, arrival, depends. At four bytes
  // each they take 20 bytes.
  const Bytes links = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24,
                       0x31, 0x32, 0x33, 0x34, 0x41, 0x42, 0x43, 0x44};
  const Bytes archive = {0x71, 0x72, 0x73, 0x74, 0x81, 0x82, 0x83, 0x84, 0x91, 0x92, 0x93, 0x94};
  const Bytes prototype = {0x61, 0x62, 0x63, 0x64};
  struct Case {
    const char* what;
    int version;
    int kind;
    uint8_t flags;
    Bytes afterName;  // flags byte, links, password, tail
    // Offset of the space field from the start of the record. With the two-letter name, type,
    // length and name take 4 bytes, then come 1 flags byte, 20 bytes of links and 8 bytes of date
    // and size, so 33. It is 0 and not checked for layouts that have no such field.
    uint32_t spaceAt;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  // The tail depends on the kind: the archive kind ends in date, size and space, the others in a
  // single prototype link. The last row asks for a password in a version 20 record, which has no
  // flags byte to announce one, so neither the flag nor the check value may reach the file.
  const Case cases[] = {
      {"archive", 30, kindArchive, 0, join({{0x00}, links, archive}), 4 + 1 + 20 + 8},
      {"shared", 30, kindShared, 0, join({{0x00}, links, prototype}), 0},
      {"password", 30, kindWhole, kMemberHasPassword, join({{0x01}, links, {0x51, 0x52}, prototype}), 0},
      {"no flags byte", 20, kindArchive, kMemberHasPassword, join({links, archive}), 4 + 20 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MemberLayout layout = memberLayout(c.version, c.kind);
    MemberRecord w = r;
    w.flags = c.flags;
    uint32_t spaceAt = 0;
    const Bytes bytes = encodeMemberRecord(layout, w, &spaceAt);
    // The expected bytes open with the record type, the name length and the name; the layout's own
    // offsets and lengths count from just after these.
    EXPECT_EQ(bytes, join({{recMember, 2, 'A', 'B'}, c.afterName}));
    if (layout.archive) {
      EXPECT_EQ(spaceAt, c.spaceAt);
    }
    // A password check value is present only when the layout has a flags byte and the flag is set
    // in it. The two bytes sit between the links and the tail.
    const bool password = layout.flagsByte && (c.flags & kMemberHasPassword);
    EXPECT_EQ(layout.fixedLength(password), c.afterName.size());

    MemberRecord read;
    decodeMemberHead(layout, c.afterName.data(), read);
    // The head length leaves the password out, so the caller has to step over its two bytes to
    // reach the tail. In the password row the tail starts at 21 + 2 = 23.
    decodeMemberTail(layout, c.afterName.data() + layout.headLength() + (password ? 2 : 0), read);
    // Without a flags byte the reader must report 0, even though the record handed to the writer
    // had the flag set.
    EXPECT_EQ(read.flags, layout.flagsByte ? c.flags : 0);
    EXPECT_EQ(read.greater, r.greater);
    EXPECT_EQ(read.sameHash, r.sameHash);
    EXPECT_EQ(read.arrival, r.arrival);
    EXPECT_EQ(read.depends, r.depends);
    // A field the layout does not hold must read as 0, so prototype and space are never both
    // filled from one record.
    EXPECT_EQ(read.prototype, layout.archive ? 0u : r.prototype);
    EXPECT_EQ(read.space, layout.archive ? r.space : 0u);
    // 0x31 is the low byte of the arrival link. It lies 13 bytes after the name with a flags byte
    // (1 + 3 * 4) and 12 without.
    EXPECT_EQ(c.afterName[layout.arrivalAt()], 0x31);
  }
}

// A suffix counts as ending the name only when "_DW" is followed by exactly one more character:
// "_DW" is too short and "X_DWEE" too long, so both keep their full name as stem.
// beforeDrawingSuffix is looser and cuts at the first "_DW" wherever it stands, which leaves "X"
// and an empty string for these two.
TEST(MemberNamesTest, DrawingSuffixes) {
  struct Case {
    std::string name;
    bool endsInSuffix;
    std::string stem;    // drawingStemOf
    std::string before;  // beforeDrawingSuffix
  } cases[] = {
      {"PLAN_DWE", true, "PLAN", "PLAN"},
      {"PLAN_DWG", true, "PLAN", "PLAN"},
      {"A_DWX_DWG", true, "A_DWX", "A"},  // the last suffix for the stem, the first for the drawing
      {"NOTE.TXT", false, "NOTE.TXT", "NOTE.TXT"},
      {"_DW", false, "_DW", ""},
      {"X_DWEE", false, "X_DWEE", "X"},
      {"DIR\\P_DWE", true, "DIR\\P", "DIR\\P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endsInDrawingSuffix(c.name), c.endsInSuffix) << c.name;
    EXPECT_EQ(drawingStemOf(c.name), c.stem) << c.name;
    EXPECT_EQ(beforeDrawingSuffix(c.name), c.before) << c.name;
    EXPECT_EQ(holdsDrawingSuffix(c.name), c.name.find("_DW") != std::string::npos) << c.name;
  }
  EXPECT_EQ(drawingMember("PLAN", kSuffixEntities), "PLAN_DWE");
}

// Walks the property chain of a library file: names and values, newest first.
std::vector<std::pair<std::string, Bytes>> propertyChain(const Bytes& f) {
  std::vector<std::pair<std::string, Bytes>> out;
  // Each table slot is a letter and a four-byte offset, so slot 6 starts 30 bytes into the table
  // and its offset one byte later.
  uint32_t at = getU32(f.data() + kTableHeadsOffset + 6 * 5 + 1);
  // A link of 0 ends the chain. Offsets are used as they stand in the file, so this walk is meant
  // for libraries that createLibrary has just written.
  while (at) {
    EXPECT_EQ(f[at], 19);
    uint8_t n = f[at + 1];
    std::string name(f.begin() + at + 2, f.begin() + at + 2 + n);
    // After the type byte, the length byte and n name bytes comes the link to the next older
    // property, then a value length and the value. For "C" with its one-byte value that makes 1 +
    // 1 + 1 + 4 + 1 + 1 = 9 bytes.
    uint32_t next = getU32(&f[at + 2 + n]);
    uint8_t v = f[at + 6 + n];
    out.push_back({name, Bytes(f.begin() + at + 7 + n, f.begin() + at + 7 + n + v)});
    at = next;
  }
  return out;
}

using SessionTest = LibraryTest;

// Checks a new library against offsets written as plain numbers, so that a change to the layout
// constants alone cannot slip through. The chain is read newest first, so the expected properties
// stand in the reverse of their writing order.
TEST_F(SessionTest, NewLibraryLayout) {
  runSettings.rbufSize = 225;
  ASSERT_TRUE(createLibrary("ARCH", kindArchive).isOk());
  // createLibrary closes the file it makes; a caller who wants to use the library has to open it.
  EXPECT_EQ(libSession.libraryFile(), nullptr);
  Bytes f = readWholeFile("ARCH.QOR");
  // 69 bytes of header, then "RBUF", "C", "R" and "L" (12 + 9 + 9 + 9 bytes).
  ASSERT_EQ(f.size(), 69u + 39u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 34), std::string(kLibSignature, 34));
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(f[34 + 5 * i], uint8_t("BLTSDIM"[i]));
    // The 'M' slot is left out because the header properties already hang from it. The other six
    // tables of a new library are empty.
    if (i != 6) {
      EXPECT_EQ(getU32(&f[35 + 5 * i]), 0u) << i;
    }
  }
  auto chain = propertyChain(f);
  std::vector<std::pair<std::string, Bytes>> expected = {
      {"L", {2}}, {"R", {3}}, {"C", {1}}, {"RBUF", {225}}};
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(getU32(&f[35 + 30]), 69u + 12 + 9 + 9);  // 'M' head: "L", the newest

  // Quantisation adds "FR" between "C" and "R"; an explicit name keeps its
  // extension; "R" 1 is not written.
  runSettings.quantize = true;
  runSettings.quantizeDigits = 4;
  libSession.newCodecR = 1;
  ASSERT_TRUE(createLibrary("OTHER.OLD", kindShared).isOk());
  chain = propertyChain(readWholeFile("OTHER.OLD"));
  expected = {{"L", {0}}, {"FR", {4}}, {"C", {1}}, {"RBUF", {225}}};
  EXPECT_EQ(chain, expected);
}

// The directory is missing, so the file cannot be made. The message quotes the name as the caller
// gave it, without the extension, and comes back in the Status together with the exit code.
TEST_F(SessionTest, CreateFailureCarriesItsMessage) {
  ConsoleCapture cap;
  Status created = createLibrary("NODIR\\ARCH", kindArchive);
  ASSERT_TRUE(created.failed());
  EXPECT_EQ(created.exitCode(), kExitError);
  EXPECT_EQ(created.message(), "\nCannot create library file: \"NODIR\\ARCH\".");
  EXPECT_EQ(cap.out, "") << "the driver prints it";
}

TEST_F(SessionTest, OpenAddsExtensionAndShowsFullPath) {
  ASSERT_TRUE(createLibrary("ARCHIVE", kindArchive).isOk());
  libSession.mode = kModeReading;
  runSettings.libraryName = "ARCHIVE";
  ASSERT_TRUE(openLibrary(LibraryOpening{"ARCHIVE", true, sessionSettingsFrom(runSettings)}).isOk());
  EXPECT_EQ(libSession.libraryKind, kindArchive);
  EXPECT_EQ(libSession.packingMethod, 1);
  EXPECT_EQ(libSession.version, 30);
  // The 69 header bytes and the 39 bytes of properties.
  EXPECT_EQ(libSession.lengthAtOpen, 108u);
  EXPECT_TRUE(libSession.libraryPath.ends_with("\\ARCHIVE.QOR")) << libSession.libraryPath;
  EXPECT_EQ(libSession.libraryPath[0], '\\');
  EXPECT_EQ(runSettings.libraryName, "ARCHIVE") << "the run's settings are the driver's";
  closeLibrary();
  // While adding, the command line's library name stays.
  runSettings.libraryName = "ARCHIVE.QOR";
  libSession.mode = kModeAdding;
  ASSERT_TRUE(openLibraryForRun("ARCHIVE", false));
  EXPECT_EQ(runSettings.libraryName, "ARCHIVE.QOR");
  closeLibrary();
  // Nothing was stored while the library was open for writing, so the length at close equals the
  // one at open.
  EXPECT_EQ(libSession.lengthAtClose, 108u);

  // Only ARCHIVE.OLD exists after the rename, so the open can succeed only if a name with an
  // extension is used as it is.
  std::filesystem::rename("ARCHIVE.QOR", "ARCHIVE.OLD");
  ASSERT_TRUE(openLibraryForRun("ARCHIVE.OLD", true));
  closeLibrary();

  ConsoleCapture cap;
  try {
    // A missing file ends the run, which the tests see as a RunExit, while other refusals make
    // this call return false. The message shows the name with the extension already added.
    openLibraryForRun("MISSING", true);
    FAIL() << "no exit";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.code, -1);
  }
  EXPECT_EQ(cap.out, "\nCannot open library file: MISSING.QOR. ");
}

// Every refusal of openLibrary, from hand-made headers.
TEST_F(SessionTest, OpenRefusals) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    bool opens;
    std::string message;  // "%s" stands for the library path
  };
  // Wraps a change to a fresh builder as a function that yields the file's bytes. The change calls
  // standardProperties itself, so a row can leave properties out, and it must set the kind first
  // because "L" is written from it at that moment. The letters and the version are read only in
  // finish, so their order does not matter.
  auto standard = [](std::function<void(LibBuilder&)> tweak) {
    return [tweak] {
      LibBuilder b;
      tweak(b);
      return b.finish();
    };
  };
  // Several rows sit on either side of a limit: FR 8 opens and FR 9 does not. The two bad property
  // heads fail differently: 3 points into the header and counts as corruption, while 5000 lies
  // past the end and fails as a seek.
  const Case cases[] = {
      {"minor version 31", standard([](LibBuilder& b) { b.version = "31", b.standardProperties(); }), true, ""},
      {"version 40", standard([](LibBuilder& b) { b.version = "40", b.standardProperties(); }), false,
       "\nCannot read version \"QOR40\" library file."},
      {"version 01", standard([](LibBuilder& b) { b.version = "01"; }), false,
       "\nCannot read library header: \"%s\"."},
      {"not a library", [] { return toBytes("PK\x03\x04 not a library at all, but long enough"); }, false,
       "\n%s is not a library file."},
      {"empty file", [] { return Bytes{}; }, false, "\n%s is not a library file."},
      {"three bytes", [] { return toBytes("QOR"); }, false, "\n%s is not a library file."},
      {"header cut short", [] { return toBytes("QOR30Qorlib(K)'94V.Zoxel00000,000\x1A" "B\0\0"); }, false,
       "\nCannot read library header: \"%s\"."},
      {"wrong letter B", standard([](LibBuilder& b) { b.letters[0] = 'X', b.standardProperties(); }), false,
       "\nCannot read library header: \"%s\"."},
      {"wrong letter D", standard([](LibBuilder& b) { b.letters[4] = 'd', b.standardProperties(); }), false,
       "\nCannot read library header: \"%s\"."},
      {"letter T not checked", standard([](LibBuilder& b) { b.letters[2] = '?', b.standardProperties(); }), true,
       ""},
      {"RBUF of two bytes", standard([](LibBuilder& b) { b.property("RBUF", {30, 0}); }), false,
       "\nCannot read library header: \"%s\"."},
      {"RBUF 0", standard([](LibBuilder& b) { b.byteProperty("RBUF", 0); }), false,
       "\nCannot read library header: \"%s\"."},
      {"R 4", standard([](LibBuilder& b) { b.standardProperties(30, 1, 4); }), false,
       "Library file error: invalid value for RBAD."},
      {"R 0", standard([](LibBuilder& b) { b.standardProperties(30, 1, 0); }), false,
       "Library file error: invalid value for RBAD."},
      {"C 3", standard([](LibBuilder& b) { b.standardProperties(30, 3); }), false,
       "Unrecognized compression type in library."},
      {"C 2", standard([](LibBuilder& b) { b.standardProperties(30, 2); }), false,
       "PKWARE compression not supported on this platform."},
      {"FR 9", standard([](LibBuilder& b) { b.standardProperties(), b.byteProperty("FR", 9); }), false,
       "\nCorrupted library file."},
      {"FR 8", standard([](LibBuilder& b) { b.standardProperties(), b.byteProperty("FR", 8); }), true, ""},
      {"L 3", standard([](LibBuilder& b) { b.kind = 3, b.standardProperties(); }), false,
       "\nCannot read library header: \"%s\"."},
      {"property chain into the header", standard([](LibBuilder& b) { b.heads[6] = 3; }), false,
       "\nCorrupted library file."},
      {"property chain past the end", standard([](LibBuilder& b) { b.heads[6] = 5000; }), false,
       "\nInvalid seek in library file."},
  };
  for (const Case& c : cases) {
    writeWholeFile("T.QOR", c.make());
    libSession.mode = kModeReading;
    std::string out;
    bool opened;
    {
      // The refusal comes back as the failure's message: nothing is printed.
      ConsoleCapture cap;
      // openLibrary is called directly so that the Status can be examined; the message is empty
      // when the library opens.
      Status open = openLibrary(LibraryOpening{"T.QOR", true, sessionSettingsFrom(runSettings)});
      opened = open.isOk();
      out = open.message();
      EXPECT_EQ(cap.out, "") << c.what;
    }
    std::string expected = c.message;
    // The session keeps the full path even when the open is refused, and it is read here before
    // closeLibrary runs.
    if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, libSession.libraryPath);
    EXPECT_EQ(opened, c.opens) << c.what;
    EXPECT_EQ(out, expected) << c.what;
    closeLibrary();
  }
}

// Each range is first, last and size. The real ring starts at 25 and holds RBUF codes, so RBUF 200
// ends at 25 + 200 - 1 = 224. The string ring runs through negative codes up to -1. A range of {1,
// 0, 0} is empty, as the difference patterns are when "R" is absent.
TEST_F(SessionTest, CodecParametersFromProperties) {
  struct Case {
    int rbuf;  // -1: absent
    int c;     // -1: absent
    int r;     // -1: absent
    CodeRange real, entity, point, string, diff;
    int packing;
  } cases[] = {
      {200, 1, 3, {25, 224, 200}, {1, 31, 31}, {1, 127, 127}, {-127, -1, 127}, {1, 6, 6}, 1},
      {225, 1, 3, {25, 249, 225}, {1, 31, 31}, {1, 127, 127}, {-127, -1, 127}, {1, 6, 6}, 1},
      {30, 1, 3, {25, 54, 30}, {1, 20, 20}, {1, 10, 10}, {-25, -1, 25}, {1, 6, 6}, 1},
      {120, 0, 2, {25, 144, 120}, {1, 63, 63}, {1, 40, 40}, {-25, -1, 25}, {1, 2, 2}, 0},
      {120, 1, -1, {25, 144, 120}, {1, 80, 80}, {1, 40, 40}, {-25, -1, 25}, {1, 0, 0}, 1},
      // Without "C": fixed rings, difference patterns left as they were.
      {-1, -1, 3, {25, 74, 50}, {25, 84, 60}, {25, 39, 15}, {-25, -1, 25}, {1, 0, 0}, 0},
  };
  // One run's parameters: each library opened derives into them.
  CodecParams p;
  // The order of the rows matters because p is carried from one to the next. The last row has no
  // "C" and must find the difference patterns untouched, and it expects the empty range that the
  // row before it left; after a row with R 3 it would find {1, 6, 6}.
  for (const Case& c : cases) {
    LibBuilder b;
    if (c.rbuf >= 0) b.byteProperty("RBUF", c.rbuf);
    if (c.c >= 0) b.byteProperty("C", c.c);
    if (c.r >= 0) b.byteProperty("R", c.r);
    b.save("P.QOR");
    ASSERT_TRUE(openLibraryForRun("P.QOR", true)) << c.rbuf;
    auto same = [](const CodeRange& a, const CodeRange& e) {
      return a.first == e.first && a.last == e.last && a.size == e.size;
    };
    deriveCodecParams(libSession.properties, p);
    EXPECT_TRUE(same(p.realRing, c.real)) << c.rbuf << " real " << p.realRing.last;
    EXPECT_TRUE(same(p.entityRing, c.entity)) << c.rbuf << " entity " << p.entityRing.last;
    EXPECT_TRUE(same(p.pointRing, c.point)) << c.rbuf << " point " << p.pointRing.last;
    EXPECT_TRUE(same(p.stringRing, c.string)) << c.rbuf << " string " << p.stringRing.first;
    EXPECT_TRUE(same(p.diffPatterns, c.diff)) << c.rbuf << " diff " << p.diffPatterns.last;
    // This range is the same for every row, whatever the properties say.
    EXPECT_TRUE(same(p.pointFormRing, {0, 30, 31}));
    EXPECT_EQ(libSession.packingMethod, c.packing) << c.rbuf;
    EXPECT_EQ(libSession.libraryKind, kindShared);  // no "L"
    EXPECT_FALSE(libSession.quantize);
    closeLibrary();
  }
  LibBuilder b;
  b.standardProperties();
  b.byteProperty("FR", 3);
  b.save("Q.QOR");
  ASSERT_TRUE(openLibraryForRun("Q.QOR", true));
  EXPECT_TRUE(libSession.quantize);
  EXPECT_EQ(libSession.fractionBits, 3);
  // Three fraction bits scale by 2 to the power 3.
  EXPECT_EQ(libSession.quantMultiplier, 8.0);
  deriveCodecParams(libSession.properties, p);
  EXPECT_EQ(p.fractionBits, 3);
}

// Only the last component of the scratch name survives; its own drive and directories are replaced
// by TEMP. A backslash is added only when TEMP does not already end in one.
TEST(TempNameTest, RebuiltUnderTemp) {
  struct Case {
    const char* temp;
    const char* name;
    const char* expected;
  } cases[] = {
      {"D:\\TMP", "$orlib.sb$", "D:\\TMP\\$orlib.sb$"},
      {"D:\\TMP\\", "$orlib.sb$", "D:\\TMP\\$orlib.sb$"},
      {"D:\\TMP", "C:\\WORK\\$orlib.sp$", "D:\\TMP\\$orlib.sp$"},
      {"\\SCRATCH", "SUB\\$orlib.sb$", "\\SCRATCH\\$orlib.sb$"},
  };
  for (const Case& c : cases) EXPECT_EQ(tempNameUnder(c.temp, c.name), c.expected) << c.temp;
}

// Where the session's scratch stream was created (it has no directory entry
// of its own any more): the path the system keeps for the open file.
std::string scratchCreatedAt(std::FILE* f) {
  // On Linux this link names the path of an open descriptor, and the system appends " (deleted)"
  // once the file has no directory entry. The stream must still be open when this is called.
  std::string link = "/proc/self/fd/" + std::to_string(fileno(f));
  std::string path = std::filesystem::read_symlink(link).string();
  const std::string gone = " (deleted)";
  if (path.ends_with(gone)) path.resize(path.size() - gone.size());
  return path;
}

TEST_F(SessionTest, ScratchFileUnderTempIsUniqueAndRemoved) {
  // The directory is made in lower case while TEMP names it in upper case with a trailing
  // backslash, so the test also covers the translation of DOS paths to the host's.
  std::filesystem::create_directory("scratch");
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  setenv("TEMP", "SCRATCH\\", 1);
  ASSERT_TRUE(openLibraryForRun("A", false));
  // The session keeps the DOS form of the name; the file really created has another name or none.
  EXPECT_EQ(libSession.scratchName, "SCRATCH\\$orlib.sb$");
  EXPECT_EQ(runSettings.tempScratch, "") << "the run's settings are the driver's";
  ASSERT_NE(libSession.tempFile(), nullptr);
  const std::filesystem::path at = scratchCreatedAt(libSession.tempFile());
  EXPECT_EQ(at.parent_path(), std::filesystem::current_path() / "scratch");
  const std::string name = at.filename();
  // Made without a name where the file system allows it ("#inode"), else
  // under a name of its own that is removed at once.
  EXPECT_TRUE(name.starts_with("#") || (name.starts_with("$orlib") && name.ends_with(".sb$") && name != "$orlib.sb$"))
      << name;
  struct stat st {};
  // The mode is read through the descriptor because there is no path left to ask for. Only the
  // owner may read or write the scratch data.
  ASSERT_EQ(fstat(fileno(libSession.tempFile()), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Since the directory is empty while the stream is still in use, a run that is killed leaves no
  // scratch file behind.
  EXPECT_TRUE(std::filesystem::is_empty("scratch")) << "no entry even while open";
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  EXPECT_TRUE(std::filesystem::is_empty("scratch"));
}

// A link with the usual scratch name already stands in the directory. If the scratch file were
// opened by that name, the data would go through the link and overwrite "victim".
TEST_F(SessionTest, PlantedScratchLinkIsNotFollowed) {
  writeWholeFile("victim", toBytes("keep me"));
  std::filesystem::create_symlink("victim", "$orlib.sb$");
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  ASSERT_TRUE(storeMember("A", "X.TXT", toBytes("payload that passes the scratch file")));
  ASSERT_TRUE(openLibraryForRun("A", false));
  // Writes to the scratch stream directly, so that the check on "victim" does not depend on what
  // storing a member happens to put there.
  std::fputs("scratch data", libSession.tempFile());
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  EXPECT_EQ(readWholeFile("victim"), toBytes("keep me"));
  EXPECT_TRUE(std::filesystem::is_symlink("$orlib.sb$"));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(".")) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 3);  // victim, the link, A.QOR: no scratch file left
}

// A scratch name that cannot be created falls back to "C:\temp.sb$" (the
// root directory here); when that fails too, the run ends.
TEST_F(SessionTest, ScratchFileFallbackAndFailure) {
  runSettings.tempScratch = "NODIR\\$orlib.sb$";
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  ConsoleCapture cap;
  // Both outcomes are accepted because they depend on whether the user running the tests may write
  // to the root directory. The message names the scratch file first asked for, not the fallback.
  try {
    ASSERT_TRUE(openLibraryForRun("A", true));
    ASSERT_NE(libSession.tempFile(), nullptr);
    const std::string at = scratchCreatedAt(libSession.tempFile());
    EXPECT_TRUE(at.starts_with("/#") || (at.starts_with("/temp") && at.ends_with(".sb$"))) << at;
    EXPECT_FALSE(std::filesystem::exists(at)) << at;
    closeLibrary();
  } catch (const RunExit& e) {
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(cap.out, "\nCould not open temporary file NODIR\\$orlib.sb$.");
  }
}

// The heads live in the session while a library is open. closeLibrary drops changes to them and
// closeWrittenLibrary writes them out, so an addition takes effect only through the second.
TEST_F(SessionTest, ClosingWithoutRewriteKeepsHeads) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  Bytes before = readWholeFile("A.QOR");
  ASSERT_TRUE(openLibraryForRun("A", false));
  libSession.heads[slotMembers].offset = 4321;
  closeLibrary();
  EXPECT_EQ(readWholeFile("A.QOR"), before);
  ASSERT_TRUE(openLibraryForRun("A", false));
  // Opening read the heads from the file again, so the value set before the first close is gone
  // and has to be set once more.
  libSession.heads[slotMembers].offset = 4321;
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  // The members' slot is the first one: its letter is at 34 and its offset at 35. The temporary
  // vector lives until the end of the full expression, so the pointer into it is still valid
  // inside getU32.
  EXPECT_EQ(getU32(&readWholeFile("A.QOR")[35]), 4321u);
}

// Heads that cannot be rewritten (here: the library's stream taken back to
// read only) make the close a failure with its message, printed by no one
// but the driver; the heads on disk stay those of before.
TEST_F(SessionTest, FailedHeadRewriteIsAFailure) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  Bytes before = readWholeFile("A.QOR");
  ASSERT_TRUE(openLibraryForRun("A", false));
  libSession.heads[slotMembers].offset = 4321;
  // A stream opened with "rb" refuses writes, which makes the rewrite fail while the file itself
  // stays intact.
  libSession.files.library.own(std::fopen("A.QOR", "rb"));
  ASSERT_NE(libSession.libraryFile(), nullptr);
  ConsoleCapture cap;
  Status closed = closeWrittenLibrary();
  EXPECT_TRUE(closed.failed());
  EXPECT_EQ(closed.exitCode(), -1);
  EXPECT_EQ(closed.message(), "\nError closing library file.");
  EXPECT_EQ(cap.out, "");
  // The session lets go of the library even when the close fails, so the caller has nothing left
  // to close.
  EXPECT_EQ(libSession.libraryFile(), nullptr);
  EXPECT_EQ(readWholeFile("A.QOR"), before);
}

// A record found through the record cache leaves the library stream where it
// was; the lookup that positions the stream ends where the find said. Cursors
// made while a scope states that nothing is written share one view, taken
// fresh by the first; outside the scope each sees what was written before it.
TEST_F(SessionTest, RecordsFoundWithoutSeekingAndViewsOfAWrittenLibrary) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  ASSERT_TRUE(openLibraryForRun("A", false));
  std::FILE* f = libSession.libraryFile();
  // Position 7 is just a marker: a find that moved the stream would leave it somewhere else.
  ASSERT_EQ(std::fseek(f, 7, SEEK_SET), 0);
  Result<FoundRecord> found = findRecord(recProperty, kPropKind);
  ASSERT_TRUE(found.isOk());
  ASSERT_NE(found.value().offset, 0u);
  EXPECT_EQ(std::ftell(f), 7);
  Result<uint32_t> looked = lookupRecord(recProperty, kPropKind);
  ASSERT_TRUE(looked.isOk());
  EXPECT_EQ(looked.value(), found.value().offset);
  // The lookup stops behind the record's fixed fields. For a property the value length and the
  // value come next, which is why the two reads below give 1 and the kind.
  EXPECT_EQ(uint64_t(std::ftell(f)), found.value().fieldsEnd);
  uint8_t length = 0, kind = 0;
  EXPECT_TRUE(readU8(f, length) && readU8(f, kind));
  EXPECT_EQ(length, 1);
  EXPECT_EQ(kind, kindArchive);
  // A name that is not there is a successful result with offset 0; a failed Result is kept for
  // errors.
  EXPECT_EQ(findRecord(recProperty, "NONE").value().offset, 0u);

  // What a cursor reads at `at` (4 bytes), "" past the end.
  auto bytesAt = [](uint64_t at) {
    // Every call makes a new cursor, since the view is chosen at that moment.
    RecordCursor c = recordCursor();
    c.pos = at;
    char b[4];
    return c.bytes(b, 4) ? std::string(b, 4) : std::string();
  };
  auto overwrite = [&](long at, const char* text) {
    ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(text, 1, 4, f), 4u);
  };
  ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
  const long end = std::ftell(f);
  {
    // Nothing may be written to the library while this object lives, because later cursors reuse
    // the first one's view. That is why the writes below stand outside the blocks.
    UnwrittenLibraryScope unwritten;
    EXPECT_EQ(bytesAt(uint64_t(end)), "");
    EXPECT_EQ(bytesAt(uint64_t(end)), "");
  }
  overwrite(end, "more");
  EXPECT_EQ(bytesAt(uint64_t(end)), "more");
  // The first write made the file longer, this one replaces bytes at the same length. A view
  // renewed only when the size changes would still show "more".
  overwrite(end, "MORE");
  EXPECT_EQ(bytesAt(uint64_t(end)), "MORE");
  overwrite(end, "last");
  {
    UnwrittenLibraryScope unwritten;
    // The first cursor of a new scope has to take a fresh view; one kept from before the last
    // write would still read "MORE".
    EXPECT_EQ(bytesAt(uint64_t(end)), "last");
    // The inner scope ends before the outer one, and opening it must not disturb the view already
    // shared.
    UnwrittenLibraryScope nested;
    EXPECT_EQ(bytesAt(uint64_t(end)), "last");
  }
  closeLibrary();
}

// '?' needs exactly one character, so "PLAN?" fails on "PLAN", while '*' may stand for nothing, so
// "PLAN*" matches it. Letters match only in the same case, and an empty pattern matches the empty
// name.
TEST(MatchNameTest, Wildcards) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"PLAN_DWE", "PL*", true}, {"PLAN", "PLAN?", false}, {"PLAN", "P?AN", true},  {"PLAN", "PLANS", false},
      {"PLANS", "PLAN", false},  {"PLAN", "PLAN", true},   {"PLAN", "plan", false}, {"PLAN", "*", true},
      {"", "*", true},           {"", "", true},           {"", "?", false},        {"PLAN", "PLAN*", true},
      {"PLAN", "?", false},      {"A", "?", true},         {"AB", "*B", true},      {"AB", "?C*", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchName(c.name, c.pattern), c.matches) << c.name << " / " << c.pattern;
}

// Builds a list in the given order. The ItemList is made from the first item and later ones are
// linked behind the last, so no values give an empty list.
ItemList textList(const std::vector<std::string>& values) {
  ItemList list;
  Item* tail = nullptr;
  for (const std::string& v : values) {
    Item* it = newItem(ctString);
    it->text = v;
    if (tail) {
      tail->next = it;
    } else {
      list = ItemList(it);
    }
    tail = it;
  }
  return list;
}

// Names compare as unsigned bytes, so 0xE9 comes after 'b' where a signed comparison would put it
// first. A name sorts before longer names that begin with it, and duplicates stay. The largest
// list that is sorted has 16379 names.
TEST(SortNamesTest, ByteOrderAndSizeLimit) {
  ItemList list = textList({"b", "\xE9T", "B", "A_DWG", "A", "A_DWE", "B"});
  EXPECT_TRUE(sortNames(list));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"A", "A_DWE", "A_DWG", "B", "B", "b", "\xE9T"}));

  for (int n : {16379, 16380}) {
    std::vector<std::string> values;
    // Adding 100000 gives every value six digits, so text order and number order agree. The values
    // run downwards, so the list passes only if it was really sorted.
    for (int i = n; i > 0; --i) values.push_back(std::to_string(100000 + i));
    ItemList big = textList(values);
    ConsoleCapture cap;
    const bool sorted = sortNames(big);
    std::vector<std::string> got = texts(big);
    EXPECT_EQ(cap.out, "");  // the refusal is the caller's to show
    if (n == 16379) {
      EXPECT_TRUE(sorted);
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    } else {
      EXPECT_FALSE(sorted);
      // A refused list keeps all its names in their old order, so the caller can still show it
      // unsorted.
      EXPECT_EQ(got, values);
    }
  }
}

// The chain runs from the newest member to the oldest. "B.TXT" appears twice because storing it
// again adds a record and leaves the earlier one in the chain. "*U1" and "_QORLIBX" are left out
// even for the pattern "*", while the shorter "_QORLI" is an ordinary name.
TEST_F(SessionTest, CollectNamesAlongTheArrivalChain) {
  ASSERT_TRUE(createLibrary("A", kindArchive).isOk());
  for (const char* n : {"B.TXT", "*U1", "_QORLIBX", "A.TXT", "B.TXT", "_QORLI"})
    ASSERT_TRUE(storeMember("A", n, toBytes(n)));
  // storeMember leaves the session in adding mode, so the mode is set back before the library is
  // opened for reading.
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("A", true));
  EXPECT_EQ(texts(namesOf(recArrival, "*")),
            (std::vector<std::string>{"_QORLI", "B.TXT", "A.TXT", "B.TXT"}));
  EXPECT_EQ(texts(namesOf(recArrival, "B*")), (std::vector<std::string>{"B.TXT", "B.TXT"}));
  EXPECT_EQ(texts(namesOf(recProperty, "*")), (std::vector<std::string>{"L", "R", "C", "RBUF"}));
  EXPECT_TRUE(namesOf(recLayer, "*").empty());
}

}  // namespace

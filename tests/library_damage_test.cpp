// Damaged and hostile libraries: truncated at every offset, random byte
// flips, cyclic links and oversized fields. Every case must end in the
// library's own messages, never in a crash, a hang or a read out of bounds
// (the suite runs under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <cstring>
#include <random>

#include "tests/lib_test_support.h"
#include "tools/library_open.h"

namespace {

// Removes known messages from the front of the output; what is left is
// reported. A message with a variable part is given as the text before and
// the text after it (the shortest variable part is taken).
std::string unknownOutput(std::string out) {
  struct Known {
    const char* head;
    const char* tail;  // null: the message has no variable part
  };
  static const Known known[] = {
      {"\nCorrupted library file.", nullptr},
      {"\nInvalid seek in library file.", nullptr},
      {"\nCannot read library header: \"", "\"."},
      {"\nCannot read version \"QOR", "\" library file."},
      {"\nCannot read library file.", nullptr},
      {"\nError: ", " not found from table "},  // followed by the letter and "."
      {"\nError in library file.", nullptr},
      {"\nPassword invalid for ", "."},
      {"\nCannot read from file.", nullptr},
      {"\nError reading file.", nullptr},
      {"\nError decompressing Cx buffer.", nullptr},
      {"\nObject too large, please use stream compression.", nullptr},
      {"\nPkware stream compression not supported on this platform.", nullptr},
      {"\nError writing to library.", nullptr},
      {"Library file error: invalid value for RBAD.", nullptr},
      {"Unrecognized compression type in library.", nullptr},
      {"PKWARE compression not supported on this platform.", nullptr},
      {"Library too large to sort.", nullptr},
      {"\n", " is not a library file."},  // after the library's path
  };
  while (!out.empty()) {
    size_t taken = 0;
    for (const Known& k : known) {
      if (!out.starts_with(k.head)) continue;
      size_t end = std::strlen(k.head);
      if (k.tail) {
        size_t at = out.find(k.tail, end);
        if (at == std::string::npos) continue;
        end = at + std::strlen(k.tail);
        if (std::string_view(k.tail) == " not found from table ") end += 2;  // letter and "."
      }
      taken = std::min(end, out.size());
      break;
    }
    if (taken == 0) break;
    out.erase(0, taken);
  }
  return out;
}

// Reads everything a listing and an extraction would: opens, collects the
// names, and unpacks every member with its dependencies. Then adds a member,
// as the compress tool would with -a.
void exerciseLibrary(const std::string& lib) {
  libSession.mode = kModeReading;
  if (openLibraryForRun(lib, true)) {
    ItemList names = namesOf(recArrival, "*");
    if (!sortNames(names)) conPrintf("%s", kSortRefused);  // as the listing does
    bool read = true;  // the walk stops at the first failure
    for (Item* it = names.head(); it && read; it = it->next) {
      freeRecordList();
      LibRecordItem* m = addRecordItem(recMember, it->text);
      if (libSession.libraryKind == kindShared) {
        if (!reported(loadDependencies(m, 0))) break;
      } else {
        m->flags |= itemTarget;
      }
      std::FILE* out = std::tmpfile();
      read = reported(loadRecordListInto(out));
      std::fclose(out);
    }
    freeRecordList();
  }
  closeLibrary();
  storeMember(lib, "ADDED.TXT", toBytes("added to a damaged library"));
}

// Runs the exercise on the bytes and returns any output that is not one of
// the library's messages.
std::string damageCase(const Bytes& bytes) {
  writeWholeFile("D.QOR", bytes);
  ConsoleCapture cap;
  try {
    exerciseLibrary("D");
  } catch (const RunExit& e) {
    return "exit " + std::to_string(e.code) + cap.out;
  }
  if (libSession.libraryFile() || libSession.tempFile()) closeLibrary();
  freeRecordList();
  return unknownOutput(cap.out);
}

using DamageTest = LibraryTest;

// A small archive library: stream members, one replaced, one empty.
Bytes archiveLibrary() {
  EXPECT_TRUE(createLibrary("SRC", kindArchive).isOk());
  EXPECT_TRUE(storeMember("SRC", "A.TXT", toBytes("first text of A")));
  EXPECT_TRUE(storeMember("SRC", "B.BIN", Bytes{0, 1, 2, 3, 4, 5, 250, 251}));
  EXPECT_TRUE(storeMember("SRC", "E", {}));
  EXPECT_TRUE(storeMember("SRC", "A.TXT", toBytes("second text of A, which replaces the first")));
  return readWholeFile("SRC.QOR");
}

// A small shared library: two drawings with shared layer, linetype and block
// records and one reused dependency list.
Bytes sharedLibrary() {
  EXPECT_TRUE(createLibrary("SHR", kindShared).isOk());
  libSession.mode = kModeAdding;
  for (const char* drawing : {"ONE_DWE", "TWO_DWE"}) {
    EXPECT_TRUE(openLibraryForRun("SHR", false));
    std::FILE* t = libSession.tempFile();
    auto put = [&](LibRecordItem* item, const std::string& data) {
      std::fseek(t, 0, SEEK_END);
      item->dataPosition = uint32_t(std::ftell(t));
      item->dataLength = uint32_t(data.size());
      std::fwrite(data.data(), 1, data.size(), t);
    };
    LibRecordItem* d = addRecordItem(recMember, drawing);
    put(d, std::string("entities of ") + drawing);
    LibRecordItem* door = addRecordItem(recMember, "DOOR", d);
    put(door, "door");
    put(addRecordItem(recMember, "KNOB", door), "knob");
    put(addRecordItem(recLayer, "WALLS"), "walls");
    put(addRecordItem(recLtype, "DASHED"), "dashed");
    EXPECT_TRUE(reported(storeRecordList(false)));
    freeRecordList();
    EXPECT_TRUE(closeWrittenLibrary().isOk());
  }
  return readWholeFile("SHR.QOR");
}

TEST_F(DamageTest, TruncatedAtEveryOffset) {
  for (const Bytes& whole : {archiveLibrary(), sharedLibrary()}) {
    ASSERT_EQ(damageCase(whole), "");  // the intact library reads without any message
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      std::string left = damageCase(Bytes(whole.begin(), whole.begin() + long(cut)));
      ASSERT_EQ(left, "") << "cut at " << cut;
    }
  }
}

TEST_F(DamageTest, RandomByteFlips) {
  std::mt19937 rng(20261222);
  for (const Bytes& whole : {archiveLibrary(), sharedLibrary()}) {
    for (int round = 0; round < 1500; ++round) {
      Bytes b = whole;
      int flips = 1 + int(rng() % 3);
      std::string where;
      for (int i = 0; i < flips; ++i) {
        size_t at = rng() % b.size();
        b[at] ^= uint8_t(1 + rng() % 255);
        where += " " + std::to_string(at);
      }
      std::string left = damageCase(b);
      ASSERT_EQ(left, "") << "flipped at" << where;
    }
  }
}

// Hand-made libraries with hostile links and fields, each with the message
// it must end in.
TEST_F(DamageTest, HostileLinksAndFields) {
  struct Case {
    const char* what;
    std::function<void(LibBuilder&)> make;
    std::function<void()> act;
    std::string message;
    int kind = kindArchive;
  };
  auto member = [](LibBuilder& b, const std::string& name) {
    LibBuilder::Member m;
    m.name = name;
    m.data = toBytes("data of " + name);
    return b.member(m);
  };
  auto lookup = [](const char* name) {
    return [name] {
      ASSERT_TRUE(openLibraryForRun("H", true));
      EXPECT_EQ(foundAt(recMember, name), 0u);
    };
  };
  auto collect = [] {
    ASSERT_TRUE(openLibraryForRun("H", true));
    EXPECT_TRUE(namesOf(recArrival, "*").empty());
  };
  auto open = [] { EXPECT_FALSE(openLibraryForRun("H", true)); };
  const Case cases[] = {
      {"tree link to itself",
       [&](LibBuilder& b) {
         uint32_t at = member(b, "M");
         b.heads[0] = at;
         putU32(&b.b[at + 2 + 1 + 1], at);  // greater
         putU32(&b.b[at + 2 + 1 + 5], at);  // smaller
       },
       lookup("ZZZZ"), "\nCorrupted library file."},
      {"same-hash chain into a cycle",
       [&](LibBuilder& b) {
         uint32_t first = member(b, "AAG");
         uint32_t second = member(b, "ABA");
         b.heads[0] = first;
         putU32(&b.b[first + 2 + 3 + 9], second);
         putU32(&b.b[second + 2 + 3 + 9], first);
       },
       lookup("ACC"), "\nCorrupted library file."},
      {"arrival chain to itself",
       [&](LibBuilder& b) {
         uint32_t at = member(b, "M");
         b.heads[0] = at;
         putU32(&b.b[at + 2 + 1 + 13], at);
       },
       collect, "\nCannot read library file."},
      {"property chain in a cycle",
       [&](LibBuilder& b) {
         uint32_t p = b.byteProperty("X", 1);
         putU32(&b.b[p + 3], p);
       },
       open, "\nCorrupted library file."},
      {"name longer than 127",
       [&](LibBuilder& b) {
         uint32_t at = member(b, "M");
         b.heads[0] = at;
         b.b[at + 1] = 200;
       },
       lookup("M"), "\nCorrupted library file."},
      {"link beyond the end",
       [&](LibBuilder& b) { b.heads[0] = 1u << 30; }, lookup("M"), "\nInvalid seek in library file."},
      {"dependency count beyond the file",
       [&](LibBuilder& b) {
         uint32_t dep = b.here();
         b.u8(17), b.u16(65535), b.u32(0);
         b.u8(5), b.name("LAYER");
         b.heads[4] = dep;
         LibBuilder::Member m;
         m.name = "M";
         m.depends = dep;
         b.heads[0] = b.member(m);
       },
       [] {
         ASSERT_TRUE(openLibraryForRun("H", true));
         LibRecordItem* m = addRecordItem(recMember, "M");
         EXPECT_FALSE(reported(loadDependencies(m, 0)));
         freeRecordList();
       },
       "\nError in library file.", kindShared},
      {"dependency chain in a cycle while writing",
       [&](LibBuilder& b) {
         uint32_t dep = b.here();
         b.u8(17), b.u16(3), b.u32(dep);
         b.heads[4] = dep;
       },
       [] {
         ASSERT_TRUE(openLibraryForRun("H", false));
         addRecordItem(recMember, "NEW_DWE");
         addRecordItem(recLayer, "0");
         EXPECT_EQ(reportedOffset(storeDependencies()), 0u);
         freeRecordList();
       },
       "\nError in library file.", kindShared},
      {"member stream longer than the file",
       [&](LibBuilder& b) {
         uint32_t at = member(b, "M");
         b.heads[0] = at;
         putU32(&b.b[at + 2 + 1 + 1 + 20 + 12], 0x7FFFFFF0);
       },
       [] {
         Bytes out;
         libSession.mode = kModeReading;
         ASSERT_TRUE(openLibraryForRun("H", true));
         EXPECT_FALSE(extractOpen("M", out));
       },
       "\nError reading file."},
  };
  for (const Case& c : cases) {
    LibBuilder b;
    b.kind = c.kind;
    b.standardProperties();
    c.make(b);
    b.save("H.QOR");
    libSession.mode = kModeReading;
    ConsoleCapture cap;
    c.act();
    EXPECT_EQ(cap.out, c.message) << c.what;
    closeLibrary();
  }
}

}  // namespace

namespace {

// Writes a member the way an addition does, and returns the library's bytes
// as a kill would leave them: the record and its tree link written, the
// table heads not.
Bytes killedBeforeHeads(const std::string& lib, const std::string& name, const Bytes& data) {
  libSession.mode = kModeAdding;
  EXPECT_TRUE(openLibraryForRun(lib, false));
  libSession.memberSize = uint32_t(data.size());
  freeRecordList();
  LibRecordItem* item = addRecordItem(recMember, name);
  std::FILE* input = streamWith(data);
  EXPECT_TRUE(reported(takeWholeFileData(item, input)));
  EXPECT_TRUE(reported(storeRecordListFrom(input, false)));
  std::fclose(input);
  freeRecordList();
  std::fflush(libSession.libraryFile());
  Bytes left = readWholeFile(lib + ".QOR");
  closeLibrary();
  return left;
}

// What a killed addition left is cut off when the library is next opened for
// writing, and the tree link it had redirected gets its old value back: the
// library is again byte for byte what it was, and the next addition appends
// where the killed one began.
TEST_F(DamageTest, KilledAdditionIsCutBackWhenOpenedForWriting) {
  struct Case {
    const char* what;
    std::string name;  // the member of the killed addition
  } cases[] = {
      {"a new name (a leaf of the tree)", "NEW.TXT"},
      {"a name the library holds, not at the root", "B.BIN"},
      {"the root's name", "A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = archiveLibrary();  // SRC.QOR
    const Bytes killed = killedBeforeHeads("SRC", c.name, toBytes(std::string(5000, 'k')));
    ASSERT_GT(killed.size(), before.size());
    writeWholeFile("K.QOR", killed);
    libSession.mode = kModeAdding;
    ConsoleCapture cap;
    ASSERT_TRUE(openLibraryForRun("K", false));
    EXPECT_EQ(libSession.lengthAtOpen, before.size());
    closeLibrary();
    EXPECT_TRUE(readWholeFile("K.QOR") == before);
    EXPECT_EQ(cap.out, "");

    // The next addition lands where the killed one began, and every member
    // reads back.
    ASSERT_TRUE(storeMember("K", c.name, toBytes("kept")));
    Bytes out;
    ASSERT_TRUE(extractMember("K", c.name, out));
    EXPECT_EQ(out, toBytes("kept"));
    ASSERT_TRUE(extractMember("K", "E", out));
    EXPECT_TRUE(out.empty());
    if (c.name != "A.TXT") {
      ASSERT_TRUE(extractMember("K", "A.TXT", out));
      EXPECT_EQ(out, toBytes("second text of A, which replaces the first"));
    }
  }
}

}  // namespace

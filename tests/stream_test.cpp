// Stream compression driver: chunk framing, length prefixes, the raw path,
// failure messages, the low-memory fallback and damaged chunk streams, on
// tmpfile() streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compress/cx_coder.h"
#include "compress/stream_copy.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "base/run_settings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A linear congruential generator: the same length and seed give the same bytes on each run. A
// byte is taken from bits 23 to 30 of the state, because the low bits of such a generator repeat
// after short periods.
Bytes pseudoRandom(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& x : b) {
    s = s * 1103515245u + 12345u;
    x = static_cast<uint8_t>(s >> 23);
  }
  return b;
}

// Compressible content: short records with small varying fields.
Bytes drawingLike(size_t n) {
  Bytes b;
  for (uint32_t i = 0; b.size() < n; ++i) {
    const uint8_t rec[] = {0x01, 0x00, 0x08, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 'L', 'I',
                           'N', 'E', 0x00, static_cast<uint8_t>(i * 7), 0x40, 0x59};
    // The last record is cut so that the result has exactly n bytes: 32,001 bytes are 2461 whole
    // records of 13 bytes and the first 8 bytes of one more.
    for (uint8_t x : rec)
      if (b.size() < n) b.push_back(x);
  }
  return b;
}

// Owns a temporary stream and closes it at the end of its life. Copying is deleted because two
// owners would close the same stream twice. A stream built with content is rewound, so that the
// first read gets the first byte.
struct File {
  std::FILE* f;
  File() : f(std::tmpfile()) {}
  explicit File(const Bytes& content) : f(std::tmpfile()) {
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
  }
  ~File() { std::fclose(f); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  Bytes contents() {
    // The position is saved and put back around the read, so a test can look at a stream between
    // two copies or ask for its position afterwards.
    std::fflush(f);
    long at = std::ftell(f);
    std::rewind(f);
    Bytes b;
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fseek(f, at, SEEK_SET);
    return b;
  }
};

// A stream opened for reading only: every write to it fails.
struct ReadOnlyFile {
  std::string path;
  std::FILE* f = nullptr;
  ReadOnlyFile() {
    char name[] = "/tmp/qor_stream_test_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    ::close(fd);
    f = std::fopen(path.c_str(), "rb");
  }
  ~ReadOnlyFile() {
    std::fclose(f);
    std::remove(path.c_str());
  }
};

// Little-endian reads without a bounds check: the caller makes sure that two bytes or, for u32,
// four are there. The bytes 0x30 0x75 0 0 give 0x7530, which is 30000.
uint32_t u16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32(const Bytes& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

// Header of one chunk: n is the unpacked length and c the number of stored bytes, each 16 bits
// wide in the stream. Equal values mean that the bytes are stored unpacked.
struct Chunk {
  uint32_t n, c;
  size_t at;  // offset of its stored bytes
};

// Parses a prefixed chunk stream.
std::vector<Chunk> chunksOf(const Bytes& s) {
  std::vector<Chunk> chunks;
  // Starts behind the four-byte prefix and goes from header to header. For a stream of 18 bytes
  // with one chunk of 10 raw bytes, the header is at 4, its data at 8, and the walk ends at 18.
  size_t at = 4;
  while (at + 4 <= s.size()) {
    Chunk k{u16(s, at), u16(s, at + 2), at + 4};
    chunks.push_back(k);
    at += 4 + k.c;
  }
  EXPECT_EQ(at, s.size());
  return chunks;
}

// Fixture for copies in both directions. A test sets the fields, then calls pack(), unpack() or
// copy(); these hand the fields to copyStream() and keep its outcome in lowered or failure. The
// library stream is not emptied between copies, so a second case in the same test needs SetUp()
// first.
class StreamTest : public ::testing::Test {
 public:
  std::unique_ptr<File> libFile;
  std::FILE* library = nullptr;       // copies into this file pack, the others unpack
  StreamPacking packing = StreamPacking::cx;  // of packed copies; the others are raw
  bool prefixOut = false;             // copies out of the library write a length prefix
  bool lowMemory = true;
  bool lowered = false;               // the last copy lowered the memory setting
  std::string failure;                // the message of the last failed copy
  // A fresh library stream; a test with a table of cases calls it once per
  // case.
  void SetUp() override {
    libFile = std::make_unique<File>();
    library = libFile->f;
    packing = StreamPacking::cx;
    prefixOut = lowered = false;
    lowMemory = true;  // the run's default, "normal"
    failure.clear();
    setStreamAllocProbe({});
  }
  File& lib() { return *libFile; }
  void TearDown() override { setStreamAllocProbe({}); }

  // One copy described by the fixture: the length used, or -1 with the
  // failure's message in `failure`.
  int32_t copy(std::FILE* dest, std::FILE* src, int32_t length, bool packed) {
    StreamCopy c;
    // The direction follows from the destination alone: a copy whose destination is not the
    // library counts as one out of it, even when the source is an unrelated stream.
    const bool into = dest == library;
    c.direction = into ? CopyDirection::intoLibrary : CopyDirection::outOfLibrary;
    c.packing = packed ? packing : StreamPacking::raw;
    c.lengthPrefix = into || prefixOut;
    c.lowMemory = lowMemory;
    Result<StreamCopied> r = copyStream(c, dest, src, length);
    if (r.failed()) {
      failure = r.status().message();
      return -1;
    }
    lowered = r.value().loweredMemory;
    return r.value().length;
  }

  // Packs `data` into the library; returns the copy's result.
  int32_t pack(const Bytes& data, std::string* out = nullptr) {
    File src(data);
    ConsoleCapture cap;
    int32_t r = copy(lib().f, src.f, static_cast<int32_t>(data.size()), true);
    if (out) *out = cap.out;
    return r;
  }

  // Unpacks the library's stream from its start into a new file.
  Bytes unpack(int32_t expectResult) {
    File out;
    std::rewind(lib().f);
    // The result to expect is the length of the source stream without its prefix, not the number
    // of bytes unpacked.
    EXPECT_EQ(copy(out.f, lib().f, streamLengthFromSource, true), expectResult);
    return out.contents();
  }
};

// Packs each case and checks the stored stream chunk by chunk, then unpacks it and compares.
// Chunks hold up to 32,000 bytes at maximum and 24,000 at normal, so 32,001 bytes split into
// 32,000 and 1, or into 24,000 and 8,001.
TEST_F(StreamTest, ChunkFraming) {
  struct Case {
    const char* what;
    Bytes data;
    bool maximum;
    std::vector<uint32_t> lengths;  // unpacked length of each chunk
    int blockType;                  // of the packed chunks
  };
  const Case cases[] = {
      {"empty", {}, true, {}, 3},
      {"ten random bytes", pseudoRandom(10, 1), true, {10}, 3},
      {"32,001 maximum", drawingLike(32001), true, {32000, 1}, 3},
      {"32,001 normal", drawingLike(32001), false, {24000, 8001}, 1},
      {"incompressible", pseudoRandom(50000, 2), true, {32000, 18000}, 3},
      {"mixed", [] {
         // 70,000 bytes make chunks of 24,000, 24,000 and 22,000. The random part begins at
         // 40,000, inside the second chunk, and fills the whole third.
         Bytes b = drawingLike(40000);
         Bytes r = pseudoRandom(30000, 3);
         b.insert(b.end(), r.begin(), r.end());
         return b;
       }(), false, {24000, 24000, 22000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    lowMemory = !c.maximum;
    ASSERT_EQ(pack(c.data), static_cast<int32_t>(c.data.size()));
    const Bytes s = lib().contents();
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(u32(s, 0), s.size() - 4);  // the prefix counts the chunk bytes
    auto chunks = chunksOf(s);
    ASSERT_EQ(chunks.size(), c.lengths.size());
    size_t at = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& k = chunks[i];
      EXPECT_EQ(k.n, c.lengths[i]);
      EXPECT_LE(k.c, k.n);
      if (k.c == k.n) {
        EXPECT_TRUE(std::equal(c.data.begin() + static_cast<long>(at), c.data.begin() + static_cast<long>(at + k.n),
                               s.begin() + static_cast<long>(k.at)));
      } else {
        EXPECT_EQ(s[k.at] & 7, c.blockType);
      }
      at += k.n;
    }
    // Random data is kept as it is; drawing data is packed.
    if (c.data.size() == 10) {
      EXPECT_EQ(s.size(), 18u);  // stream length 14 after the prefix
    }
    if (std::string(c.what).starts_with("32,001")) {
      EXPECT_LT(chunks[0].c, chunks[0].n / 2);
    }
    EXPECT_EQ(unpack(static_cast<int32_t>(s.size() - 4)), c.data);
  }
}

TEST(StreamPrefix, LibraryDecidesTheLengthPrefix) {
  struct Case {
    bool toLibrary;
    int kind;
    int mode;
    bool firstIsTarget;
    bool prefix;
  };
  // While reading from kind 0, the prefix goes away once the first record is the target, as the
  // two rows that differ only in that flag show. While adding, kind 0 has the prefix although the
  // flag is set.
  const Case cases[] = {
      {true, 2, kModeAdding, false, true},    {true, 0, kModeAdding, false, true},
      {false, 2, kModeAdding, false, false},  {false, 1, kModeReading, false, false},
      {false, 0, kModeReading, false, true},  {false, 0, kModeReading, true, false},
      {true, 2, kModeReading, true, false},   {false, 0, kModeAdding, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.toLibrary << " kind " << c.kind << " mode " << c.mode << " target "
                                    << c.firstIsTarget);
    resetLibSession();
    libSession.libraryKind = c.kind;
    libSession.mode = c.mode;
    libSession.firstRecordIsTarget = c.firstIsTarget;
    EXPECT_EQ(lengthPrefixDue(c.toLibrary ? CopyDirection::intoLibrary : CopyDirection::outOfLibrary), c.prefix);
  }
  resetLibSession();
}

TEST_F(StreamTest, PrefixFollowsTheCopy) {
  const Bytes data = {1, 2, 3, 4, 5};
  for (bool prefix : {false, true}) {
    File dest, src(data);
    StreamCopy c;
    c.lengthPrefix = prefix;
    Result<StreamCopied> r = copyStream(c, dest.f, src.f, 5);
    ASSERT_TRUE(r.isOk());
    EXPECT_EQ(r.value().length, 5);
    EXPECT_EQ(dest.contents(), prefix ? (Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5}) : data);
  }
}

TEST_F(StreamTest, UnpackedCopyCarriesTheUnpackedSize) {
  // Kind 0: the copy in the temporary file gets a prefix, overwritten with
  // the number of bytes produced.
  const Bytes data = drawingLike(30000);
  ASSERT_EQ(pack(data), 30000);
  prefixOut = true;
  File out;
  std::rewind(lib().f);
  const int32_t streamLength = static_cast<int32_t>(lib().contents().size() - 4);
  // Two lengths are in play: the copy returns the packed length it read, while the prefix in the
  // destination holds the 30,000 bytes produced.
  ASSERT_EQ(copy(out.f, lib().f, streamLengthFromSource, true), streamLength);
  const Bytes copy = out.contents();
  ASSERT_EQ(copy.size(), data.size() + 4);
  EXPECT_EQ(u32(copy, 0), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.begin() + 4));
  // And the destination is left at its end.
  EXPECT_EQ(std::ftell(out.f), static_cast<long>(copy.size()));
}

TEST_F(StreamTest, RawPath) {
  // The empty copy and the longest raw one: FailureMessages shows that 65,536 bytes are refused.
  // Raw streams have no chunk headers, so the prefix is the only addition.
  for (size_t n : {size_t{0}, size_t{65535}}) {
    SetUp();
    packing = StreamPacking::raw;
    const Bytes data = pseudoRandom(n, 9);
    ASSERT_EQ(pack(data), static_cast<int32_t>(n));
    const Bytes s = lib().contents();
    ASSERT_EQ(s.size(), n + 4);
    EXPECT_EQ(u32(s, 0), n);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), s.begin() + 4));
    EXPECT_EQ(unpack(static_cast<int32_t>(n)), data);
  }
  // Shared table entries are raw even in a packing library.
  SetUp();
  // The temporary File lives until the whole expression is done, so its stream is still open
  // during the copy. The last argument makes the copy raw although packing is cx: 4 + 7 = 11
  // bytes.
  EXPECT_EQ(copy(lib().f, File(Bytes(7, 1)).f, 7, false), 7);
  EXPECT_EQ(lib().contents().size(), 11u);
}

struct FailureCase {
  const char* message;
  std::function<int32_t(StreamTest&)> run;
};

TEST_F(StreamTest, FailureMessages) {
  const FailureCase cases[] = {
      {"\nCannot read from file.",
       [](StreamTest& t) {
         File src(Bytes{1, 2});
         File dest;
         return t.copy(dest.f, src.f, streamLengthFromSource, true);
       }},
      {"\nPkware stream compression not supported on this platform.",
       [](StreamTest& t) {
         t.packing = StreamPacking::pkware;
         File src(Bytes(10, 0));
         return t.copy(t.lib().f, src.f, 10, true);
       }},
      {"\nError reading file.",
       [](StreamTest& t) {
         File src(Bytes(50000, 0));
         return t.copy(t.lib().f, src.f, 60000, true);
       }},
      {"\nError reading file.",
       [](StreamTest& t) {
         t.packing = StreamPacking::raw;
         File src(Bytes(10, 0));
         return t.copy(t.lib().f, src.f, 11, true);
       }},
      {"\nError reading file.",  // chunk stream cut inside a chunk
       [](StreamTest& t) {
         File src(Bytes{20, 0, 0, 0, 10, 0, 10, 0, 1, 2, 3});
         File dest;
         return t.copy(dest.f, src.f, streamLengthFromSource, true);
       }},
      {"\nError writing to library.",
       [](StreamTest& t) {
         ReadOnlyFile ro;
         // Makes the read-only file the library, so the copy counts as one into it and fails with
         // the library's message. SetUp() points library at a new file before the next case.
         t.library = ro.f;
         File src(Bytes(100, 0));
         return t.copy(ro.f, src.f, 100, true);
       }},
      {"\nCorrupted library file.",
       [](StreamTest& t) {
         // A chunk may not store more than it unpacks to, here 120 bytes for 100. The prefix fits,
         // 4 + 120 = 124, so that only the header is at fault.
         Bytes s = {124, 0, 0, 0, 100, 0, 120, 0};
         s.resize(128, 0);
         File src(s);
         File dest;
         return t.copy(dest.f, src.f, streamLengthFromSource, true);
       }},
      {"\nError decompressing Cx buffer.",
       [](StreamTest& t) {
         // The framing is right, 4 + 50 = 54, and fewer bytes are stored than unpacked, so the
         // junk gets as far as the decompressor.
         Bytes s = {54, 0, 0, 0, 100, 0, 50, 0};
         Bytes junk = pseudoRandom(50, 4);
         junk[0] = 0x03;
         s.insert(s.end(), junk.begin(), junk.end());
         File src(s);
         File dest;
         return t.copy(dest.f, src.f, streamLengthFromSource, true);
       }},
      {"\nError writing to file.",
       [](StreamTest& t) {
         File src(Bytes{7, 0, 0, 0, 3, 0, 3, 0, 1, 2, 3});
         ReadOnlyFile ro;
         return t.copy(ro.f, src.f, streamLengthFromSource, true);
       }},
      {"\nObject too large, please use stream compression.",
       [](StreamTest& t) {
         t.packing = StreamPacking::raw;
         File src(Bytes(70000, 0));
         return t.copy(t.lib().f, src.f, 70000, true);
       }},
      {"\nObject too large, please use stream compression.",
       [](StreamTest& t) {
         File src(Bytes(65536, 0));
         return t.copy(t.lib().f, src.f, 65536, false);
       }},
      {"\nError: out of disk space.",
       [](StreamTest& t) {
         File src(Bytes(10, 0));
         ReadOnlyFile ro;
         return t.copy(ro.f, src.f, 10, false);
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.message);
    SetUp();
    ConsoleCapture cap;
    EXPECT_EQ(c.run(*this), -1);
    EXPECT_EQ(failure, c.message);
    EXPECT_EQ(cap.out, "") << "the caller prints a failure";
  }
}

TEST_F(StreamTest, DamagedChunkStreams) {
  // Valid framing with damaged insides, and damaged framing: the reader stays
  // inside its buffers and ends in one of its failure messages.
  const char* allowed[] = {"\nError reading file.", "\nCorrupted library file.", "\nError decompressing Cx buffer."};
  // 20,000 compressible bytes, 3,000 random ones and 20,000 more: 43,000 bytes, in chunks of
  // 24,000 and 19,000.
  Bytes data = drawingLike(40000);
  Bytes mixed = pseudoRandom(3000, 8);
  data.insert(data.begin() + 20000, mixed.begin(), mixed.end());
  lowMemory = true;
  ASSERT_GT(pack(data), 0);
  const Bytes good = lib().contents();
  // A fixed start value, so that a failing case number means the same damage on each run.
  uint32_t s = 77;
  auto rnd = [&](uint32_t n) {
    s = s * 1103515245u + 12345u;
    return (s >> 8) % n;
  };
  int failures = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes bad = good;
    switch (i % 4) {
      case 0: bad.resize(rnd(static_cast<uint32_t>(bad.size()))); break;
      case 1:
        // The mask is 1 to 255 and never 0, so each of the three steps alters the byte it hits.
        // The index starts at 4 and leaves the prefix whole.
        for (int k = 0; k < 3; ++k) bad[4 + rnd(static_cast<uint32_t>(bad.size() - 4))] ^= static_cast<uint8_t>(1 + rnd(255));
        break;
      case 2: bad[4 + rnd(4)] = static_cast<uint8_t>(rnd(256)); break;  // first chunk header
      default: {
        auto chunks = chunksOf(good);
        const Chunk& k = chunks[rnd(static_cast<uint32_t>(chunks.size()))];
        // The header starts four bytes before the chunk's data. The new byte can equal the old
        // one, so some of these streams may stay undamaged.
        bad[k.at - 4 + rnd(4)] = static_cast<uint8_t>(rnd(256));
        break;
      }
    }
    File src(bad), dest;
    ConsoleCapture cap;
    const int32_t r = copy(dest.f, src.f, streamLengthFromSource, true);
    if (r == -1) {
      ++failures;
      bool known = false;
      for (const char* m : allowed) known |= failure == m;
      EXPECT_TRUE(known) << "case " << i << ": " << failure;
    } else {
      // A damaged stream may still unpack, perhaps to other bytes; what must hold then is that the
      // result equals the prefix.
      EXPECT_EQ(r, static_cast<int32_t>(u32(bad, 0))) << "case " << i;
      EXPECT_TRUE(cap.out.empty());
    }
  }
  EXPECT_GT(failures, 1000);
}

TEST_F(StreamTest, LaterChunkLongerThanTheFirst) {
  // Chunks of 3 and then 5 raw bytes: the buffers were sized from the first.
  File src(Bytes{20, 0, 0, 0, 3, 0, 3, 0, 1, 2, 3, 5, 0, 5, 0, 1, 2, 3, 4, 5});
  File dest;
  ConsoleCapture cap;
  // The second chunk is well formed by itself; it is refused because its 5 bytes are more than the
  // first chunk's 3.
  EXPECT_EQ(copy(dest.f, src.f, streamLengthFromSource, true), -1);
  EXPECT_EQ(failure, "\nCorrupted library file.");
}

TEST_F(StreamTest, ProgressAboveOneHundredThousandBytes) {
  lowMemory = false;
  std::string out;
  ASSERT_EQ(pack(drawingLike(100001), &out), 100001);
  // One report per chunk: 32,000 of 100,001 is 31 percent, rounded down, then come 63, 95 and 100.
  // The four backspaces move back over the four characters of the report before.
  EXPECT_EQ(out, "\b\b\b\b 31%\b\b\b\b 63%\b\b\b\b 95%\b\b\b\b100%");
  SetUp();
  // Exactly 100,000 bytes print nothing: the limit has to be passed.
  ASSERT_EQ(pack(drawingLike(100000), &out), 100000);
  EXPECT_EQ(out, "");
}

TEST_F(StreamTest, LowMemoryFallback) {
  // No room for "maximum" output buffers: the run switches to "normal" once.
  setStreamAllocProbe([](StreamBuffer b, size_t bytes) { return b != StreamBuffer::output || bytes <= 24300; });
  lowMemory = false;
  const Bytes data = drawingLike(50000);
  std::string out;
  ASSERT_EQ(pack(data, &out), 50000);
  EXPECT_EQ(out, "\rAdjusting stream compression for lower memory requirements.\n");
  EXPECT_TRUE(lowered) << "later copies of the run ask for \"normal\"";
  auto chunks = chunksOf(lib().contents());
  // Chunks of 24,000, 24,000 and 2,000 show that the whole copy ran at normal; maximum would give
  // two, 32,000 and 18,000.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].n, 24000u);
  EXPECT_EQ(lib().contents()[chunks[0].at] & 7, 1);  // method 2 writes block type 1
  setStreamAllocProbe({});
  EXPECT_EQ(unpack(static_cast<int32_t>(lib().contents().size() - 4)), data);

  SetUp();
  lowMemory = true;  // stays "normal"
  setStreamAllocProbe([](StreamBuffer b, size_t bytes) { return b != StreamBuffer::output || bytes <= 24300; });
  ASSERT_GT(pack(data, &out), 0);
  EXPECT_EQ(out, "");

  // A work area that cannot be had is retried with the smallest size.
  SetUp();
  // The probe refuses a request by returning false. It notes the work requests here by reference,
  // so it has to be removed before this vector goes out of scope.
  std::vector<size_t> asked;
  setStreamAllocProbe([&](StreamBuffer b, size_t bytes) {
    if (b == StreamBuffer::work) asked.push_back(bytes);
    return b != StreamBuffer::work || bytes == 16384;
  });
  ASSERT_GT(pack(data, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(asked, (std::vector<size_t>{24000, 16384}));
  setStreamAllocProbe({});
  EXPECT_EQ(unpack(static_cast<int32_t>(lib().contents().size() - 4)), data);

  // Without memory even for "normal" the copy fails with the memory message.
  SetUp();
  setStreamAllocProbe([](StreamBuffer b, size_t) { return b != StreamBuffer::output; });
  EXPECT_EQ(pack(data, &out), -1);
  EXPECT_EQ(failure, "\nSorry, Memory exhausted.\nPlease increase the available memory or use the 386 version.");
}

TEST_F(StreamTest, ExtractToolDoesNotPack) {
  resetRunSettings();
  resetLibSession();
  libSession.files.library.borrow(lib().f);
  libSession.packingMethod = packCx;
  libSession.mode = kModeReading;
  libSession.settings.extractTool = true;
  File src(Bytes(100, 1));
  ConsoleCapture cap;
  // The refusal is a failed result with an empty message and nothing written, so a caller has
  // nothing to print.
  Result<int32_t> r = copyMemberStream(CopyDirection::intoLibrary, src.f, 100, true);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.status().message(), "");
  EXPECT_EQ(cap.out, "");
  EXPECT_TRUE(lib().contents().empty());
  // Unpacking still works there.
  File packed(Bytes{7, 0, 0, 0, 3, 0, 3, 0, 1, 2, 3}), dest;
  libSession.files.library.borrow(packed.f);
  r = copyMemberStream(CopyDirection::outOfLibrary, dest.f, streamLengthFromSource, true);
  ASSERT_TRUE(r.isOk());
  // The bytes consumed, 4 of chunk header and 3 of data; the destination gets just the 3.
  EXPECT_EQ(r.value(), 7);
  EXPECT_EQ(dest.contents(), (Bytes{1, 2, 3}));
  resetLibSession();
  resetRunSettings();
}

}  // namespace

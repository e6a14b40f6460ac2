// Defjam codec: record forms, rings kept in step, entity streams encoded and
// decoded again, damaged records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <cstring>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "base/item.h"
#include "defjam/block_header.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"
#include "defjam/drawing_decoder.h"
#include "defjam/drawing_encoder.h"
#include "defjam/entity_record.h"
#include "defjam/handle_sequence.h"
#include "defjam/item_coding.h"
#include "defjam/point_record.h"
#include "defjam/real_record.h"
#include "defjam/table_records.h"
#include "defjam/text_record.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/dwg_writer.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_reset.h"
#include "tools/run_output.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Codec parameters as an opened library derives them.
struct Params {
  // Becomes realRingSize in setParams. A repeated real is coded as 25 plus its slot, so with 30
  // slots the repeat codes run from 25 to 54.
  int rbuf = 30;
  int r = 3;
  // Chooses between packCx and packRaw for the derived parameters. The record writers in these
  // cases return unpacked bytes either way.
  bool packing = true;  // "C" present
  // The number of fraction bits kept by quantising: 4 gives steps of 1/16. 0 is a real setting
  // that rounds to whole numbers, which is why absence needs -1.
  int fr = -1;          // "FR", -1 absent
  // The cases use three forms: 9 writes string lengths as 16-bit values, 12 writes them as bytes
  // but keeps the one-byte layer form, and 20 or more also stores layer flags.
  int version = 30;
};

// The codec the cases code with, and the run their encoders belong to;
// each case starts them afresh.
Codec codec;
// Carries a switch to 8 byte reals from one Encoder to the next, so a leftover run would change
// the real size of a later case.
EncoderRun encoderRun;

// Goes through LibraryProperties and deriveCodecParams instead of filling CodecParams by hand, so
// the cases code with parameters that a library could really produce. It does not assign
// codec.realSize; a case that depends on the size sets it afterwards.
void setParams(const Params& p) {
  // Starting from defaults drops whatever an earlier call left behind, such as the limit that
  // setDisplayedDecimals puts into the same structure.
  codec.params = CodecParams{};
  LibraryProperties props;
  props.realRingSize = p.rbuf;
  props.codecR = p.r;
  props.hasPacking = p.packing;
  props.packing = p.packing ? packCx : packRaw;
  // Presence and bit count are separate properties, because fractionBits is 0 both for a missing
  // "FR" and for "FR" 0.
  props.quantize = p.fr >= 0;
  props.fractionBits = p.fr >= 0 ? p.fr : 0;
  props.version = p.version;
  deriveCodecParams(props, codec.params);
  // Comes after the derivation, so that no ring entry made under the former parameters can be
  // taken for a repeat.
  codec.resetRings();
}

// The codec, the encoder run and the run settings are globals, so the fixture puts them back
// before each case and resets the run once more afterwards. A case that changes one of them needs
// no cleanup for the next case in this fixture.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRun(testRun());
    setParams(Params{});
    codec.reading = EntityReadState{};
    codec.failure = CodecFailure{};
    codec.realSize = runSettings.realSize;
    encoderRun = EncoderRun{};
  }
  void TearDown() override { resetRun(testRun()); }
};

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == does. The
// ring lookups compare in this way, and so do the checks that need an exact result.
uint64_t bitsOf(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return u;
}

// ---------------------------------------------------------------------------
// Item lists for the tests

ItemList line(double x1, double y1, double x2, double y2, const char* layer = "0", const char* handle = nullptr) {
  ItemBuilder b("LINE");
  // The handle goes right after the head, the same place where the reader puts a handle it
  // generates. Keeping the order matters because listDifference walks two lists in step.
  if (handle) b.text(5, handle);
  b.text(8, layer).point(10, x1, y1, 0).point(11, x2, y2, 0);
  return b.take();
}

// Describes the first difference of two lists ("" when equal); `single`
// compares reals and coordinates as single-precision values.
std::string listDifference(const Item* a, const Item* b, bool single = false) {
  // Stepping both pointers is valid because the first check in the body returns as soon as one
  // list ends before the other.
  for (int pos = 0; a || b; a = a->next, b = b->next, ++pos) {
    if (!a || !b) return "lengths differ at item " + std::to_string(pos);
    if (a->code != b->code) return "codes differ at item " + std::to_string(pos);
    CType t = ctypeOf(a->code);
    bool eq;
    // Both sides are narrowed because the original still holds the full double while the decoded
    // item holds a widened single: 0.1 and 0.1f must count as equal here. NaN never equals itself,
    // hence the separate test.
    if (single && (t == ctReal || t == ctAngle)) {
      eq = static_cast<float>(a->value.real) == static_cast<float>(b->value.real) ||
           (std::isnan(a->value.real) && std::isnan(b->value.real));
    } else if (single && t == ctPoint3) {
      // Coordinates are narrowed one by one like plain reals, but without the NaN exception, so a
      // point with a NaN coordinate always counts as different.
      eq = true;
      for (int k = 0; k < 3; ++k)
        eq = eq && static_cast<float>(a->value.point[k]) == static_cast<float>(b->value.point[k]);
    } else if (a->code == 1004) {
      // Group 1004 carries binary data, which is compared as bytes here and does not go through
      // itemsEqual.
      eq = a->chunk == b->chunk;
    } else if (t == ctString) {
      eq = a->text == b->text;
    } else {
      // An error from itemsEqual counts as a difference, so items it cannot compare make the case
      // fail instead of passing unnoticed.
      Result<bool> same = itemsEqual(a, b);
      eq = same.isOk() && same.value();
    }
    if (!eq) return "values differ at item " + std::to_string(pos) + " (group " + std::to_string(a->code) + ")";
  }
  return "";
}

// Encodes the lists as one stream of entity records.
Bytes encodeAll(const std::vector<ItemList>& lists, bool quantize = false) {
  // The reader starts with empty rings, so the writer must too; otherwise its first records could
  // name slots that the reader has not filled. The reset at the end keeps this stream's entries
  // out of whatever is coded next.
  codec.resetRings();
  DjWriter w;
  // writeEntityRecord takes the list over, so it gets a copy and the caller keeps the original to
  // compare the decoded list with.
  for (const ItemList& l : lists) EXPECT_TRUE(writeEntityRecord(codec, w, ItemList(copyItemList(l.head())), quantize));
  codec.resetRings();
  return w.bytes();
}

// Decodes `count` entity records.
std::vector<ItemList> decodeAll(const Bytes& data, size_t count) {
  // Mirrors encodeAll: the reader rebuilds the rings from the records themselves, which works only
  // if it starts as empty as the writer did.
  codec.resetRings();
  // The check state lives on between entities. Clearing it keeps a complex entity left open by an
  // earlier stream from affecting this one.
  codec.reading.check = EntityCheck{};
  DjReader r(data);
  std::vector<ItemList> out;
  for (size_t i = 0; i < count; ++i) {
    ItemList owned;
    // Stops at the first record that fails, which leaves the result shorter than count. Callers
    // therefore compare the sizes before they index into it.
    if (!readEntity(codec, r, true, owned)) break;
    out.push_back(std::move(owned));
  }
  // Records carry no overall length, so a reader that took a byte too few or too many shows up
  // here even if the last entity looks right.
  EXPECT_EQ(r.position(), data.size());
  codec.resetRings();
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Real records

TEST_F(CodecTest, RealFormsTakeTheShortestExactCode) {
  // One value with the settings it is coded under and the expected result: code is the first byte
  // of the record, payload the number of bytes after it, and decoded what the reader must return
  // bit for bit.
  struct Case {
    double v;
    int realSize;
    int fr;  // -1: no quantisation
    bool quantize;
    int code;
    size_t payload;
    double decoded;
  };
  // What a 4-byte 0.1 widens to. It differs from the double 0.1 by about 1.5e-9, so a bit
  // comparison with 0.1 itself would fail.
  const double single01 = static_cast<float>(0.1);
  // The rows sit on the edges of the forms: 127 takes one byte and 128 two, 127.5 takes two and
  // 128.5 three. Quantised with 4 bits, 10.3 * 16 = 164.8 rounds to 165, which reads back as 165 /
  // 16 = 10.3125; 0.01 * 16 = 0.16 rounds to 0 and becomes the plain zero record.
  const Case cases[] = {
      {0.0, 8, -1, false, 1, 0, 0.0},
      {127.0, 8, -1, false, 2, 1, 127.0},
      {-128.0, 8, -1, false, 2, 1, -128.0},
      {128.0, 8, -1, false, 3, 2, 128.0},
      {-32768.0, 8, -1, false, 3, 2, -32768.0},
      {0.5, 8, -1, false, 4, 2, 0.5},
      {127.5, 8, -1, false, 4, 2, 127.5},
      {128.5, 8, -1, false, 5, 3, 128.5},
      {1000.5, 8, -1, false, 5, 3, 1000.5},
      {-1000.25, 8, -1, false, 5, 3, -1000.25},
      {40000.5, 4, -1, false, 8, 4, 40000.5},
      {40000.5, 8, -1, false, 0, 8, 40000.5},
      {-40000.5, 4, -1, false, 8, 4, -40000.5},
      {0.1, 8, -1, false, 0, 8, 0.1},
      {0.1, 4, -1, false, 8, 4, single01},
      {-0.0, 8, -1, false, 0, 8, -0.0},  // the sign of zero survives
      {1e31, 4, -1, false, 0, 8, 1e31},  // no single holds it
      // With 4-byte reals the form is chosen for the single the reader gets.
      {0.5 + 1e-12, 4, -1, false, 4, 2, 0.5},
      {0.5 + 1e-12, 8, -1, false, 0, 8, 0.5 + 1e-12},
      {127.00000001, 4, -1, false, 2, 1, 127.0},
      {10.3, 8, 4, true, 13, 1, 10.3125},
      {-10.3, 8, 4, true, 13, 1, -10.3125},
      {1000.1, 8, 4, true, 19, 2, 16002 / 16.0},
      {-0.0625, 8, 4, true, 4, 2, -0.0625},  // q = -1 has no quantised form
      {10.3, 8, 4, false, 0, 8, 10.3},       // plain reals are never quantised
      {0.01, 8, 4, true, 1, 0, 0.0},
      {9000000.7, 8, 4, true, 0, 8, 9000000.7},  // too large to quantise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " r" << c.realSize << " fr" << c.fr);
    Params p;
    p.fr = c.fr;
    // Empties the rings too, so a value that an earlier row already coded is written in full again
    // and not as a one-byte repeat.
    setParams(p);
    codec.realSize = static_cast<int16_t>(c.realSize);
    DjWriter w;
    writeReal(codec, w, c.v, c.quantize);
    ASSERT_EQ(w.bytes().size(), 1 + c.payload);
    EXPECT_EQ(w.bytes()[0], c.code);
    codec.resetRings();
    DjReader r(w.bytes());
    // Starts at a value that no row expects, so a reader that reports success without storing
    // anything is caught.
    double v = 1;
    ASSERT_TRUE(readReal(codec, r, v));
    EXPECT_EQ(bitsOf(v), bitsOf(c.decoded)) << v;
  }
}

// With 4-byte reals a value goes as a single only when that moves it by at
// most half a unit of the drawing's last displayed decimal place; otherwise
// whole (or in an exact short form).
TEST_F(CodecTest, SinglesOnlyWhereTheyMoveNothingDisplayed) {
  // decimals sets the limit on how far a single may move the value: half of the last place, so 0.5
  // for 0 decimals and 0.0005 for 3.
  struct Case {
    double v;
    int decimals;
    int code;
    double decoded;
  };
  const double single103 = static_cast<float>(10.3);
  // Singles near 2.5 million are 0.25 apart, so the nearest one to this value is 2500000.0.
  const double far = 2500000.123;  // a single moves it by 0.123
  // The pairs of rows lie on both sides of the limit. 10.3 moves by 1.9e-7 as a single, which is
  // within 5e-7 for 6 decimals but not within 5e-8 for 7. Near a million singles are 0.0625 apart,
  // so -1000000.3 becomes -1000000.3125: allowed with 1 decimal (0.05), refused with 2 (0.005).
  const Case cases[] = {
      {far, 0, 8, static_cast<float>(far)}, {far, 3, 0, far}, {far, 8, 0, far},
      {2500000.25, 8, 8, 2500000.25},  // a single holds it exactly
      {10.3, 4, 8, single103},         {10.3, 6, 8, single103},  // moved by 1.9e-7
      {10.3, 7, 0, 10.3},              {10.3, 12, 0, 10.3},
      {40000.5, 8, 8, 40000.5},        {-1e6 - 0.3, 2, 0, -1e6 - 0.3},
      {-1e6 - 0.3, 1, 8, -1e6 - 0.3125},  // moved by 0.0125
      {0.5 + 1e-12, 8, 4, 0.5},        {0.5 + 1e-12, 16, 0, 0.5 + 1e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.v << " decimals " << c.decimals);
    setParams(Params{});
    // Has to follow setParams, which replaces the whole parameter structure and the limit with it.
    setDisplayedDecimals(codec.params, c.decimals);
    codec.realSize = 4;
    DjWriter w;
    writeReal(codec, w, c.v, false);
    EXPECT_EQ(w.bytes()[0], c.code);
    codec.resetRings();
    DjReader r(w.bytes());
    double v = 1;
    ASSERT_TRUE(readReal(codec, r, v));
    EXPECT_EQ(bitsOf(v), bitsOf(c.decoded)) << v;
    // Tests the rule itself in addition to the listed codes: whichever form was chosen, the value
    // may not move by more than half of the last displayed place.
    EXPECT_LE(std::fabs(v - c.v), 0.5 * std::pow(10.0, -c.decimals));
  }
}

// The writer keeps full doubles to compare with, but the reader only ever receives the single. A
// repeat must therefore give the reader the value it stored at the first occurrence.
TEST_F(CodecTest, RealRingRepeatsAndTheSingleSeenByTheDecoder) {
  codec.realSize = 4;
  DjWriter w;
  writeReal(codec, w, 0.0, false);
  writeReal(codec, w, 0.0, false);
  writeReal(codec, w, 0.1, false);
  writeReal(codec, w, 0.1, false);
  // 1 is the record for zero and 25 repeats slot 0. 8 announces a single, here 0x3DCCCCCD with the
  // low byte first, and 26 repeats slot 1, where 0.1 was stored.
  EXPECT_EQ(w.bytes(), (Bytes{1, 25, 8, 0xCD, 0xCC, 0xCC, 0x3D, 26}));
  codec.resetRings();
  DjReader r(w.bytes());
  double v[4];
  for (double& x : v) ASSERT_TRUE(readReal(codec, r, x));
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 0.0);
  // The repeat yields what the decoder's ring holds: the widened single.
  EXPECT_EQ(v[3], static_cast<double>(0.1f));
  EXPECT_NE(v[3], 0.1);
}

TEST_F(CodecTest, ValuesEqualAsSinglesShareRingEntriesWithFourByteReals) {
  // nextafter gives the closest double above 0.1. The two differ as doubles but narrow to the same
  // single, so whether they share a ring entry depends on the real size.
  const double x = 0.1, nearX = std::nextafter(0.1, 1.0);
  const double a[3] = {x, 2.3, 0}, b[3] = {nearX, 2.3, 0};
  for (int realSize : {4, 8}) {
    SCOPED_TRACE(realSize);
    codec.realSize = static_cast<int16_t>(realSize);
    codec.resetRings();
    DjWriter w;
    writeReal(codec, w, x, false);
    size_t at = w.bytes().size();
    writeReal(codec, w, nearX, false);
    // With 4-byte reals the second value is a ring repeat in one byte. With 8-byte reals it is a
    // new value: the code byte and eight bytes of payload.
    EXPECT_EQ(w.bytes().size() - at, realSize == 4 ? 1u : 9u);
    writePoint(codec, w, a, 3, false);
    at = w.bytes().size();
    writePoint(codec, w, b, 3, false);
    // In the 8-byte case y and z repeat the last point, which the header byte says, and x is
    // already in the real ring from the writeReal call above, so it takes one more byte. In the
    // 4-byte case all of b equals a and the header alone is enough.
    EXPECT_EQ(w.bytes().size() - at, realSize == 4 ? 1u : 2u);  // a PointRing repeat, or x new

    codec.resetRings();
    DjReader r(w.bytes());
    double v[2], p[2][3];
    ASSERT_TRUE(readReal(codec, r, v[0]));
    ASSERT_TRUE(readReal(codec, r, v[1]));
    ASSERT_TRUE(readPoint(codec, r, p[0], 3));
    ASSERT_TRUE(readPoint(codec, r, p[1], 3));
    EXPECT_EQ(r.position(), w.bytes().size());
    // Gives the value the reader should report: narrowed and widened again with 4-byte reals,
    // untouched with 8-byte ones.
    auto seen = [&](double want) { return realSize == 4 ? static_cast<double>(static_cast<float>(want)) : want; };
    EXPECT_EQ(v[1], seen(nearX));
    EXPECT_EQ(p[1][0], seen(nearX));
    EXPECT_EQ(p[1][1], seen(2.3));
  }
}

TEST_F(CodecTest, RealRingOverwritesOldestFirstInStep) {
  // More distinct values than slots, then repeats of old and recent ones.
  codec.realSize = 8;
  std::vector<double> values;
  // Forty distinct values go into 30 slots, so the last ten overwrite the first ten. Of the
  // repeats that follow, numbers 0, 3, 6 and 9 have lost their slots and must travel in full
  // again, while later ones can still be found. Writer and reader must agree on which is which.
  for (int i = 0; i < 40; ++i) values.push_back(1000.0 + i * 0.37);
  for (int i = 0; i < 40; i += 3) values.push_back(1000.0 + i * 0.37);
  DjWriter w;
  for (double v : values) writeReal(codec, w, v, false);
  codec.resetRings();
  DjReader r(w.bytes());
  for (double want : values) {
    double v;
    ASSERT_TRUE(readReal(codec, r, v));
    EXPECT_EQ(v, want);
  }
  EXPECT_EQ(r.position(), w.bytes().size());
}

// The ring lookups go through indexes kept beside the rings; they must give
// what scanning the rings does (lowest slot first, stopping at the first
// sentinel or empty entry), through duplicates, -0.0, the sentinel value
// itself, overwrites and wrap-arounds, for both ring sizes.
TEST_F(CodecTest, RingLookupsGiveWhatAScanGives) {
  // The plain definition of a lookup, against which the indexed findReal is checked. An entry
  // equal to the sentinel ends the scan even when filled slots follow it, so the index may not
  // report anything beyond it.
  const auto scanReal = [](double v) {
    for (size_t i = 0; i < codec.rings.realRing.size(); ++i) {
      if (codec.rings.realRing[i] == kRealSentinelBits) break;
      if (codec.rings.realRing[i] == bitsOf(v)) return static_cast<int>(i);
    }
    return -1;
  };
  // Points hold slot numbers of the real ring, not coordinates. An entry matches if the reals now
  // in those slots are equal in the compared dimensions; a slot number outside the ring never
  // matches. With two dimensions the third slot is ignored.
  const auto scanPoint = [](const double* p, int dims) {
    const auto& s = codec.rings;
    for (size_t i = 0; i < s.pointRing.size(); ++i) {
      const PointEntry& e = s.pointRing[i];
      if (e.slot[0] == kNoSlot) break;
      bool match = true;
      for (int c = 0; c < dims && match; ++c)
        match = e.slot[c] < s.realRing.size() && s.realRing[e.slot[c]] == bitsOf(p[c]);
      if (match) return static_cast<int>(i);
    }
    return -1;
  };
  // The sentinel pattern as a double, so that it can be inserted like any other value. Once it is
  // stored, entries in higher slots become unreachable until it is overwritten.
  double sentinel;
  std::memcpy(&sentinel, &kRealSentinelBits, 8);
  for (int rbuf : {30, 225}) {
    SCOPED_TRACE("RBUF " + std::to_string(rbuf));
    Params params;
    params.rbuf = rbuf;
    setParams(params);
    std::mt19937 rng(static_cast<unsigned>(rbuf));
    // Few distinct values, so that duplicates and repeats are common.
    const double pool[] = {0.0, -0.0, 1.0, 2.5, -7.25, 1e300, sentinel, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};
    // Uses the raw generator output with a modulus. The sequence of mt19937 is fixed by the
    // standard, so a failing step number can be reproduced with any standard library.
    const auto pick = [&] { return pool[rng() % std::size(pool)]; };
    for (int step = 0; step < 4000; ++step) {
      const double v = pick();
      ASSERT_EQ(codec.rings.findReal(v), scanReal(v)) << "step " << step;
      double p[3] = {pick(), pick(), pick()};
      // Mostly the values an entry's slots hold now, so that points match.
      const PointEntry& e = codec.rings.pointRing[rng() % codec.rings.pointRing.size()];
      // Copies the values behind a stored entry coordinate by coordinate and stops with a chance
      // of one in four each time, so all three are copied in 27 of 64 tries and the rest are
      // partial matches. An empty entry has no valid slot and leaves the pool values in place.
      for (int c = 0; c < 3 && rng() % 4 != 0; ++c)
        if (e.slot[c] < codec.rings.realRing.size()) std::memcpy(&p[c], &codec.rings.realRing[e.slot[c]], 8);
      for (int dims : {2, 3}) ASSERT_EQ(codec.rings.findPoint(p, dims), scanPoint(p, dims)) << "step " << step;
      // Inserting a real can overwrite a slot that older point entries refer to, which changes
      // what those points mean. Mixing both kinds of insert checks that the point index follows
      // such changes.
      switch (rng() % 4) {
        case 0: codec.rings.insertReal(v); break;
        case 1: {
          // A point entry over recent slots (some no slot at all, as with
          // an empty real ring).
          PointEntry e;
          // Now and then a slot is set to kNoSlot, about once in 31 with 30 slots. If it is the
          // first one, the entry ends the point scan just as an empty entry does.
          for (int c = 0; c < 3; ++c) e.slot[c] = static_cast<uint8_t>(rng() % (rbuf + 1) == 0 ? kNoSlot : rng() % rbuf);
          codec.rings.insertPoint(e);
          break;
        }
        case 2:
          // Resets are rare, at most at steps 1499 and 2999, so the rings have time to fill and
          // wrap around in between.
          if (step % 1500 == 1499) codec.resetRings();
          break;
        default: codec.rings.insertReal(pick()); break;
      }
    }
  }
}

TEST_F(CodecTest, QuantisedValuesReadBack) {
  Params p;
  for (int fr = 0; fr <= 8; ++fr) {
    p.fr = fr;
    setParams(p);
    for (double v : {0.3, -0.3, 1.0 / 3, -7.77, 12345.678, -8388607.4, 0.5, -0.5, 2.0, -2.0}) {
      int32_t q;
      int bits;
      // Values without a quantised form, for example because they are too large at this number of
      // bits, are skipped; writeReal sends those in another form.
      if (!quantizeValue(codec.params, v, q, bits)) continue;
      // The reader sees an unsigned pattern and its width, so unquantize has to restore the sign
      // of the negative values from those two.
      double back = unquantize(codec.params, static_cast<uint32_t>(q), bits);
      // An exact comparison is right here, because a 32-bit integer divided by a power of two is
      // always exact in a double.
      EXPECT_EQ(back, q / std::ldexp(1.0, fr)) << v << " fr" << fr;
      // Rounding to the nearest step moves a value by at most half a step. With 4 bits 0.3 becomes
      // 5 / 16 = 0.3125, off by 0.0125 where 0.03125 is allowed.
      EXPECT_LE(std::fabs(back - v), std::ldexp(0.5, -fr)) << v << " fr" << fr;
    }
  }
}

// ---------------------------------------------------------------------------
// Point records

TEST_F(CodecTest, PointHeadersNameRepeatsAndForms) {
  codec.realSize = 8;
  // b and c each change only x from the point before, so they can use the repeat flags. d equals a
  // again and is found whole in the point ring.
  const double a[3] = {1, 2, 3}, b[3] = {5, 2, 3}, c[3] = {7, 2, 3}, d[3] = {1, 2, 3};
  DjWriter w;
  writePoint(codec, w, a, 3, false);  // new: header 0, three records
  // The zero header means a new point with nothing repeated. Code 2 and one byte follow for each
  // coordinate.
  EXPECT_EQ(w.bytes(), (Bytes{0, 2, 1, 2, 2, 2, 3}));
  size_t at = w.bytes().size();
  writePoint(codec, w, b, 3, false);  // y and z repeat the last point, new form
  // The two high bits say that y and z are those of the last point, and 31 in the low bits
  // announces a new form, so the code for x is written out before its payload.
  EXPECT_EQ(Bytes(w.bytes().begin() + at, w.bytes().end()), (Bytes{0x80 | 0x40 | 31, 2, 5}));
  at = w.bytes().size();
  writePoint(codec, w, c, 3, false);  // the same again through form 1: payload only
  // The low bits now name form 1, which was stored with the point before. It already says that x
  // has code 2, so only the payload 7 is left to write.
  EXPECT_EQ(Bytes(w.bytes().begin() + at, w.bytes().end()), (Bytes{0x80 | 0x40 | 1, 7}));
  at = w.bytes().size();
  writePoint(codec, w, d, 3, false);  // a PointRing repeat
  // Without flag bits a nonzero header is a point ring slot plus one, so 1 names slot 0, where a
  // was stored.
  EXPECT_EQ(Bytes(w.bytes().begin() + at, w.bytes().end()), (Bytes{1}));

  codec.resetRings();
  DjReader r(w.bytes());
  for (const double* want : {a, b, c, d}) {
    double p[3];
    ASSERT_TRUE(readPoint(codec, r, p, 3));
    EXPECT_EQ(p[0], want[0]);
    EXPECT_EQ(p[1], want[1]);
    EXPECT_EQ(p[2], want[2]);
  }
  EXPECT_EQ(r.position(), w.bytes().size());
}

TEST_F(CodecTest, TwoCoordinatePointsCarryNoFlags) {
  const double a[2] = {1, 2}, b[2] = {9, 2};
  DjWriter w;
  writePoint(codec, w, a, 2, false);
  writePoint(codec, w, b, 2, false);
  // The empty third slot is how a stored form is marked as belonging to a point of two
  // coordinates.
  EXPECT_EQ(codec.rings.formRing[0][2], kNoSlot);
  EXPECT_EQ(w.bytes()[0], 0);
  // The first point takes five bytes, a header and two coordinates of two bytes each, so the
  // second header is at index 5.
  EXPECT_EQ(w.bytes()[5], 0);  // y repeats, but only a form could say so
  codec.resetRings();
  DjReader r(w.bytes());
  double p[3];
  // The stream does not say how many coordinates a point has. The reader must be called with the
  // count used for writing, or it loses its place; p[2] is left out of the checks.
  ASSERT_TRUE(readPoint(codec, r, p, 2));
  ASSERT_TRUE(readPoint(codec, r, p, 2));
  EXPECT_EQ(p[0], 9);
  EXPECT_EQ(p[1], 2);
}

// Random points drawn from small pools so that repeats, flags, forms and
// ring wrap-around all occur; quantised and not, every FR.
TEST_F(CodecTest, PointStreamsRoundTrip) {
  std::mt19937 rng(7);
  for (int fr = -1; fr <= 8; ++fr) {
    for (int rbuf : {30, 225}) {
      SCOPED_TRACE(testing::Message() << "fr " << fr << " rbuf " << rbuf);
      Params p;
      p.fr = fr;
      p.rbuf = rbuf;
      setParams(p);
      codec.realSize = 8;
      std::vector<double> pool;
      // Every fifth value is whole and every seventh is a small negative one, so that short forms,
      // quantised forms and full doubles all appear in one stream.
      for (int i = 0; i < 60; ++i) {
        double v = std::uniform_real_distribution<double>(-5000, 5000)(rng);
        if (i % 5 == 0) v = std::round(v);
        if (i % 7 == 0) v = -v / 1e6;
        pool.push_back(v);
      }
      std::vector<std::array<double, 3>> points, expect;
      std::vector<int> dims;
      for (int i = 0; i < 600; ++i) {
        std::array<double, 3> pt;
        // Two points in three draw from the first 13 values only, which makes repeats in the rings
        // common. The others draw from all 60 and push old entries out.
        for (double& v : pt) v = pool[std::uniform_int_distribution<int>(0, i % 3 ? 12 : 59)(rng)];
        // Keeps y and z of the previous point, the pattern that the repeat flags are for. The next
        // line keeps x and z in the same way.
        if (i % 4 == 1 && !points.empty()) pt = {pt[0], points.back()[1], points.back()[2]};
        if (i % 9 == 2 && !points.empty()) pt = {points.back()[0], pt[1], points.back()[2]};
        points.push_back(pt);
        dims.push_back(i % 11 == 5 ? 2 : 3);
        std::array<double, 3> e = pt;
        for (double& v : e) {
          int32_t q;
          int n;
          // Builds the expected value by the writer's own rule: quantised where quantizeValue
          // accepts the value, otherwise exact, since 8-byte reals lose nothing.
          if (quantizeValue(codec.params, v, q, n)) v = q / codec.params.quantMultiplier;
        }
        expect.push_back(e);
      }
      codec.resetRings();
      DjWriter w;
      for (size_t i = 0; i < points.size(); ++i) writePoint(codec, w, points[i].data(), dims[i], true);
      codec.resetRings();
      DjReader r(w.bytes());
      for (size_t i = 0; i < points.size(); ++i) {
        double got[3] = {0, 0, 0};
        ASSERT_TRUE(readPoint(codec, r, got, dims[i])) << i;
        // Only the coordinates that were written are compared. Comparing bits also catches a lost
        // sign of zero.
        for (int k = 0; k < dims[i]; ++k) ASSERT_EQ(bitsOf(got[k]), bitsOf(expect[i][k])) << i << "/" << k;
      }
      EXPECT_EQ(r.position(), w.bytes().size());
    }
  }
}

// ---------------------------------------------------------------------------
// Text records and the handle sequence

TEST_F(CodecTest, TextRecordForms) {
  const std::string s127(127, 'a'), s128(128, 'b');
  DjWriter w;
  writeText(codec, w, "LAYER1");
  writeText(codec, w, "LAYER1");
  writeText(codec, w, s127);
  writeText(codec, w, s128);
  writeText(codec, w, "");
  const Bytes& b = w.bytes();
  EXPECT_EQ(b[0], 6);
  // The text took seven bytes, its length and six characters, so the repeat is at index 7. Repeats
  // are negative codes from -25 downwards.
  EXPECT_EQ(b[7], static_cast<uint8_t>(-25));  // StringRing slot 0
  EXPECT_EQ(b[8], 127);
  // 127 is the longest text whose length fits the one-byte form; it takes 128 bytes in all. Beyond
  // that 0x80 comes first and the length follows in two bytes, low byte first, here 128 and 0.
  EXPECT_EQ(b[8 + 128], 0x80);
  EXPECT_EQ(b[8 + 128 + 1], 128);
  EXPECT_EQ(b[8 + 128 + 2], 0);
  codec.resetRings();
  DjReader r(b);
  for (const std::string& want : {std::string("LAYER1"), std::string("LAYER1"), s127, s128, std::string()}) {
    std::string t;
    ASSERT_TRUE(readText(codec, r, t));
    EXPECT_EQ(t, want);
  }
}

TEST_F(CodecTest, VersionZeroLibrariesUseSixteenBitForms) {
  Params p;
  // Low enough to select the 16-bit forms; 12 already has one-byte string lengths, as the table
  // record case shows.
  p.version = 9;
  setParams(p);
  DjWriter w;
  writeText(codec, w, "AB");
  writeText(codec, w, "AB");
  Item s;
  s.code = 70;
  s.value.i16 = 3;
  writeItemValue(codec, w, s, false);
  // The length 2 and the repeat code -25 both take two bytes here, so -25 appears as 0xE7 0xFF.
  EXPECT_EQ(w.bytes(), (Bytes{2, 0, 'A', 'B', 0xE7, 0xFF, 3, 0}));
  codec.resetRings();
  DjReader r(w.bytes());
  std::string t;
  ASSERT_TRUE(readText(codec, r, t));
  ASSERT_TRUE(readText(codec, r, t));
  EXPECT_EQ(t, "AB");
  Item* it;
  ASSERT_TRUE(readItemValue(codec, r, 70, it));
  EXPECT_EQ(it->value.i16, 3);
  // readItemValue hands over a bare item outside any ItemList, so it has to be released by hand.
  freeItemList(it);
}

TEST_F(CodecTest, HandleSequenceAdvancesWithCarry) {
  // The carry turns F into 0 and moves left, adding a digit when it runs out of them: FF becomes
  // 100. At sixteen digits there is no room to grow and the handle wraps around to zeros of the
  // same length.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "2"}, {"9", "A"}, {"1F", "20"}, {"FF", "100"}, {"F", "10"}, {"3A", "3B"}, {"9F", "A0"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000"}};
  for (auto [from, to] : cases) {
    std::string h = from;
    advanceHandle(h);
    EXPECT_EQ(h, to) << from;
  }
  // A handle of 21 digits must come out at the limit. Only the length is checked here, not which
  // digits are kept.
  EXPECT_EQ(sequenceHandle(std::string(20, '1') + "2").size(), kMaxHandleDigits);
}

// ---------------------------------------------------------------------------
// Entity records

TEST_F(CodecTest, RepeatsCostOneByteAndDifferencesUsePatterns) {
  codec.realSize = 8;
  std::vector<ItemList> lists;
  lists.push_back(line(0, 0, 10, 10));
  lists.push_back(line(0, 0, 10, 10));  // exact duplicate
  lists.push_back(line(0, 0, 20, 5));   // end point differs: codes listed
  lists.push_back(line(0, 0, 30, 7));   // again: through the pattern
  codec.resetRings();
  DjWriter w;
  std::vector<size_t> ends;
  // Notes where each record ends, so that the checks below can address the records by their first
  // and last bytes.
  for (const ItemList& l : lists) {
    ASSERT_TRUE(writeEntityRecord(codec, w, ItemList(copyItemList(l.head())), false));
    ends.push_back(w.bytes().size());
  }
  const Bytes& b = w.bytes();
  // A leading 0 marks an entity coded in full; there is nothing in the ring yet that it could
  // refer to.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(ends[1] - ends[0], 1u);
  EXPECT_EQ(b[ends[0]], 255);  // 256 - (entityRing.first + slot 0)
  // T, group 11, point record (new form, x and y new), zero byte.
  EXPECT_EQ(b[ends[1]], 1);
  // The group code names the one item that differs from the base entity. Head, layer and start
  // point are taken from the base and cost nothing.
  EXPECT_EQ(b[ends[1] + 1], 11);
  // An explicit list of group codes needs the zero byte as its end mark.
  EXPECT_EQ(b[ends[2] - 1], 0);
  // T with pattern 0, then the point record only.
  EXPECT_EQ(b[ends[2]], 1 | (1 << 5));
  // A pattern already says which codes follow, so there is no end mark: the last byte is the
  // payload 7 of the y coordinate. The pattern index plus one sits above the low five bits, hence
  // 1 << 5 for pattern 0.
  EXPECT_NE(b[ends[3] - 1], 0);

  std::vector<ItemList> back = decodeAll(b, lists.size());
  ASSERT_EQ(back.size(), lists.size());
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(listDifference(lists[i].head(), back[i].head()), "") << i;
}

TEST_F(CodecTest, ExtendedDataIsAlwaysCodedInFull) {
  auto withXdata = [] {
    // Builds a new list on every call, because writeEntityRecord takes its argument over.
    return ItemBuilder("POINT").text(8, "0").point(10, 1, 2, 3).text(1001, "APP").text(1000, "x").take();
  };
  std::vector<ItemList> lists;
  lists.push_back(withXdata());
  lists.push_back(withXdata());
  codec.resetRings();
  DjWriter w;
  ASSERT_TRUE(writeEntityRecord(codec, w, withXdata(), false));
  size_t first = w.bytes().size();
  ASSERT_TRUE(writeEntityRecord(codec, w, withXdata(), false));
  // The second entity is an exact copy of the first and would be a one-byte repeat without its
  // extended data. The 0 shows that it was coded in full.
  EXPECT_EQ(w.bytes()[first], 0);
  std::vector<ItemList> back = decodeAll(w.bytes(), 2);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(listDifference(lists[1].head(), back[1].head()), "");
}

TEST_F(CodecTest, RepeatedGroupCodesNeverTravelAsDifferences) {
  // The reader replaces the first item of a group code; a difference in a
  // later item of the same code must not be coded against a base.
  auto make = [](double second) {
    return ItemBuilder("LINE").text(8, "0").real(40, 1.0).real(40, second).take();
  };
  std::vector<ItemList> lists;
  lists.push_back(make(2.0));
  lists.push_back(make(3.0));
  Bytes b = encodeAll(lists);
  std::vector<ItemList> back = decodeAll(b, 2);
  ASSERT_EQ(back.size(), 2u);
  // Coded as a difference, the new 3.0 would replace the first group 40 and give 3.0 and 2.0,
  // where the entity has 1.0 and 3.0.
  EXPECT_EQ(listDifference(lists[1].head(), back[1].head()), "");
}

// Entity streams of many kinds through every parameter set: exact with
// 8-byte reals, equal as singles with 4-byte reals.
std::vector<ItemList> randomEntities(std::mt19937& rng, int count) {
  std::vector<ItemList> out;
  // Gives 0 to n - 1. In calls with several random arguments the order of evaluation is left to
  // the compiler, so the entities may vary between builds; the cases only rely on getting back
  // what was put in.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* layers[] = {"0", "WALLS", "DOORS", "TEXT", "DIM"};
  std::vector<double> pool;
  for (int i = 0; i < 30; ++i) pool.push_back(std::uniform_real_distribution<double>(-1e4, 1e4)(rng));
  // A quarter of the coordinates are rounded to whole numbers. Two thirds of the others come from
  // the first eight pool values, so that whole points and entities repeat now and then.
  auto coord = [&] { return pick(4) == 0 ? std::round(pool[pick(30)]) : pool[pick(pick(3) ? 8 : 30)]; };
  for (int i = 0; i < count; ++i) {
    switch (pick(7)) {
      case 0:
        out.push_back(line(coord(), coord(), coord(), coord(), layers[pick(5)]));
        break;
      case 1:
        // Colours up to 299 go beyond what one byte can hold.
        out.push_back(ItemBuilder("CIRCLE").text(8, layers[pick(5)]).i16(62, pick(300)).point(10, coord(), coord(), 0)
                          .real(40, pick(2) ? 2.5 : coord()).take());
        break;
      case 2:
        out.push_back(ItemBuilder("TEXT").text(8, "TEXT").point(10, coord(), coord(), 0).real(40, 2.5)
                          .text(1, "Room " + std::to_string(pick(20))).real(50, pick(2) ? 0.0 : 1.5707963267948966)
                          .text(7, "ROMANS").take());
        break;
      case 3: {
        // One pick adds the whole sequence of POLYLINE, vertices and SEQEND, so the result can
        // hold more entities than count. Group 66 opens the sequence, and breaking it up would
        // make the entity check refuse the stream.
        int n = 1 + pick(5);
        out.push_back(ItemBuilder("POLYLINE").text(8, layers[pick(5)]).i16(66, 1).i16(70, pick(2)).take());
        for (int k = 0; k < n; ++k)
          out.push_back(ItemBuilder("VERTEX").text(8, "0").point(10, coord(), coord(), 0).real(42, pick(3) ? 0.0 : 0.41).take());
        out.push_back(ItemBuilder("SEQEND").text(8, "0").take());
        break;
      }
      case 4:
        // Extended data of several kinds in one entity. The chunk has a zero byte in the middle,
        // which must not end it.
        out.push_back(ItemBuilder("INSERT").text(8, "0").text(2, "DOOR").point(10, coord(), coord(), coord())
                          .real(41, 1.0).real(50, coord()).i16(1070, -pick(40000)).text(1001, "QORLIB")
                          .text(1002, "{").text(1000, "hatch").i32(1071, pick(1 << 30)).real(1040, coord())
                          .point(1010, coord(), coord(), coord()).chunk(1004, Bytes{1, 0, 2, 255}).text(1002, "}")
                          .take());
        break;
      case 5:
        out.push_back(ItemBuilder("3DFACE").text(8, "0").point(10, coord(), coord(), coord()).point(11, coord(), coord(), coord())
                          .point(12, coord(), coord(), coord()).point(13, coord(), coord(), coord()).i16(-3, 0).take());
        break;
      default:
        // Hard values for a point: a negative zero and 1e-300, which becomes zero as a single. The
        // exact comparison must keep both, the comparison as singles lets the loss pass. The group
        // 5 handle is decimal and different for each i.
        out.push_back(ItemBuilder("POINT").text(5, std::to_string(100 + i)).text(8, layers[pick(5)])
                          .point(10, coord(), -0.0, 1e-300).point(210, 0, 0, -1).real(39, coord()).take());
        break;
    }
  }
  return out;
}

TEST_F(CodecTest, EntityStreamsRoundTripUnderEveryParameterSet) {
  // The members are rbuf, r, packing, fr and version in that order. The sets combine small and
  // large rings with each value of r, one without packing and one with the 16-bit forms.
  const Params sets[] = {{30, 3, true, -1, 30}, {30, 2, true, -1, 30}, {30, 1, true, -1, 30},
                         {225, 3, true, -1, 30}, {225, 2, true, -1, 30}, {200, 1, true, -1, 30},
                         {50, 1, false, -1, 30}, {30, 3, true, -1, 9}, {255, 3, true, -1, 30}};
  for (int realSize : {8, 4}) {
    for (const Params& p : sets) {
      SCOPED_TRACE(testing::Message() << "rbuf " << p.rbuf << " R " << p.r << " C " << p.packing << " v"
                                      << p.version << " r" << realSize);
      setParams(p);
      codec.realSize = static_cast<int16_t>(realSize);
      // The seed depends only on the set, so both real sizes are tried with the same entities.
      std::mt19937 rng(p.rbuf * 10 + p.r);
      std::vector<ItemList> lists = randomEntities(rng, 400);
      Bytes b = encodeAll(lists);
      std::vector<ItemList> back = decodeAll(b, lists.size());
      ASSERT_EQ(back.size(), lists.size());
      for (size_t i = 0; i < lists.size(); ++i)
        ASSERT_EQ(listDifference(lists[i].head(), back[i].head(), realSize == 4), "") << "entity " << i;
      EXPECT_FALSE(codec.failure.failed);
    }
  }
}

TEST_F(CodecTest, QuantisedEntitiesStayWithinHalfAStep) {
  for (int fr : {0, 4, 8}) {
    Params p;
    p.fr = fr;
    setParams(p);
    codec.realSize = 8;
    std::mt19937 rng(fr);
    std::vector<ItemList> lists = randomEntities(rng, 300);
    Bytes b = encodeAll(lists, true);
    std::vector<ItemList> back = decodeAll(b, lists.size());
    ASSERT_EQ(back.size(), lists.size());
    // With 4 bits a step is 1/16 and the allowed error 0.03125. The case sets 8-byte reals so that
    // quantising is the only source of error.
    const double half = std::ldexp(0.5, -fr);
    for (size_t i = 0; i < lists.size(); ++i) {
      for (const Item *a = lists[i].head(), *d = back[i].head(); a || d; a = a->next, d = d->next) {
        ASSERT_TRUE(a && d) << i;
        ASSERT_EQ(a->code, d->code);
        // Only points of the codes that quantizedPointCode accepts may move. Every other item is
        // held to exact equality, apart from group 1004, whose content is not compared here.
        if (ctypeOf(a->code) == ctPoint3 && quantizedPointCode(a->code)) {
          for (int k = 0; k < 3; ++k)
            ASSERT_LE(std::fabs(a->value.point[k] - d->value.point[k]), half) << i << " fr" << fr;
        } else if (a->code != 1004) {
          ASSERT_TRUE(itemsEqual(a, d).value()) << i << " group " << a->code;
        }
      }
    }
  }
}

TEST_F(CodecTest, HandlesAreRegeneratedFromTheSequence) {
  // Makes readEntity give an entity without a handle the next one of the sequence. encodeAll and
  // decodeAll leave this flag as it is.
  codec.reading.handles = true;
  std::vector<ItemList> lists;
  for (int i = 0; i < 12; ++i) lists.push_back(line(i, 0, i, 1));
  // A handle that is present in the stream also restarts the sequence, so the entity after 3A gets
  // 3B and the one after 9F gets A0.
  lists.push_back(line(50, 0, 50, 1, "0", "3A"));
  lists.push_back(line(51, 0, 51, 1));
  lists.push_back(line(52, 0, 52, 1, "0", "9F"));
  lists.push_back(line(53, 0, 53, 1));
  Bytes b = encodeAll(lists);
  std::vector<ItemList> back = decodeAll(b, lists.size());
  ASSERT_EQ(back.size(), lists.size());
  const char* want[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "3A", "3B", "9F", "A0"};
  for (size_t i = 0; i < back.size(); ++i) {
    Item* h = findItem(back[i].head(), 5);
    ASSERT_TRUE(h) << i;
    EXPECT_EQ(h->text, want[i]);
    EXPECT_EQ(back[i].head()->next, h);  // right after the head
  }
}

// ---------------------------------------------------------------------------
// Damaged records

struct DamageCase {
  // bytes follow one good LINE in the stream; message has to appear somewhere in the console
  // output.
  Bytes bytes;
  const char* message;
};

TEST_F(CodecTest, DamagedEntityRecordsGiveTheirMessages) {
  // Ring contents first: a LINE (slot 0), then the damaged record.
  Bytes prefix = encodeAll([] {
    std::vector<ItemList> v;
    v.push_back(line(1, 2, 3, 4));
    return v;
  }());
  // Several records refer to things the LINE did not leave behind: 0x83 names point form 3, 5
  // names point ring slot 4, and 0xE6 is -26, string slot 1 when only slot 0 is filled. Real code
  // 80 would be slot 55 of a ring of 30. In the item case 255 announces a two-byte group code, and
  // 0x10 0x27 is 10000.
  const DamageCase cases[] = {
      {{}, "\nError reading file."},
      {{0, 0}, "\nCannot read 0 chunk."},
      {{0, 30}, "\nUnrecognized entity from library file."},
      {{0, 5, 0}, "\nUnrecognized entity from library file."},
      {{9}, "\nUnrecognized ent buffer type: 9"},
      {{200}, "\nUnrecognized ent buffer type: 200"},
      {{1, 40, 1, 0}, "\nError, unmatched entities 40"},
      {{0, 1, 10, 0x83}, "\nPoint record error reading library file."},
      {{0, 1, 10, 5}, "\nPoint record error reading library file."},
      {{0, 1, 10, 0, 6}, "\nUnrecognized real type: 6"},
      {{0, 1, 10, 0, 80}, "\nUnrecognized real type: 80"},
      {{0, 1, 10, 0, 12}, "\nUnrecognized real type: 12"},  // quantised code without "FR"
      {{0, 1, 8, 0xE6}, "\nInvalid string code -26"},
      {{0, 1, 8, 0xE8}, "\nUnable to allocate string."},
      {{0, 1, 8, 2, 'A', 0}, "\nInvalid string read."},
      {{0, 1, 8, 9, 'A'}, "\nError reading file."},
      {{0, 1, 8, 1, 'A'}, "\nError reading file."},
      {{0, 1, 255, 0x10, 0x27, 1, 0}, "Unrecognized item: 10000"},
      {{0, 19, 66, 1, 0, 0, 1, 0}, "\nUnexpected complex entity."},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Bytes data = prefix;
    data.insert(data.end(), c.bytes.begin(), c.bytes.end());
    codec.resetRings();
    codec.reading.check = EntityCheck{};
    codec.failure = CodecFailure{};
    ConsoleCapture cap;
    DjReader r(data);
    ItemList owned;
    // The prefix itself must read, otherwise the failure below would say nothing about the damaged
    // record.
    ASSERT_TRUE(readEntity(codec, r, true, owned));
    bool failed = false;
    // The fault need not show in the first read: an entity inside an open complex one is only
    // refused once the opening entity has been accepted.
    for (int i = 0; i < 3 && !failed; ++i) failed = !readEntity(codec, r, true, owned);
    // The unrecognized group code is the one message containing "item". For it readEntity may go
    // on returning true, but the failure must still be recorded, which the last check demands.
    EXPECT_TRUE(failed || std::string(c.message).find("item") != std::string::npos);
    EXPECT_NE(cap.out.find(c.message), std::string::npos) << cap.out;
    EXPECT_TRUE(takeCodecFailure(codec.failure).failed());
  }
}

TEST_F(CodecTest, FlippedAndTruncatedStreamsNeverCrash) {
  Params qp;
  qp.fr = 6;
  for (const Params& p : {Params{}, Params{225, 2, true, -1, 30}, qp}) {
    setParams(p);
    codec.realSize = 4;
    std::mt19937 rng(11);
    std::vector<ItemList> lists = randomEntities(rng, 150);
    // Encoded once per parameter set; each round then damages its own copy.
    const Bytes good = encodeAll(lists, p.fr >= 0);
    for (int round = 0; round < 400; ++round) {
      Bytes data = good;
      // Every fourth round cuts the stream by at least one byte, possibly down to nothing. The
      // others flip one to three bits, and two flips may hit the same bit and cancel out.
      if (round % 4 == 3) {
        data.resize(std::uniform_int_distribution<size_t>(0, data.size() - 1)(rng));
      } else {
        for (int k = 0; k <= round % 3; ++k)
          data[std::uniform_int_distribution<size_t>(0, data.size() - 1)(rng)] ^=
              static_cast<uint8_t>(1 << std::uniform_int_distribution<int>(0, 7)(rng));
      }
      codec.resetRings();
      codec.reading = EntityReadState{};
      codec.reading.handles = round % 2 == 0;
      codec.failure = CodecFailure{};
      ConsoleCapture cap;
      DjReader r(data);
      ItemList owned;
      size_t n = 0;
      while (n < lists.size() + 10 && readEntity(codec, r, round % 5 != 0, owned)) ++n;
      // Damage may go unnoticed and yield a full count of altered entities, which is accepted. If
      // reading ends early, though, the failure must be both recorded and printed.
      if (n < lists.size()) {
        EXPECT_TRUE(codec.failure.failed) << round;
        EXPECT_FALSE(cap.out.empty());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Table records and block headers

TEST_F(CodecTest, TableRecordsRoundTripInBothLayerForms) {
  for (int version : {30, 12}) {
    Params p;
    p.version = version;
    setParams(p);
    DjWriter w;
    writeLinetypeRecord(w, {"DASHED", {0.5, -0.25}});
    writeLayerRecord(codec, w, {"WALLS", 5, 4, "DASHED"});
    writeStyleRecord(w, {"ROMANS", 0, 0.8, 0.2, 4, 0, "romans.shx", ""});
    // Both forms hold the two names with a length byte each. The newer one has three bytes between
    // them, the older one a single byte, which leaves no place for the flags.
    size_t layerSize = 1 + 5 + (version >= 20 ? 3 : 1) + 1 + 6;
    // The linetype has its name, two bytes and 8 bytes for each of two dashes. The style has its
    // name, three 8-byte reals, four more bytes, "romans.shx" with its length and one byte for the
    // empty name. These reals are written whole whatever the codec's real size.
    EXPECT_EQ(w.bytes().size(), (1 + 6 + 2 + 16) + layerSize + (1 + 6 + 24 + 4 + 11 + 1));
    DjReader r(w.bytes());
    LinetypeRecord lt;
    LayerRecord la;
    StyleRecord st;
    ASSERT_TRUE(readLinetypeRecord(codec, r, "DASHED", lt));
    ASSERT_TRUE(readLayerRecord(codec, r, "WALLS", la));
    ASSERT_TRUE(readStyleRecord(codec, r, "ROMANS", st));
    EXPECT_EQ(lt.dashes, (std::vector<double>{0.5, -0.25}));
    EXPECT_EQ(la.color, 5);
    // The older form drops the flags, so they read back as 0.
    EXPECT_EQ(la.flags, version >= 20 ? 4 : 0);
    EXPECT_EQ(la.linetype, "DASHED");
    EXPECT_EQ(st.widthFactor, 0.8);
    EXPECT_EQ(st.generation, 4);
    EXPECT_EQ(st.fontFile, "romans.shx");
  }
  ConsoleCapture cap;
  DjWriter w;
  writeLayerRecord(codec, w, {"WALLS", 5, 0, "CONTINUOUS"});
  DjReader r(w.bytes());
  LayerRecord la;
  // The reader is told which name to expect, and a record of another name is taken as a sign that
  // the position in the file is wrong.
  EXPECT_FALSE(readLayerRecord(codec, r, "DOORS", la));
  EXPECT_EQ(cap.out, "\nError: invalid data in temp file.");
}

TEST_F(CodecTest, BlockHeaderUsesTheCodecState) {
  DjWriter w;
  BlockHeader h;
  h.flags = 4;
  h.base[0] = 1.5;
  h.path = "C:\\XREF\\PART.DWG";
  writeBlockHeader(codec, w, h);
  codec.resetRings();
  DjReader r(w.bytes());
  BlockHeader back;
  ASSERT_TRUE(readBlockHeader(codec, r, back));
  EXPECT_EQ(back.flags, 4);
  EXPECT_EQ(back.base[0], 1.5);
  EXPECT_EQ(back.path, h.path);
  // The base point went through the point ring and is now the last point in slot 0, so the first
  // entity of a block can already refer to it. Reader and writer must both do this to stay in
  // step.
  EXPECT_EQ(codec.rings.lastPoint, 0);
}

// ---------------------------------------------------------------------------
// Whole drawings: the sample drawings read through the access layer, encoded
// into records and decoded again, entity by entity.

namespace {

// The header variants under single/header change one variable each; those
// that shape the tables, blocks and dimension settings the option sets act on
// are run with every set. All of them go through the default set.
const char* const kHeaderVariants[] = {
    "r2.6/single/header/current_linetype/CL2.DWG",
    "r2.6/single/header/dim_arrowhead_block/DIMBLK2.DWG",
    "r2.6/single/header/dim_tolerances/D1.DWG",
    "r2.6/single/header/table_block_begin/BLOCK2.DWG",
    "r2.6/single/header/table_block_item_size/BLOCK1.DWG",
    "r2.6/single/header/table_linetype_begin/LT2.DWG",
    "r2.6/single/header/table_style_item_size/S1.DWG",
    "r2.6/single/header/table_style_items/S1.DWG",
    "r2.6/single/header/view_dir/VP1.DWG",
};

// Every sample (`all`), or a fixed choice of them: the drawings outside
// single/, every single-entity drawing, and the header variants above.
std::vector<std::string> sampleDrawings(bool all) {
  std::vector<std::string> out;
  for (const std::string& p : sampleFiles()) {
    // The path below the samples folder with forward slashes, so that it can be compared with
    // kHeaderVariants on any platform. The full path is what is returned.
    const std::string rel = std::filesystem::path(p).lexically_relative(samplesDir()).generic_string();
    const bool header = rel.find("/single/header/") != std::string::npos;
    if (!all && header && std::find(std::begin(kHeaderVariants), std::end(kHeaderVariants), rel) ==
                              std::end(kHeaderVariants))
      continue;
    out.push_back(p);
  }
  return out;
}

// The option sets fill this by position, so a new member belongs at the end or all the sets must
// be changed.
struct DrawingOptions {
  const char* label;
  int realSize = 4;
  int rbuf = 30;
  int fr = -1;
  bool removeTables = false;
  bool removeHandles = false;
  bool removeXdata = false;
  bool keepPaperspace = true;
  int kind = 2;
};

// These entities are left out on both sides of the comparison in roundTrip. The ENDBLKs are
// counted there separately.
bool structural(const Item* list) {
  return list->text == "BLOCK" || list->text == "ENDBLK" || list->text == "VIEWPORT";
}

// Adds what whole drawings need: an open scratch file that takes the encoded records, an empty
// record list and no remembered viewports.
class DrawingCodecTest : public CodecTest {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, so that the drawing state is set up on
    // a reset run and gone again before the next reset.
    CodecTest::SetUp();
    freeRecordList();
    libSession.files.scratch.own(std::tmpfile());
    testRun().output.state.viewports.clear();
  }
  void TearDown() override {
    // A failed ASSERT leaves roundTrip early with the drawing still open, so it is closed here as
    // well.
    closeDrawing();
    freeRecordList();
    testRun().output.state.viewports.clear();
    libSession.files.scratch.close();
    CodecTest::TearDown();
  }

  // Encodes the drawing and decodes every block record; compares what the
  // decoder hands out with what the encoder coded.
  void roundTrip(const std::string& path, const DrawingOptions& o) {
    SCOPED_TRACE(path + " " + o.label);
    // One case calls this for many drawings, so the settings of the previous call have to go
    // first.
    resetRunSettings();
    runSettings.realSize = static_cast<int16_t>(o.realSize);
    runSettings.removeTables = o.removeTables;
    runSettings.removeHandles = o.removeHandles;
    runSettings.removeXdata = o.removeXdata;
    runSettings.keepPaperspace = o.keepPaperspace && !o.removeXdata;
    if (!o.removeXdata) runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
    Params p;
    p.rbuf = o.rbuf;
    p.fr = o.fr;
    setParams(p);
    libSession.libraryKind = o.kind;
    libSession.mode = kModeAdding;
      ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(path, accessOptionsOf(runSettings)))) << cap.out;
    // Only the drawing's own member is entered by hand. Encoding adds a record for each further
    // block it has to code, and the decoding loop below finds them in this list.
    freeRecordList();
    addRecordItem(recMember, "PLAN_DWE");
    std::vector<ItemList> trace;
    Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
    // The trace collects the lists as the encoder codes them, after default items were left out.
    // Comparing with the drawing itself would report those left-out items as errors.
    encoder.state.trace = &trace;
    // Each drawing starts with an empty scratch file, so records of an earlier one cannot be read
    // by mistake.
    libSession.files.scratch.own(std::tmpfile());
    ASSERT_TRUE(encodeDrawing(encoder, "PLAN").value()) << cap.out;
    encoder.state.trace = nullptr;
    EXPECT_FALSE(encoder.codec.failure.failed);

    Decoder decoder(testRun().output.state, codec.params);
    std::vector<ItemList> decoded;
    int blocks = 0;
    for (LibRecordItem* it : libSession.records.items()) {
      if (it->type != recMember) continue;
      ++blocks;
      // The sink takes each list over and returns true to go on decoding.
      Status status = decodeRecord(decoder, it, [&](ItemList& l) {
        decoded.push_back(std::move(l));
        return true;
      });
      ASSERT_TRUE(status.isOk()) << it->name << status.message();
    }
    std::vector<const Item*> want, got;
    for (ItemList& l : trace) {
      if (structural(l.head())) continue;
      want.push_back(l.head());
    }
    for (const ItemList& l : decoded)
      if (!structural(l.head())) got.push_back(l.head());
    // Checked before the loop, which uses one index for both lists.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(listDifference(want[i], got[i], o.realSize == 4), "") << "entity " << i;
    size_t endblks = 0;
    for (const ItemList& l : decoded) endblks += l.head()->text == "ENDBLK";
    // The drawing's own record ends without handing out an ENDBLK, and each of the other blocks
    // hands out one, hence one less than the number of records.
    EXPECT_EQ(endblks, static_cast<size_t>(blocks - 1));
    closeDrawing();
  }
};

TEST_F(DrawingCodecTest, EverySampleDrawingRoundTrips) {
  QOR_NEED_SAMPLES();
  std::vector<std::string> all = sampleDrawings(true);
  ASSERT_FALSE(all.empty()) << "no samples at " << samplesDir() << " (set QOR_SAMPLES)";
  for (const std::string& path : all) roundTrip(path, {"default"});
}

TEST_F(DrawingCodecTest, OptionSetsRoundTrip) {
  // The members follow DrawingOptions: "-ex -q4 -khst" means 4-byte reals, 225 slots, 4 fraction
  // bits, and tables and handles removed. Members left out keep their defaults.
  const DrawingOptions sets[] = {
      {"-r8", 8},
      {"-ex -r8", 8, 225},
      {"-kt", 4, 30, -1, true},
      {"-kh", 4, 30, -1, false, true},
      {"-kx", 4, 30, -1, false, false, true},
      {"-kp", 4, 30, -1, false, false, false, false},
      {"-q4", 4, 30, 4},
      {"-ex -q4 -khst", 4, 225, 4, true, true},
      {"-ey", 4, 225, -1, false, false, false, true, 0},
  };
  for (const DrawingOptions& o : sets)
    for (const std::string& path : sampleDrawings(false)) roundTrip(path, o);
}
}  // namespace

namespace {

TEST_F(CodecTest, DefaultItemsAreLeftOut) {
  // An INSERT at scale 1 without attributes keeps head, layer, block name
  // and insertion point, plus a handle off the sequence.
  Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
  DjWriter w;
  encoder.state.out = &w;
  std::vector<ItemList> trace;
  encoder.state.trace = &trace;
  ItemList insert = ItemBuilder("INSERT").text(8, "DOORS").text(5, "1").text(2, "DOOR").point(10, 1, 2, 0).real(41, 1.0)
                        .real(42, 1.0).real(43, 1.0).real(50, 0.0).i16(70, 1).i16(71, 1).real(44, 0.0)
                        .real(45, 0.0).i16(66, 0).point(210, 0, 0, 1).take();
  // Encoding an INSERT registers the block it names, so the record list must be in a known state
  // first.
  freeRecordList();
  addRecordItem(recMember, "PLAN_DWE");
  ASSERT_TRUE(encodeEntity(encoder, std::move(insert)));
  ItemList text = ItemBuilder("TEXT").text(8, "0").text(5, "7").point(10, 0, 0, 0).real(40, 2.5).text(1, "A")
                      .real(50, 0.0).real(41, 1.0).real(51, 0.0).text(7, "STANDARD").i16(71, 0).i16(72, 0)
                      .i16(73, 0).point(11, 0, 0, 0).take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(text)));
  ItemList poly = ItemBuilder("POLYLINE").text(8, "0").i16(66, 1).point(10, 0, 0, 0).i16(70, 0).real(40, 0.5).real(41, 0.5)
                      .take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(poly)));
  ItemList vertex = ItemBuilder("VERTEX").text(8, "0").text(6, "DASHED").point(10, 1, 1, 0).real(40, 0.5).real(41, 0.25)
                        .real(42, 0.0).i16(70, 0).take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(vertex)));
  ItemList seqend = ItemBuilder("SEQEND").text(8, "0").take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(seqend)));
  // A POINT's linetype and a DIMENSION's style are their own: output has no
  // other source for them.
  ItemList point = ItemBuilder("POINT").text(8, "0").text(6, "DASHED").point(10, 1, 1, 0).real(50, 0.0).take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(point)));
  ItemList dim = ItemBuilder("DIMENSION").text(8, "0").text(3, "ARCH").point(10, 1, 1, 0).i16(70, 0).real(52, 0.0)
                     .real(53, 0.5).take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(dim)));
  // The vertex widths compared with are those of the polyline in hand, 0 when
  // it has none.
  ItemList narrow = ItemBuilder("POLYLINE").text(8, "0").i16(66, 1).point(10, 0, 0, 0).take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(narrow)));
  ItemList wide = ItemBuilder("VERTEX").text(8, "0").point(10, 2, 2, 0).real(40, 0.5).real(41, 0.5).take();
  ASSERT_TRUE(encodeEntity(encoder, std::move(wide)));
  // The encoder was declared before the writer and the trace, so it is destroyed after them.
  // Clearing both pointers keeps it from holding addresses of objects that are gone.
  encoder.state.trace = nullptr;
  encoder.state.out = nullptr;
  ASSERT_EQ(trace.size(), 9u);
  auto codes = [](const ItemList& l) {
    std::vector<int> c;
    for (const Item* it = l.head(); it; it = it->next) c.push_back(it->code);
    return c;
  };
  EXPECT_EQ(codes(trace[0]), (std::vector<int>{0, 8, 2, 10}));       // handle 1 follows the sequence
  EXPECT_EQ(codes(trace[1]), (std::vector<int>{0, 8, 5, 10, 40, 1}));  // handle 7 does not
  // The widths stay because the vertices are compared with them. The insertion point at the origin
  // and the zero flags are left out.
  EXPECT_EQ(codes(trace[2]), (std::vector<int>{0, 8, 66, 40, 41}));
  // The start width 0.5 is the polyline's and is dropped, the end width 0.25 is not. The linetype,
  // the zero bulge and the zero flags go as well.
  EXPECT_EQ(codes(trace[3]), (std::vector<int>{0, 8, 10, 41}));  // own end width kept
  EXPECT_EQ(codes(trace[4]), (std::vector<int>{0}));
  EXPECT_EQ(codes(trace[5]), (std::vector<int>{0, 8, 6, 10}));
  // A DIMENSION keeps even its zero items, unlike the POINT before it, whose zero angle is left
  // out.
  EXPECT_EQ(codes(trace[6]), (std::vector<int>{0, 8, 3, 10, 70, 52, 53}));
  // Had the widths of the first polyline still been in force, 0.5 would have been dropped. The
  // second one has none, so both are compared with 0 and kept.
  EXPECT_EQ(codes(trace[8]), (std::vector<int>{0, 8, 10, 40, 41}));
  freeRecordList();
}

TEST_F(CodecTest, UnexpectedEntityInsideAComplexOneFails) {
  Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
  DjWriter w;
  encoder.state.out = &w;
  ConsoleCapture cap;
  // Group 66 opens a complex entity, after which a LINE may not come before the SEQEND.
  ASSERT_TRUE(encodeEntity(encoder, ItemBuilder("POLYLINE").text(8, "0").i16(66, 1).take()));
  EXPECT_FALSE(encodeEntity(encoder, line(0, 0, 1, 1)));
  EXPECT_EQ(cap.out, "\nUnexpected entity.");
  EXPECT_TRUE(takeCodecFailure(encoder.codec.failure).failed());
  encoder.state.out = nullptr;
}

TEST_F(DrawingCodecTest, RemovedTablesTravelAsRecords) {
  QOR_NEED_SAMPLES();
  std::string path = samplesDir() + "/r12/ACEB10.dwg";
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "-gl" : "all layers");
    resetRunSettings();
    runSettings.removeTables = true;
    runSettings.purgeLayers = purge;
    runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
    setParams(Params{});
    libSession.libraryKind = 2;
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(path, accessOptionsOf(runSettings))));
    // A copy, because the drawing's own tables are emptied further down and the originals are
    // needed to compare colours and flags.
    std::vector<KitTableEntry> layers = drawingState.kit.tables[kitLayerTable];
    freeRecordList();
    addRecordItem(recMember, "PLAN_DWE");
    Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
    ASSERT_TRUE(encodeDrawing(encoder, "PLAN").value()) << cap.out;
    // This drawing's layer "0" is locked, a new drawing's is not: it gets a
    // record, purged or not.
    EXPECT_TRUE(findRecordItem(recLayer, "0"));
    int layerRecords = 0;
    for (LibRecordItem* it : libSession.records.items()) layerRecords += it->type == recLayer;
    int live = 0;
    // Deleted entries and entries that link to another one are not expected to get a record.
    for (const KitTableEntry& e : layers) live += !e.deleted && e.link == -1;
    if (purge)
      EXPECT_LE(layerRecords, live);
    else
      EXPECT_EQ(layerRecords, live);
    // The records become table entries of a drawing being written.
    drawingState.kit.tables.clear();
    drawingState.kit.header.tables = {};
    Decoder decoder(testRun().output.state, codec.params);
    ASSERT_TRUE(decodeTableRecords(decoder).isOk()) << cap.out;
    for (LibRecordItem* it : libSession.records.items()) {
      if (it->type != recLayer) continue;
      auto found = std::find_if(drawingState.kit.tables[kitLayerTable].begin(), drawingState.kit.tables[kitLayerTable].end(),
                                [&](const KitTableEntry& e) { return e.name == it->name; });
      ASSERT_NE(found, drawingState.kit.tables[kitLayerTable].end()) << it->name;
      auto orig = std::find_if(layers.begin(), layers.end(), [&](const KitTableEntry& e) { return e.name == it->name; });
      EXPECT_EQ(found->color, orig->color) << it->name;
      EXPECT_EQ(found->flags, orig->flags) << it->name;
    }
    closeDrawing();
  }
}

// Layer "0" and style "STANDARD" need a record only where a new drawing's
// entries of those names would not give them back.
TEST(TableRecordTest, DefaultEntriesDifferingFromANewDrawing) {
  struct LayerCase {
    LayerRecord record;
    bool differs;
  } layers[] = {
      {{"0", 7, 64, "CONTINUOUS"}, false},
      {{"0", 7, 0, "CONTINUOUS"}, false},  // the "referenced" flag does not count
      {{"0", 7, 4, "CONTINUOUS"}, true},   // locked
      {{"0", -7, 0, "CONTINUOUS"}, true},  // off
      {{"0", 1, 0, "CONTINUOUS"}, true},
      {{"0", 7, 0, "DASHED"}, true},
  };
  // The layer rows show that flag 64 alone makes no difference, while lock, colour, linetype and
  // the negative colour of a switched-off layer each do.
  for (const LayerCase& c : layers)
    EXPECT_EQ(differsFromNewDrawing(c.record), c.differs)
        << c.record.color << " " << int(c.record.flags) << " " << c.record.linetype;
  // Each row marked true changes a single field of the first one, so a field left out of the
  // comparison shows up by itself. The 64 in the second row is ignored, as it is for layers.
  struct StyleCase {
    StyleRecord record;
    bool differs;
  } styles[] = {
      {{"STANDARD", 0, 1, 0, 0, 0, "TXT", ""}, false},
      {{"STANDARD", 0, 1, 0, 0, 64, "TXT", ""}, false},
      {{"STANDARD", 0, 1, 0, 0, 0, "txt", ""}, true},  // the name as the drawing spells it
      {{"STANDARD", 2.5, 1, 0, 0, 0, "TXT", ""}, true},
      {{"STANDARD", 0, 0.8, 0, 0, 0, "TXT", ""}, true},
      {{"STANDARD", 0, 1, 0.2, 0, 0, "TXT", ""}, true},
      {{"STANDARD", 0, 1, 0, 2, 0, "TXT", ""}, true},
      {{"STANDARD", 0, 1, 0, 0, 0, "TXT", "BIGFONT"}, true},
  };
  for (const StyleCase& c : styles)
    EXPECT_EQ(differsFromNewDrawing(c.record), c.differs)
        << c.record.fontFile << " " << c.record.height << " " << c.record.widthFactor;
}

TEST_F(DrawingCodecTest, DamagedDrawingRecordsEndTheRunCleanly) {
  QOR_NEED_SAMPLES();
  std::string path = samplesDir() + "/r12/entities-2d.dwg";
  resetRunSettings();
  runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
  setParams(Params{});
  ConsoleCapture cap;
  ASSERT_TRUE(drawingLoaded(loadDrawing(path, accessOptionsOf(runSettings))));
  freeRecordList();
  addRecordItem(recMember, "PLAN_DWE");
  Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
  ASSERT_TRUE(encodeDrawing(encoder, "PLAN").value());
  std::fflush(libSession.tempFile());
  // Encoding leaves the file position at the end of what it wrote, so the position is the size.
  // This has to be read before the rewind.
  long size = std::ftell(libSession.tempFile());
  std::vector<uint8_t> good(static_cast<size_t>(size));
  std::rewind(libSession.tempFile());
  ASSERT_EQ(std::fread(good.data(), 1, good.size(), libSession.tempFile()), good.size());
  std::mt19937 rng(3);
  int ended = 0;
  Decoder decoder(testRun().output.state, codec.params);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data = good;
    if (round % 3 == 0)
      data.resize(std::uniform_int_distribution<size_t>(0, data.size() - 1)(rng));
    else
      data[std::uniform_int_distribution<size_t>(0, data.size() - 1)(rng)] ^= static_cast<uint8_t>(1 << (round % 8));
    std::FILE* f = std::tmpfile();
    std::fwrite(data.data(), 1, data.size(), f);
    std::FILE* const scratch = libSession.tempFile();
    // The session lets go of its file without closing it and borrows the damaged one for this
    // round. Afterwards it gets its own file back before the damaged one is closed, so it never
    // holds a closed file.
    libSession.files.scratch.drop();
    libSession.files.scratch.borrow(f);
    // Decoding adds to the remembered viewports, which would otherwise pile up over the rounds.
    testRun().output.state.viewports.clear();
    // A capture of its own for this round, so that the check for empty output is not upset by
    // messages from loading and encoding.
    ConsoleCapture cap;
    for (LibRecordItem* it : libSession.records.items()) {
      if (it->type != recMember) continue;
      Status status = decodeRecord(decoder, it, [](ItemList&) { return true; });
      if (status.isOk()) continue;
      // The messages are handed back, not printed.
      EXPECT_EQ(status.exitCode(), -1);
      EXPECT_EQ(cap.out, "");
      ++ended;
      // Later records build on the same damaged file, so the round ends with the first failure, as
      // a run would.
      break;
    }
    libSession.files.scratch.own(scratch);
    std::fclose(f);
  }
  // A flipped bit may still give a valid record, so not every round has to fail, but some of them
  // must.
  EXPECT_GT(ended, 0);
  closeDrawing();
}

}  // namespace

namespace {

// A member whose record names a defjam prototype: the prototype's entities
// prime the rings, so the member's records can repeat them.
TEST_F(DrawingCodecTest, DefjamPrototypePrimesTheRings) {
  libSession.libraryKind = kindWhole;
  DjWriter w;
  codec.resetRings();
  uint32_t protoAt = w.position();
  writeBlockHeader(codec, w, BlockHeader{});
  ASSERT_TRUE(writeEntityRecord(codec, w, line(1, 2, 3, 4, "WALLS"), false));
  ASSERT_TRUE(writeEntityRecord(codec, w, ItemBuilder("ENDBLK").take(), false));
  // The member's own stream follows on the rings as the prototype left them.
  uint32_t memberAt = w.position();
  writeBlockHeader(codec, w, BlockHeader{});
  ASSERT_TRUE(writeEntityRecord(codec, w, line(1, 2, 3, 4, "WALLS"), false));
  ASSERT_TRUE(writeEntityRecord(codec, w, ItemBuilder("ENDBLK").take(), false));
  // Flags 0, base point as a repeat of point slot 0, and an empty path make up the header. 255 and
  // 254 then repeat entity slots 0 and 1, the prototype's LINE and ENDBLK. A reader starting with
  // empty rings could make nothing of these bytes.
  EXPECT_EQ(Bytes(w.bytes().begin() + memberAt, w.bytes().end()), (Bytes{0, 1, 0, 255, 254}));
  std::fwrite(w.bytes().data(), 1, w.bytes().size(), libSession.tempFile());
  std::fflush(libSession.tempFile());

  freeRecordList();
  LibRecordItem* member = addRecordItem(recMember, "PLAN_DWE");
  member->dataPosition = memberAt;
  // The prototype is named by its position in the library. The decoder looks for a recMemberAt
  // record whose name is that number, which is why the first attempt below fails.
  member->libraryPosition = 4242;
  std::vector<ItemList> got;
  auto sink = [&](ItemList& l) {
    got.push_back(std::move(l));
    return true;
  };
  Decoder decoder(testRun().output.state, codec.params);
  {
    ConsoleCapture cap;
    Status status = decodeRecord(decoder, member, sink);
    EXPECT_EQ(status.exitCode(), -1);
    EXPECT_EQ(status.message(), "\nCannot locate defjam prototype.");
    EXPECT_EQ(cap.out, "");
  }
  LibRecordItem* proto = addRecordItem(recMemberAt, "4242");
  proto->dataPosition = protoAt;
  ASSERT_TRUE(decodeRecord(decoder, member, sink).isOk());
  // The prototype's LINE only fills the rings and is not handed out, nor is the ENDBLK. The failed
  // attempt before added nothing either.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(listDifference(got[0].head(), line(1, 2, 3, 4, "WALLS").head()), "");
}

}  // namespace

namespace {

std::vector<ItemList> readSection() {
  std::vector<ItemList> out;
  EntityName name, next;
  const EntityName* at = nullptr;
  // A null name asks for the first entity. The name just found is copied out of next, so that the
  // following call reads one object while it writes the other.
  while (nextEntity(at, &next) == resNormal) {
    name = next;
    at = &name;
    out.emplace_back(getEntity(&name, runSettings.xdataApps.head()));
  }
  return out;
}

// Through the DWG writer: the decoded records written as a drawing read back
// as the drawing's own entities.
TEST_F(DrawingCodecTest, DecodedDrawingWritesBackAsTheSameEntities) {
  QOR_NEED_SAMPLES();
  for (const char* rel : {"/r12/ACEB10.dwg", "/r12/entities-3d.dwg", "/r10/entities.dwg",
                          "/r12/single/entity/line/LINE2.DWG", "/r12/single/entity/dim/aligned/DIM1.DWG"}) {
    SCOPED_TRACE(rel);
    resetRunSettings();
    runSettings.realSize = 8;
    runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
    setParams(Params{});
    libSession.libraryKind = kindArchive;
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(samplesDir() + rel, accessOptionsOf(runSettings))));
    std::vector<ItemList> original = readSection();
    std::erase_if(original, [](const ItemList& l) { return l.head()->text == "VIEWPORT"; });
    freeRecordList();
    addRecordItem(recMember, "PLAN_DWE");
    Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
    ASSERT_TRUE(encodeDrawing(encoder, "PLAN").value()) << cap.out;
    // The process number keeps test processes that run at the same time from writing to the same
    // file.
    std::string out = std::filesystem::temp_directory_path() / ("defjam_rt_" + std::to_string(getpid()) + ".dwg");
    drawingState.kit.tables[kitBlockTable].clear();  // as in a prototype drawing: blocks come from the records
    Decoder decoder(testRun().output.state, codec.params);
    DefjamDrawingSource source(decoder);
    ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, source).isOk()) << cap.out;
    // The drawing that was written from must be closed before the result is loaded through the
    // same access layer.
    closeDrawing();
    testRun().output.state.viewports.clear();
    ASSERT_TRUE(drawingLoaded(loadDrawing(out, accessOptionsOf(runSettings)))) << cap.out;
    std::vector<ItemList> back = readSection();
    std::erase_if(back, [](const ItemList& l) { return l.head()->text == "VIEWPORT"; });
    closeDrawing();
    std::filesystem::remove(out);
    ASSERT_EQ(back.size(), original.size());
    int differing = 0;
    for (size_t i = 0; i < original.size(); ++i) {
      // Which block an INSERT names and what a SEQEND carries are the
      // writer's business (its block table order, remembered values).
      for (ItemList* l : {&original[i], &back[i]}) {
        const std::string& t = l->head()->text;
        // Detaches everything behind the head before freeing it, which leaves a valid list of one
        // item.
        if (t == "SEQEND") freeItemList(std::exchange(l->head()->next, nullptr));
        if (Item* n = findItem(l->head(), 2); n && (t == "INSERT" || t == "DIMENSION")) n->text.clear();
      }
      std::string d = listDifference(original[i].head(), back[i].head());
      // Prints the lists of the first five differences only, but goes on counting. The captured
      // messages are cleared after printing, so each report shows new ones only.
      if (!d.empty() && differing++ < 5) {
        ADD_FAILURE() << "entity " << i << ": " << d;
        printItemList(original[i].head());
        printItemList(back[i].head());
        std::fprintf(stderr, "%s\n", cap.out.c_str());
        cap.out.clear();
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace

namespace {

TEST_F(CodecTest, HugeRealsSwitchToEightByteReals) {
  runSettings.realSize = 4;
  Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
  DjWriter w;
  encoder.state.out = &w;
  freeRecordList();
  addRecordItem(recMember, "PLAN_DWE");
  ConsoleCapture cap;
  // The list is searched for huge values before anything is written. The 0.1 comes before the
  // radius, yet it too goes out with 8 bytes.
  ASSERT_TRUE(encodeEntity(encoder, ItemBuilder("CIRCLE").text(8, "0").point(10, 0.1, 0, 0).real(40, 1e31).take()));
  EXPECT_NE(cap.out.find("\nSwitching to 8 byte reals for 1E+31.\n"), std::string::npos) << cap.out;
  // The switch holds for the rest of the run, later drawings included; the
  // run's settings stay as the command line gave them.
  EXPECT_EQ(encoder.codec.realSize, 8);
  EXPECT_EQ(runSettings.realSize, 4);
  encoder.state.out = nullptr;
  // The codec that reads here still has 4-byte reals. It reads the values all the same, because
  // the code of each real record says how long it is.
  std::vector<ItemList> back = decodeAll(w.bytes(), 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(findItem(back[0].head(), 40)->value.real, 1e31);
  EXPECT_EQ(findItem(back[0].head(), 10)->value.point[0], 0.1);  // after the switch: exact
  encoder.reset();
  EXPECT_EQ(encoder.codec.realSize, 8);
  // The real size comes from encoderRun here, not from the settings, which still say 4.
  EXPECT_EQ(Encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports).codec.realSize, 8);
  // A new run starts from the settings again.
  EncoderRun nextRun;
  EXPECT_EQ(Encoder(runSettings, nextRun, codec.params, testRun().output.state.viewports).codec.realSize, 4);
  freeRecordList();
}

TEST_F(CodecTest, HatchBlocksStandInForMissingBlocks) {
  Encoder encoder(runSettings, encoderRun, codec.params, testRun().output.state.viewports);
  drawingState.blocks.clear();
  BlockEntry hatch;
  hatch.name = "HATCH7";
  drawingState.blocks.push_back(hatch);
  struct Case {
    const char* hatchName;
    const char* recordName;
    bool warned;
  };
  // HATCH7 exists in the drawing, so the INSERT is renamed to it and that block is registered.
  // GONE does not, so the INSERT keeps DOOR and a warning is printed.
  for (const Case& c : {Case{"HATCH7", "HATCH7", false}, Case{"GONE", "DOOR", true}}) {
    freeRecordList();
    addRecordItem(recMember, "PLAN_DWE");
    ItemList insert = ItemBuilder("INSERT").text(8, "0").text(2, "DOOR").point(10, 0, 0, 0).text(1001, "QORLIB")
                          .text(1002, "{").i16(1070, 1).text(1000, c.hatchName).text(1002, "}").take();
    ConsoleCapture cap;
    registerReferences(encoder, insert.head(), etInsert);
    EXPECT_TRUE(findRecordItem(recMember, c.recordName)) << c.hatchName;
    // registerReferences changes the block name in the list it is given, so the entity coded
    // afterwards names the same block as the record.
    EXPECT_EQ(findItem(insert.head(), 2)->text, c.recordName);
    EXPECT_EQ(cap.out.find("\nWarning: Qorlib Hatch block GONE is not available.\n") != std::string::npos, c.warned);
  }
  freeRecordList();
  drawingState.blocks.clear();
}

}  // namespace

namespace {

TEST_F(DrawingCodecTest, DxfModeNamesBlocksAndPassesPlainShapeNames) {
  libSession.libraryKind = kindArchive;
  DjWriter w;
  codec.resetRings();
  writeBlockHeader(codec, w, BlockHeader{});
  // The BLOCK is written without a name; its group 2 is supplied by the decoder from the name of
  // the record.
  ASSERT_TRUE(writeEntityRecord(codec, w, ItemBuilder("BLOCK").i16(70, 0).point(10, 0, 0, 0).take(), false));
  ASSERT_TRUE(writeEntityRecord(codec, w, ItemBuilder("SHAPE").text(8, "0").point(10, 1, 1, 0).real(40, 1).text(2, "NOSTAR").take(), false));
  ASSERT_TRUE(writeEntityRecord(codec, w, ItemBuilder("ENDBLK").take(), false));
  std::fwrite(w.bytes().data(), 1, w.bytes().size(), libSession.tempFile());
  std::fflush(libSession.tempFile());
  freeRecordList();
  // The drawing's own member stands first, so SYMBOL is decoded as a block and its BLOCK and
  // ENDBLK are handed out as well.
  addRecordItem(recMember, "PLAN_DWE");
  LibRecordItem* block = addRecordItem(recMember, "SYMBOL");
  block->dataPosition = 0;
  Decoder decoder(testRun().output.state, codec.params, true);
  std::vector<ItemList> got;
  ASSERT_TRUE(decodeRecord(decoder, block, [&](ItemList& l) {
                got.push_back(std::move(l));
                return true;
              }).isOk());
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0].head()->next);
  EXPECT_EQ(got[0].head()->next->code, 2);
  EXPECT_EQ(got[0].head()->next->text, "SYMBOL");
  EXPECT_EQ(findItem(got[1].head(), 2)->text, "NOSTAR");
  EXPECT_EQ(got[2].head()->text, "ENDBLK");
}

}  // namespace

namespace {

TEST_F(DrawingCodecTest, TableRecordsFillEntriesOfTheSameName) {
  DjWriter w;
  writeStyleRecord(w, {"STANDARD", 0, 0.9, 0, 0, 0, "romans", ""});
  // The position after the style record, needed because the decoder finds each table record by its
  // dataPosition in the scratch file.
  uint32_t layerAt = w.position();
  writeLayerRecord(codec, w, {"WALLS", 3, 0, "CONTINUOUS"});
  std::fwrite(w.bytes().data(), 1, w.bytes().size(), libSession.tempFile());
  std::fflush(libSession.tempFile());
  drawingState.kit.tables.clear();
  drawingState.kit.header.tables = {};
  KitTableEntry standard;
  standard.kind = kitStyleTable;
  standard.name = "STANDARD";
  standard.fontFile = "txt";
  drawingState.kit.tables[kitStyleTable].push_back(standard);
  // The header keeps its own count of entries, which has to match the table before decoding
  // starts.
  drawingState.kit.header.tables[kitStyleTable].count = 1;
  freeRecordList();
  addRecordItem(recMember, "PLAN_DWE");
  addRecordItem(recStyle, "STANDARD")->dataPosition = 0;
  addRecordItem(recLayer, "WALLS")->dataPosition = layerAt;
  Decoder decoder(testRun().output.state, codec.params);
  ASSERT_TRUE(decodeTableRecords(decoder).isOk());
  // The existing entry is filled in instead of a second one being added, so both the table and the
  // count in the header stay at one.
  ASSERT_EQ(drawingState.kit.tables[kitStyleTable].size(), 1u);
  EXPECT_EQ(drawingState.kit.tables[kitStyleTable][0].fontFile, "romans");
  EXPECT_EQ(drawingState.kit.tables[kitStyleTable][0].widthFactor, 0.9);
  EXPECT_EQ(drawingState.kit.header.tables[kitStyleTable].count, 1);
  ASSERT_EQ(drawingState.kit.tables[kitLayerTable].size(), 1u);
  EXPECT_EQ(drawingState.kit.tables[kitLayerTable][0].color, 3);
  drawingState.kit.tables.clear();
}

}  // namespace

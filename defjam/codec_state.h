// The state that encoder and decoder keep in step while a block record is
// coded (the Codec): the codec parameters of the library, the rings of
// recent reals, points, point forms, texts, entities and difference patterns
// with the running handle sequence (reset at the start and end of every
// block record), and the failure of the coding. The caller owns a Codec for
// each encoding or decoding and hands it to every record function.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/item.h"
#include "base/status.h"
#include "defjam/codec_params.h"
#include "defjam/ring_index.h"

// The bit pattern every RealRing slot holds after a reset (about -464.0289).
inline constexpr uint64_t kRealSentinelBits = 0xC07D00765FD8ADACull;
inline constexpr uint8_t kNoSlot = 0xFF;
inline constexpr int kNoForm = 31;
inline constexpr int kFormRingSize = 31;
inline constexpr int kMaxPatternCodes = 6;

struct PointEntry {
  uint8_t slot[3] = {kNoSlot, kNoSlot, kNoSlot};  // RealRing slots of x, y, z
};

struct EntitySlot {
  ItemList list;  // empty: the slot is free
  int type = 0;   // entity type number
  int count = 0;  // items, head included
};

struct DiffPattern {
  int16_t codes[kMaxPatternCodes] = {};
  int count = 0;  // 0: the entry is empty
};

struct CodecState {
  std::vector<uint64_t> realRing;  // the reals' bit patterns
  int realPos = 0;
  RealIndex realIndex;
  std::vector<PointEntry> pointRing;
  int pointPos = 0;
  int lastPoint = -1;   // PointRing index of the last point coded, -1 none
  int pointsFilled = 0;  // entries below this one all have an x slot
  PointIndex pointIndex;
  std::array<std::array<uint8_t, 3>, kFormRingSize> formRing{};
  int formPos = 0;
  std::vector<std::string> stringRing;
  std::vector<uint8_t> stringUsed;
  int stringPos = 0;
  std::vector<EntitySlot> entityRing;
  int entityPos = 0;
  std::vector<DiffPattern> patterns;
  int patternPos = 0;
  std::string nextHandle = "1";

  // Sizes the rings after `params` and empties them.
  void reset(const CodecParams& params);

  // RealRing: lookup (slot or -1) and insert (returns the slot filled).
  [[nodiscard]] int findReal(double v) const;
  int insertReal(double v);
  // The value of a slot; false for a slot outside the ring.
  [[nodiscard]] bool realAt(int slot, double& v) const;

  // PointRing: the entry whose slots hold the coordinates now (-1 none);
  // `dims` is 2 or 3.
  [[nodiscard]] int findPoint(const double* p, int dims) const;
  int insertPoint(const PointEntry& e);  // also becomes the last point

  // PointFormRing: first entry equal to the capped codes (third compared for
  // three coordinates only), or -1; insert.
  [[nodiscard]] int findForm(const uint8_t codes[3], int dims) const;
  void insertForm(const uint8_t codes[3]);

  // StringRing.
  [[nodiscard]] int findString(const std::string& s) const;
  void insertString(const std::string& s);

  // EntityRing: takes the list.
  void insertEntity(ItemList list, int type, int count);

  // DiffPatternTable: index or -1; insert (only when the table has entries).
  [[nodiscard]] int findPattern(const int16_t* codes, int count) const;
  void insertPattern(const int16_t* codes, int count);

 private:
  [[nodiscard]] bool restMatches(const PointEntry& e, const uint64_t* bits, int dims) const;
  [[nodiscard]] int scanPoints(const uint64_t* bits, int dims) const;
};

// Exact (bitwise) equality of reals, as every ring lookup compares them.
inline bool sameReal(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Validation state of an entity stream (kept across the entities of a block
// record): an open complex entity, and the marks of the entity last checked.
struct EntityCheck {
  bool complexOpen = false;
  bool paperSpace = false;
  bool hasXdata = false;
};

// What the decoder keeps between entity records of a block record.
struct EntityReadState {
  bool handles = false;  // regenerate dropped handles
  EntityCheck check;
};

// Whether a coding failed since the failure was last taken, and the
// messages held back for the caller (each as printed, in the order they
// arose). While an encoding or a verification runs, codecError prints its
// message at once (a failed drawing is stored without encoding, and the
// message keeps its place among the progress lines); a decoding for output
// holds them (HeldCodecMessages), since only the driver prints a failure
// that ends the run.
struct CodecFailure {
  bool failed = false;
  bool holding = false;
  std::string messages;
};

// One encoding's or decoding's codec state.
struct Codec {
  CodecParams params;  // of the library coded for
  CodecState rings;
  EntityReadState reading;  // the decoder's, between entity records
  CodecFailure failure;
  // The encoder's real size now (4 or 8): with 4, reals that a single holds
  // closely enough travel as singles.
  int realSize = 4;

  void resetRings() { rings.reset(params); }
};

// Holds codec messages back while it lives (restoring the mode before it).
class HeldCodecMessages {
 public:
  explicit HeldCodecMessages(CodecFailure& failure) : failure_(failure), before_(failure.holding) {
    failure_.holding = true;
  }
  ~HeldCodecMessages() { failure_.holding = before_; }
  HeldCodecMessages(const HeldCodecMessages&) = delete;
  HeldCodecMessages& operator=(const HeldCodecMessages&) = delete;

 private:
  CodecFailure& failure_;
  bool before_;
};

// Ok when no coding failed since the last take; otherwise a failure (status
// 255) carrying the held messages. Either way nothing is left to take.
[[nodiscard]] Status takeCodecFailure(CodecFailure& failure);

// Notes a failed coding with its message (printed or held); returns false.
bool codecError(Codec& codec, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The same for a message of any length, as it stands.
bool codecFailureNoted(Codec& codec, const std::string& text);

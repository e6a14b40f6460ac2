// The rings that encoder and decoder keep in step while a block record is
// coded: recent reals, points, point forms, texts, entities and difference
// patterns, and the running handle sequence. Reset at the start and end of
// every block record.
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
};

extern CodecState codecState;

// Sizes the rings after codecParams and empties them.
void resetCodecState();

// Exact (bitwise) equality of reals, as every ring lookup compares them.
inline bool sameReal(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// RealRing: lookup (slot or -1) and insert (returns the slot filled).
int findReal(double v);
int insertReal(double v);
// The value of a slot; false for a slot outside the ring.
bool realAt(int slot, double& v);

// PointRing: the entry whose slots hold the coordinates now (-1 none);
// `dims` is 2 or 3.
int findPoint(const double* p, int dims);
int insertPoint(const PointEntry& e);  // also becomes the last point

// PointFormRing: first entry equal to the capped codes (third compared for
// three coordinates only), or -1; insert.
int findForm(const uint8_t codes[3], int dims);
void insertForm(const uint8_t codes[3]);

// StringRing.
int findString(const std::string& s);
void insertString(const std::string& s);

// EntityRing: takes the list.
void insertEntity(ItemList list, int type, int count);

// DiffPatternTable: index or -1; insert (only when the table has entries).
int findPattern(const int16_t* codes, int count);
void insertPattern(const int16_t* codes, int count);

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
extern CodecFailure codecFailure;

// Holds codec messages back while it lives (restoring the mode before it).
class HeldCodecMessages {
 public:
  HeldCodecMessages() : before_(codecFailure.holding) { codecFailure.holding = true; }
  ~HeldCodecMessages() { codecFailure.holding = before_; }
  HeldCodecMessages(const HeldCodecMessages&) = delete;
  HeldCodecMessages& operator=(const HeldCodecMessages&) = delete;

 private:
  bool before_;
};

// Ok when no coding failed since the last take; otherwise a failure (status
// 255) carrying the held messages. Either way nothing is left to take.
[[nodiscard]] Status takeCodecFailure();

// Notes a failed coding with its message (printed or held); returns false.
bool codecError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for a message of any length, as it stands.
bool codecFailureNoted(const std::string& text);

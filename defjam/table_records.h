// Table records: linetypes (DJ type 4), layers (5) and text styles (6) as
// plain fixed layouts that do not touch the codec state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

inline constexpr int djLinetype = 4;
inline constexpr int djLayer = 5;
inline constexpr int djStyle = 6;
inline constexpr int djBlock = 9;

struct LinetypeRecord {
  std::string name;
  std::vector<double> dashes;  // group 49 in order
};

struct LayerRecord {
  std::string name;
  int16_t color = 7;  // group 62
  uint8_t flags = 0;  // low byte of group 70
  std::string linetype;
};

struct StyleRecord {
  std::string name;
  double height = 0;
  double widthFactor = 1;
  double oblique = 0;
  int16_t generation = 0;  // 71
  int16_t flags = 0;       // 70
  std::string fontFile;    // 3
  std::string bigFontFile; // 4
};

inline constexpr int kMaxTableName = 32;
inline constexpr int kMaxDashes = 15;

void writeLinetypeRecord(DjWriter& w, const LinetypeRecord& lt);
void writeLayerRecord(Codec& codec, DjWriter& w, const LayerRecord& la);
void writeStyleRecord(DjWriter& w, const StyleRecord& st);

// Readers check the stored name against the record's name ("\nError:
// invalid data in temp file." otherwise); false after a reported error.
bool readLinetypeRecord(Codec& codec, DjReader& r, const std::string& name, LinetypeRecord& lt);
bool readLayerRecord(Codec& codec, DjReader& r, const std::string& name, LayerRecord& la);
bool readStyleRecord(Codec& codec, DjReader& r, const std::string& name, StyleRecord& st);

// A drawing stored without its tables is rebuilt on a new drawing, which has
// a layer "0" and a style "STANDARD" of its own. True when the drawing's
// entry of that name holds values that the new drawing's entry lacks, so
// that it needs a record (references to these names never register one).
// The "referenced" flag (64) does not count.
bool differsFromNewDrawing(const LayerRecord& la);
bool differsFromNewDrawing(const StyleRecord& st);

/*
 * Writes and reads linetype, layer and text style records field by field in a fixed order, and
 * tells whether a layer or style differs from a new drawing's own entry. Each reader follows its
 * writer's order, with the name first, so that a record of another name is refused before its
 * values are read. The codec serves for the library version, which picks the layer form, and for
 * reporting errors.
 */
#include "defjam/table_records.h"

#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/text_record.h"
#include "output/new_drawing.h"

namespace {
bool invalidData(Codec& codec) { return codecError(codec, "\nError: invalid data in temp file."); }
bool shortRead(Codec& codec) { return codecError(codec, "\nError reading file."); }

bool readName(Codec& codec, DjReader& r, const std::string& expected, std::string& name) {
  // A short read, a name over kMaxTableName bytes and a wrong name share one message, as
  // readPlainText reports nothing itself.
  if (!readPlainText(r, name, kMaxTableName) || name != expected) return invalidData(codec);
  return true;
}

// Libraries of version 1.x and older keep a layer's colour in one byte and
// no flags byte.
bool shortLayerForm(Codec& codec) { return codec.params.libraryVersion < 20; }

constexpr uint8_t referencedFlag = 64;
}  // namespace

void writeLinetypeRecord(DjWriter& w, const LinetypeRecord& lt) {
  writePlainText(w, lt.name);
  w.i16(static_cast<int>(lt.dashes.size()));
  for (double d : lt.dashes) w.f64(d);
}

void writeLayerRecord(Codec& codec, DjWriter& w, const LayerRecord& la) {
  writePlainText(w, la.name);
  if (shortLayerForm(codec)) {
    w.byte(la.color & 0xFF);
  } else {
    w.i16(la.color);
    w.byte(la.flags);
  }
  writePlainText(w, la.linetype);
}

void writeStyleRecord(DjWriter& w, const StyleRecord& st) {
  writePlainText(w, st.name);
  w.f64(st.height);
  w.f64(st.widthFactor);
  w.f64(st.oblique);
  w.i16(st.generation);
  w.i16(st.flags);
  writePlainText(w, st.fontFile);
  writePlainText(w, st.bigFontFile);
}

bool readLinetypeRecord(Codec& codec, DjReader& r, const std::string& name, LinetypeRecord& lt) {
  if (!readName(codec, r, name, lt.name)) return false;
  int16_t n;
  if (!r.i16(n)) return shortRead(codec);
  // Bounds the dash count before the vector is sized: a stored -1 gives 0 dashes and 40 gives 15.
  int count = n < 0 ? 0 : n > kMaxDashes ? kMaxDashes : n;
  lt.dashes.assign(static_cast<size_t>(count), 0.0);
  for (double& d : lt.dashes)
    if (!r.f64(d)) return shortRead(codec);
  return true;
}

bool readLayerRecord(Codec& codec, DjReader& r, const std::string& name, LayerRecord& la) {
  if (!readName(codec, r, name, la.name)) return false;
  if (shortLayerForm(codec)) {
    int c = r.get();
    if (c < 0) return shortRead(codec);
    la.color = static_cast<int16_t>(c);
    la.flags = 0;
  } else {
    int f;
    // The colour must be read before the flags byte; || keeps that order and skips the second read
    // when the first fails.
    if (!r.i16(la.color) || (f = r.get()) < 0) return shortRead(codec);
    la.flags = static_cast<uint8_t>(f);
  }
  if (!readPlainText(r, la.linetype, kMaxTableName)) return invalidData(codec);
  return true;
}

bool readStyleRecord(Codec& codec, DjReader& r, const std::string& name, StyleRecord& st) {
  if (!readName(codec, r, name, st.name)) return false;
  if (!r.f64(st.height) || !r.f64(st.widthFactor) || !r.f64(st.oblique) || !r.i16(st.generation) ||
      !r.i16(st.flags))
    return shortRead(codec);
  if (!readPlainText(r, st.fontFile) || !readPlainText(r, st.bigFontFile)) return shortRead(codec);
  return true;
}

bool differsFromNewDrawing(const LayerRecord& la) {
  const KitTableEntry d = newDrawingEntry(kitLayerTable);
  // Flags are compared without bit 64: 64 against 0 counts as equal, 65 against 0 as different.
  // The linetype is compared by name with the new drawing's linetype entry.
  return la.name != d.name || la.color != d.color || (la.flags & ~referencedFlag) != (d.flags & ~referencedFlag) ||
         la.linetype != newDrawingEntry(kitLinetypeTable).name;
}

bool differsFromNewDrawing(const StyleRecord& st) {
  const KitTableEntry d = newDrawingEntry(kitStyleTable);
  return st.name != d.name || st.height != d.height || st.widthFactor != d.widthFactor || st.oblique != d.oblique ||
         st.generation != d.generation || (st.flags & ~referencedFlag) != (d.flags & ~referencedFlag) ||
         st.fontFile != d.fontFile || st.bigFontFile != d.bigFontFile;
}

#include "defjam/item_coding.h"

#include "defjam/codec_state.h"
#include "defjam/point_record.h"
#include "defjam/real_record.h"
#include "defjam/text_record.h"

void writeGroupCode(DjWriter& w, int code) {
  if (code >= 1 && code <= 254) {
    w.byte(code);
  } else {
    w.byte(255);
    w.i16(code);
  }
}

bool readGroupCode(Codec& codec, DjReader& r, int& code) {
  DjFieldScope tag(r, DjField::groupCode);
  int b = r.get();
  if (b < 0) return codecError(codec, "\nError reading file.");
  if (b == 255) {
    int16_t v;
    if (!r.i16(v)) return codecError(codec, "\nError reading file.");
    code = v;
  } else {
    code = b;
  }
  return true;
}

bool quantizedPointCode(int code) { return code >= 10 && code <= 18; }

bool writeItemValue(Codec& codec, DjWriter& w, const Item& item, bool quantize) {
  CType type = ctypeOf(item.code);
  if (type == ctFlag) type = ctShort;
  switch (type) {
    case ctShort: {
      int v = item.value.i16;
      if (!oldShortForms(codec) && v >= 0 && v <= 254) {
        w.byte(v);
      } else {
        if (!oldShortForms(codec)) w.byte(255);
        w.i16(v);
      }
      return true;
    }
    case ctLong: w.i32(item.value.i32); return true;
    case ctReal:
    case ctAngle: writeReal(codec, w, item.value.real, false); return true;
    case ctPoint3: writePoint(codec, w, item.value.point, 3, quantize && quantizedPointCode(item.code)); return true;
    case ctPoint2: writePoint(codec, w, item.value.point, 2, quantize && quantizedPointCode(item.code)); return true;
    case ctString:
      if (item.code == 1004) {
        size_t n = item.chunk.size() < 32767 ? item.chunk.size() : 32767;
        w.i16(static_cast<int>(n));
        w.bytes(item.chunk.data(), n);
      } else {
        writeText(codec, w, item.text);
      }
      return true;
    default: return codecError(codec, "Unrecognized ctype: %d", static_cast<int>(type));
  }
}

bool readItemValue(Codec& codec, DjReader& r, int code, Item*& item) {
  item = nullptr;
  CType type = ctypeOf(code);
  if (type == ctFlag) type = ctShort;
  Item* it = newItem(code);
  bool ok = true;
  DjFieldScope tag(r, DjField::other, code);
  switch (type) {
    case ctShort:
      r.field().kind = DjField::shortValue;
      if (oldShortForms(codec)) {
        ok = r.i16(it->value.i16);
      } else {
        int b = r.get();
        ok = b >= 0;
        if (ok && b == 255)
          ok = r.i16(it->value.i16);
        else
          it->value.i16 = static_cast<int16_t>(b);
      }
      if (!ok) codecError(codec, "\nError reading file.");
      break;
    case ctLong:
      r.field().kind = DjField::longValue;
      ok = r.i32(it->value.i32);
      if (!ok) codecError(codec, "\nError reading file.");
      break;
    case ctReal:
    case ctAngle: ok = readReal(codec, r, it->value.real); break;
    case ctPoint3: ok = readPoint(codec, r, it->value.point, 3); break;
    case ctPoint2: ok = readPoint(codec, r, it->value.point, 2); break;
    case ctString:
      if (code == 1004) {
        r.field().kind = DjField::binary;
        int16_t n;
        ok = r.i16(n) && n >= 0;
        if (ok) {
          it->chunk.resize(static_cast<size_t>(n));
          ok = n == 0 || r.bytes(it->chunk.data(), it->chunk.size());
        }
        if (!ok) codecError(codec, "\nError reading file.");
      } else {
        ok = readText(codec, r, it->text);
      }
      break;
    default:
      freeItemList(it);
      codecError(codec, "Unrecognized item: %d", code);
      return true;
  }
  if (!ok) {
    freeItemList(it);
    return false;
  }
  item = it;
  return true;
}

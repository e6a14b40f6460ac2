// The type-specific fields of each entity type: which group codes an entity
// list of the type holds after its common items, in their order, and which
// kit field (KitEntity) each one is. The reader (entityListFromKit) emits the
// fields of a kit entity in this order; the writer (output/entity_output.cpp)
// takes the items of a list into the same fields. What does not fit a plain
// field is a named special, handled on each side by a small function of its
// own.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "dwgkit/kit.h"

// How a field's value is held.
enum class FieldKind : uint8_t {
  point,    // a point, x y z both ways
  pointXY,  // read as x y z, written x y only (z is the elevation)
  flatXY,   // read as x y 0, written x y only
  real,
  angle,    // a real; written, a full turn through a single real becomes 2 pi
  i16,
  i16Low,   // a 16-bit value of which only the low byte is written
  text,
  special,  // see FieldSpecial
};

// The fields a plain member cannot hold.
enum class FieldSpecial : uint8_t {
  none,
  shapeName,        // SHAPE 2: "FONT*NUMBER" or the shape's name (style, shapeNumber)
  styleName,        // 7: the text style (style)
  blockName,        // INSERT, DIMENSION 2: the block (block)
  dimstyleName,     // DIMENSION 3: the dimension style (dimstyle)
  selfName,         // BLOCK -2: the entity's own name (read only)
  followsFlag,      // POLYLINE 66: always 1 (read only)
  elevation,        // POLYLINE 10: (0, 0, elevation), only z kept (pt10[2])
  startWidth,       // VERTEX 40: own width or the polyline's default (r40)
  endWidth,         // VERTEX 41: own width or the polyline's default (r41)
  clonePoint,       // DIMENSION 12: the clone insertion point (pt12, hasClone)
  viewportId,       // VIEWPORT 69 (i69); written, renumbered from 2 on
  viewportStatus,   // VIEWPORT 68 (i68); read, see viewportStatus
};

// When the reader emits a field (the writer takes every field it is given).
enum class FieldWhen : uint8_t {
  always,
  nonZero,         // the value is not 0
  release10,       // the drawing is release 10 or later
  release11,       // release 11 or later
  obliqueShape,    // release 11 or later, and the value is not 0
  xrefBlock,       // BLOCK flag 4 (an external reference, with its path)
  fullInsert,      // an INSERT with attributes, scales or an array
  bulgeOrFace,     // VERTEX flag 2 or 128 (curve-fit tangent, face record)
  faceRecord,      // VERTEX flag 128 without 64 (a polyface face record)
  faceRecordIndex, // as faceRecord, and the value is not 0
  never,           // written only (the reader never emits it)
};

struct EntityField {
  int16_t code = 0;
  FieldKind kind = FieldKind::special;
  FieldWhen when = FieldWhen::always;
  FieldSpecial special = FieldSpecial::none;
  bool readOnly = false;  // the writer ignores the group
  double (KitEntity::*point)[3] = nullptr;
  double KitEntity::*real = nullptr;
  int16_t KitEntity::*i16 = nullptr;
  std::string KitEntity::*text = nullptr;
};

// The fields of an entity type, in list order; `known` is false for a type
// without a layout (a number no entity type has, or the jump).
struct EntityFields {
  bool known = false;
  std::span<const EntityField> fields;
};
EntityFields entityFields(int type);

// The field of `type` that the writer takes group `code` into; null when the
// type has none.
const EntityField* writtenField(int type, int code);

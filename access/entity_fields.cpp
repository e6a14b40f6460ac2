/*
 * Holds one constant row of field descriptions per entity layout, each pairing a group code with a
 * pointer to the KitEntity member that stores it. The small constexpr builders fill in the
 * descriptions, so a row reads as the list it produces. entityFields picks the row for a type, and
 * the order in the row is the order in which the reader emits the groups. writtenField searches
 * the same row from the writer's side, so changing a row changes both directions.
 */
#include "access/entity_fields.h"

#include <iterator>

namespace {

using E = KitEntity;
using K = FieldKind;
using W = FieldWhen;
using S = FieldSpecial;

// Takes no condition, so every point built here is emitted whenever its entity is read. The kind
// is given where the written form differs from the one read.
constexpr EntityField pt(int code, double (E::*m)[3], K kind = K::point) {
  EntityField f{static_cast<int16_t>(code), kind};
  f.point = m;
  return f;
}
constexpr EntityField real(int code, double E::*m, W when = W::always) {
  EntityField f{static_cast<int16_t>(code), K::real, when};
  f.real = m;
  return f;
}
// Uses the same member pointer as real and is read the same way; the separate kind matters when
// the value is written.
constexpr EntityField angle(int code, double E::*m, W when = W::always) {
  EntityField f{static_cast<int16_t>(code), K::angle, when};
  f.real = m;
  return f;
}
// Condition comes before kind in the arguments, so a field with a kind of its own must name its
// condition too, as low does.
constexpr EntityField i16(int code, int16_t E::*m, W when = W::always, K kind = K::i16) {
  EntityField f{static_cast<int16_t>(code), kind, when};
  f.i16 = m;
  return f;
}
constexpr EntityField low(int code, int16_t E::*m, W when = W::always) { return i16(code, m, when, K::i16Low); }
constexpr EntityField text(int code, std::string E::*m, W when = W::always) {
  EntityField f{static_cast<int16_t>(code), K::text, when};
  f.text = m;
  return f;
}
// Leaves all member pointers null. The conditions nonZero, obliqueShape and faceRecordIndex read
// through such a pointer, so they must not be given to a special.
constexpr EntityField special(int code, S s, W when = W::always) {
  return EntityField{static_cast<int16_t>(code), K::special, when, s};
}
// Works on a copy of the description, so it can wrap any builder: the reader still emits the
// group, while writtenField passes it over.
constexpr EntityField readOnly(EntityField f) {
  f.readOnly = true;
  return f;
}

// The table: one row per entity type, its fields in list order.
const EntityField kLine[] = {pt(10, &E::pt10), pt(11, &E::pt11)};
// The X-axis angle a point is shown with (non-zero PDMODE).
const EntityField kPoint[] = {pt(10, &E::pt10), angle(50, &E::a50, W::nonZero)};
const EntityField kCircle[] = {pt(10, &E::pt10), real(40, &E::r40)};
const EntityField kArc[] = {pt(10, &E::pt10), real(40, &E::r40), angle(50, &E::a50), angle(51, &E::a51)};
// Release 11 on stores an oblique angle.
const EntityField kShape[] = {pt(10, &E::pt10),    real(40, &E::r40), special(2, S::shapeName),
                              angle(50, &E::a50),  real(41, &E::r41), angle(51, &E::a51, W::obliqueShape)};
// The alignment point (11) lies in the text's plane: its Z is the elevation.
const EntityField kText[] = {pt(10, &E::pt10),   real(40, &E::r40),  text(1, &E::text1),       angle(50, &E::a50),
                             real(41, &E::r41),  angle(51, &E::a51), special(7, S::styleName), low(71, &E::i71),
                             low(72, &E::i72),   low(73, &E::i73),   pt(11, &E::pt11, K::pointXY)};
// Group 73 is taken when writing but not emitted when reading, unlike in the ATTRIB row below,
// which emits it after group 70.
const EntityField kAttdef[] = {pt(10, &E::pt10),   real(40, &E::r40),  text(1, &E::text1),  text(3, &E::text3),
                               text(2, &E::text2), i16(70, &E::i70),   angle(50, &E::a50),  real(41, &E::r41),
                               angle(51, &E::a51), special(7, S::styleName), low(71, &E::i71), low(72, &E::i72),
                               low(74, &E::i74),   pt(11, &E::pt11, K::pointXY), i16(73, &E::i73, W::never)};
const EntityField kAttrib[] = {pt(10, &E::pt10),  real(40, &E::r40),  text(1, &E::text1), text(2, &E::text2),
                               i16(70, &E::i70),  i16(73, &E::i73),   angle(50, &E::a50), real(41, &E::r41),
                               angle(51, &E::a51), special(7, S::styleName), low(71, &E::i71), low(72, &E::i72),
                               low(74, &E::i74),  pt(11, &E::pt11, K::pointXY)};
const EntityField kTrace[] = {pt(10, &E::pt10), pt(11, &E::pt11), pt(12, &E::pt12), pt(13, &E::pt13)};
const EntityField kFace3d[] = {pt(10, &E::pt10), pt(11, &E::pt11), pt(12, &E::pt12), pt(13, &E::pt13),
                               i16(70, &E::i70)};
// The flags come from the block table; the name (2) is the block table's.
const EntityField kBlock[] = {readOnly(i16(70, &E::i70)), pt(10, &E::pt10), text(1, &E::text1, W::xrefBlock),
                              readOnly(special(-2, S::selfName)), text(2, &E::text3, W::never)};
// The groups marked fullInsert appear together or not at all. With scales of 1, a 1 by 1 array and
// no attributes, the list has just the name, the point and the angle; a single scale of 2 brings
// in all the others. The spacings 44 and 45 do not trigger this by themselves.
const EntityField kInsert[] = {low(66, &E::i66, W::fullInsert), special(2, S::blockName), pt(10, &E::pt10),
                               real(41, &E::r41, W::fullInsert), real(42, &E::r42, W::fullInsert),
                               real(43, &E::r43, W::fullInsert), angle(50, &E::a50),
                               i16(70, &E::i70, W::fullInsert),  i16(71, &E::i71, W::fullInsert),
                               real(44, &E::r44, W::fullInsert), real(45, &E::r45, W::fullInsert)};
// Groups 40 and 41 are the widths that typeBody remembers for the vertices that follow.
const EntityField kPolyline[] = {readOnly(special(66, S::followsFlag)), special(10, S::elevation), i16(70, &E::i70),
                                 real(40, &E::r40), real(41, &E::r41), i16(71, &E::i71), i16(72, &E::i72),
                                 i16(73, &E::i73), i16(74, &E::i74), i16(75, &E::i75)};
// What follows group 70 depends on its bits. A value of 128 gives 50, 71, 72 and 73, and 74 if it
// is not 0; 192 has bit 64 as well and gives only 50, as does 2; 0 gives none of them.
const EntityField kVertex[] = {pt(10, &E::pt10),
                               special(40, S::startWidth),
                               special(41, S::endWidth),
                               real(42, &E::r42),
                               i16(70, &E::i70),
                               angle(50, &E::a50, W::bulgeOrFace),
                               i16(71, &E::i71, W::faceRecord),
                               i16(72, &E::i72, W::faceRecord),
                               i16(73, &E::i73, W::faceRecord),
                               i16(74, &E::i74, W::faceRecordIndex)};
// A release 10 drawing lists angle 51 but not the style name 3 or the angles 52 and 53, which need
// release 11.
const EntityField kDimension[] = {special(2, S::blockName),  special(3, S::dimstyleName, W::release11),
                                  pt(10, &E::pt10),          pt(11, &E::pt11, K::flatXY),
                                  special(12, S::clonePoint), low(70, &E::i70),
                                  text(1, &E::text1),        pt(13, &E::pt13),
                                  pt(14, &E::pt14),          pt(15, &E::pt15),
                                  pt(16, &E::pt16),          real(40, &E::r40),
                                  angle(50, &E::a50),        angle(51, &E::a51, W::release10),
                                  angle(52, &E::a52, W::release11), angle(53, &E::a53, W::release11)};
const EntityField kViewport[] = {pt(10, &E::pt10), real(40, &E::r40), real(41, &E::r41),
                                 special(69, S::viewportId), special(68, S::viewportStatus)};

// The length comes from the array type, so a row can grow without a count to update. The span
// stays valid because the rows live as long as the program.
template <size_t N>
constexpr EntityFields fields(const EntityField (&row)[N]) {
  return EntityFields{true, std::span<const EntityField>(row, N)};
}

}  // namespace

EntityFields entityFields(int type) {
  switch (type) {
    // LINE and its 3D form share one row, as TRACE and SOLID do below; a change to such a row
    // affects both types.
    case etLine: case et3dLine: return fields(kLine);
    case etPoint: return fields(kPoint);
    case etCircle: return fields(kCircle);
    case etArc: return fields(kArc);
    case etShape: return fields(kShape);
    case etText: return fields(kText);
    case etAttdef: return fields(kAttdef);
    case etAttrib: return fields(kAttrib);
    case etTrace: case etSolid: return fields(kTrace);
    case et3dFace: return fields(kFace3d);
    case etBlock: return fields(kBlock);
    // Known but without fields: the list then has its common items only. Were known false,
    // entityListFromKit would fail on the type as unrecognized.
    case etEndblk: case etSeqend: return EntityFields{true, {}};
    case etInsert: return fields(kInsert);
    case etPolyline: return fields(kPolyline);
    case etVertex: return fields(kVertex);
    case etDimension: return fields(kDimension);
    case etViewport: return fields(kViewport);
    default: return EntityFields{};
  }
}

// The pointer leads into the constant rows, so callers may keep it. For a BLOCK, code 70 gives
// null because it is read only, while code 2 gives the text3 field that the reader does not emit.
const EntityField* writtenField(int type, int code) {
  for (const EntityField& f : entityFields(type).fields)
    if (f.code == code && !f.readOnly) return &f;
  return nullptr;
}

/*
 * Answers requests for drawing variables by name. A name is first turned into an index of one
 * fixed table, and the same index addresses the arrays of captured values. getVar then takes the
 * value from fixed answers, from the first live viewport entry or from the kit's header fields,
 * tried in that order, and storedShort reads a captured value back as a 16-bit number. The source
 * is the shared drawingState, so an answer holds for the drawing in hand at the time of the call.
 */
#include "access/sysvar_table.h"

#include <cstring>
#include <span>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "dwgkit/dwg_layout.h"
#include "library/lib_session.h"

// Units of the second word of a stored date: the file keeps milliseconds of
// the day.
constexpr double kitDateFractionUnits = 86400000.0;

// The order and value kinds here are also the layout of the stored stream: writeSysVarValues
// writes bare values in table order, without names. Inserting, moving or retyping an entry
// therefore makes streams already stored read back wrongly. ctFlag takes one byte there and
// ctShort two. The entry count must match sysVarCount, because a missing entry would leave a null
// name for sysVarIndex to compare.
const std::array<SysVar, sysVarCount> sysVarTable = {{
    {"ACADVER", ctString, 0},
    {"INSBASE", ctPoint3, 0},
    {"EXTMIN", ctPoint3, 0},
    {"EXTMAX", ctPoint3, 0},
    {"LIMMIN", ctPoint2, 0},
    {"LIMMAX", ctPoint2, 0},
    {"ORTHOMODE", ctFlag, 0},
    {"REGENMODE", ctFlag, 0},
    {"FILLMODE", ctFlag, 0},
    {"QTEXTMODE", ctFlag, 0},
    {"MIRRTEXT", ctFlag, 0},
    {"DRAGMODE", ctFlag, 0},
    {"LTSCALE", ctReal, 0},
    {"OSMODE", ctFlag, 0},
    {"ATTMODE", ctFlag, 0},
    {"TEXTSIZE", ctReal, 0},
    {"TRACEWID", ctReal, 0},
    {"TEXTSTYLE", ctString, 0},
    {"CLAYER", ctString, 0},
    {"CELTYPE", ctString, 0},
    {"CECOLOR", ctString, 0},
    {"DIMSCALE", ctReal, 0},
    {"DIMASZ", ctReal, 0},
    {"DIMEXO", ctReal, 0},
    {"DIMDLI", ctReal, 0},
    {"DIMRND", ctReal, 0},
    {"DIMDLE", ctReal, 0},
    {"DIMEXE", ctReal, 0},
    {"DIMTP", ctReal, 0},
    {"DIMTM", ctReal, 0},
    {"DIMTXT", ctReal, 0},
    {"DIMCEN", ctReal, 0},
    {"DIMTSZ", ctReal, 0},
    {"DIMTOL", ctFlag, 0},
    {"DIMLIM", ctFlag, 0},
    {"DIMTIH", ctFlag, 0},
    {"DIMTOH", ctFlag, 0},
    {"DIMSE1", ctFlag, 0},
    {"DIMSE2", ctFlag, 0},
    {"DIMTAD", ctFlag, 0},
    {"DIMZIN", ctFlag, 0},
    {"DIMBLK", ctString, 0},
    {"DIMASO", ctFlag, 0},
    {"DIMSHO", ctFlag, 0},
    {"DIMPOST", ctString, 0},
    {"DIMAPOST", ctString, 0},
    {"DIMALT", ctFlag, 0},
    {"DIMALTD", ctFlag, 0},
    {"DIMALTF", ctReal, 0},
    {"DIMLFAC", ctReal, 0},
    {"DIMTOFL", ctFlag, 0},
    {"DIMTVP", ctReal, 0},
    {"DIMTIX", ctFlag, 0},
    {"DIMSOXD", ctFlag, 0},
    {"DIMSAH", ctFlag, 0},
    {"DIMBLK1", ctString, 0},
    {"DIMBLK2", ctString, 0},
    {"DIMSTYLE", ctString, svFrom11},
    {"DIMCLRD", ctShort, svFrom11},
    {"DIMCLRE", ctShort, svFrom11},
    {"DIMCLRT", ctShort, svFrom11},
    {"DIMTFAC", ctReal, svFrom11},
    {"DIMGAP", ctReal, svFrom11},
    {"LUNITS", ctFlag, 0},
    {"LUPREC", ctFlag, 0},
    {"SKETCHINC", ctReal, 0},
    {"FILLETRAD", ctReal, 0},
    {"AUNITS", ctFlag, 0},
    {"AUPREC", ctFlag, 0},
    {"MENUNAME", ctString, 0},
    {"ELEVATION", ctReal, 0},
    {"PELEVATION", ctReal, svFrom11},
    {"THICKNESS", ctReal, 0},
    {"LIMCHECK", ctFlag, 0},
    {"BLIPMODE", ctFlag, 0},
    {"CHAMFERA", ctReal, 0},
    {"CHAMFERB", ctReal, 0},
    {"SKPOLY", ctFlag, 0},
    {"TDCREATE", ctReal, 0},
    {"TDUPDATE", ctReal, 0},
    {"TDINDWG", ctReal, 0},
    {"TDUSRTIMER", ctReal, 0},
    {"USRTIMER", ctFlag, 0},
    {"ANGBASE", ctReal, 0},
    {"ANGDIR", ctFlag, 0},
    {"PDMODE", ctFlag, 0},
    {"PDSIZE", ctReal, 0},
    {"PLINEWID", ctReal, svNoDxf},
    {"COORDS", ctFlag, 0},
    {"SPLFRAME", ctFlag, 0},
    {"SPLINETYPE", ctFlag, 0},
    {"SPLINESEGS", ctFlag, 0},
    {"ATTDIA", ctFlag, 0},
    {"ATTREQ", ctFlag, 0},
    {"HANDLES", ctFlag, svFrom10},
    {"HANDSEED", ctString, svFrom10},
    {"SURFTAB1", ctShort, 0},
    {"SURFTAB2", ctShort, 0},
    {"SURFTYPE", ctFlag, 0},
    {"SURFU", ctFlag, 0},
    {"SURFV", ctFlag, 0},
    {"UCSNAME", ctString, svFrom10},
    {"UCSORG", ctPoint3, svFrom10},
    {"UCSXDIR", ctPoint3, svFrom10},
    {"UCSYDIR", ctPoint3, svFrom10},
    {"PUCSNAME", ctString, svFrom11},
    {"PUCSORG", ctPoint3, svFrom11},
    {"PUCSXDIR", ctPoint3, svFrom11},
    {"PUCSYDIR", ctPoint3, svFrom11},
    {"USERI1", ctShort, svFrom10},
    {"USERI2", ctShort, svFrom10},
    {"USERI3", ctShort, svFrom10},
    {"USERI4", ctShort, svFrom10},
    {"USERI5", ctShort, svFrom10},
    {"USERR1", ctReal, svFrom10},
    {"USERR2", ctReal, svFrom10},
    {"USERR3", ctReal, svFrom10},
    {"USERR4", ctReal, svFrom10},
    {"USERR5", ctReal, svFrom10},
    {"WORLDVIEW", ctFlag, svFrom10},
    {"SHADEDGE", ctFlag, svFrom11},
    {"SHADEDIF", ctFlag, svFrom11},
    {"TILEMODE", ctFlag, svFrom11},
    {"MAXACTVP", ctFlag, svFrom11},
    {"PINSBASE", ctPoint3, svFrom11},
    {"PLIMCHECK", ctFlag, svFrom11},
    {"PEXTMIN", ctPoint3, svFrom11},
    {"PEXTMAX", ctPoint3, svFrom11},
    {"PLIMMIN", ctPoint2, svFrom11},
    {"PLIMMAX", ctPoint2, svFrom11},
    {"UNITMODE", ctFlag, svFrom11},
    {"VISRETAIN", ctFlag, svFrom11},
    {"PLINEGEN", ctFlag, svNoDxf},
    {"CVPORT", ctFlag, svNoDxfHeader},
    {"PSLTSCALE", ctFlag, svNoDxf},
    {"BACKZ", ctReal, svView | svFrom10},
    {"FRONTZ", ctReal, svView | svFrom10},
    {"GRIDMODE", ctFlag, svView},
    {"GRIDUNIT", ctPoint2, svView},
    {"LENSLENGTH", ctReal, svView | svFrom10},
    {"SNAPANG", ctReal, svView},
    {"SNAPBASE", ctPoint2, svView},
    {"SNAPISOPAIR", ctFlag, svView},
    {"SNAPMODE", ctFlag, svView},
    {"SNAPSTYL", ctFlag, svView | svFrom10},
    {"SNAPUNIT", ctPoint2, svView},
    {"TARGET", ctPoint3, svView | svFrom10},
    {"UCSFOLLOW", ctFlag, svView | svFrom10},
    {"UCSICON", ctFlag, svView | svFrom10},
    {"VIEWCTR", ctPoint3, svView},
    {"VIEWDIR", ctPoint3, svView | svFrom10},
    {"VIEWMODE", ctFlag, svView | svFrom10},
    {"VIEWSIZE", ctReal, svView},
    {"VIEWTWIST", ctReal, svView | svFrom10},
}};

// Exact, case-sensitive search from the start of the table; -1 means unknown, so callers test the
// sign before using the result as an index.
int sysVarIndex(const std::string& name) {
  for (int i = 0; i < sysVarCount; ++i) {
    if (name == sysVarTable[i].name) return i;
  }
  return -1;
}

// Tells getVar which variables to answer with a fixed rule instead of looking for a field. The
// index is not checked, so it must come from a successful sysVarIndex.
bool sysVarHasNoPlace(int index) {
  static const char* const kNoPlace[] = {"ACADVER", "PLINEGEN", "PSLTSCALE", "UCSFOLLOW",
                                         "VIEWMODE"};
  for (const char* n : kNoPlace) {
    if (std::strcmp(sysVarTable[index].name, n) == 0) return true;
  }
  return false;
}

// An unknown name gives 0, which a caller cannot tell from a stored zero.
int16_t storedShort(const SysVarValues& values, const std::string& name) {
  int i = sysVarIndex(name);
  if (i < 0) return 0;
  const ItemValue& stored = values[static_cast<size_t>(i)].value;
  switch (sysVarTable[i].ctype) {
    case ctReal: {
      double r = stored.real;  // clamped: an out-of-range cast is undefined
      // The negated test also lets NaN in, since NaN fails every comparison; r != r then picks it
      // out and gives 0, while -40000.0 gives -32768.
      if (!(r > -32768.0)) return r != r ? 0 : -32768;
      if (r > 32767.0) return 32767;
      // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int16_t>(r);
    }
    case ctLong:
      return static_cast<int16_t>(stored.i32);
    default:
      return stored.i16;
  }
}

// ---- values from the drawing in hand

namespace {

bool isName(const SysVar& v, const char* n) { return std::strcmp(v.name, n) == 0; }

// With n of 2 the third component is never read, so p may point at just two doubles; z then
// becomes 0.0.
void setPoint(Item* out, const double* p, int n) {
  out->value.point[0] = p[0];
  out->value.point[1] = p[1];
  out->value.point[2] = n > 2 ? p[2] : 0.0;
}

// The value of a view variable from a viewport entry; false when the entry
// has no field for it.
bool viewportValue(const SysVar& v, const KitTableEntry& e, Item* out) {
  // The getter returns an untyped pointer, and kind alone decides how it is read back. The two
  // must agree with the entry's field: kind 0 reads an int16_t, kind 1 one double, kinds 2 and 3
  // two or three doubles.
  struct Field {
    const char* name;
    int kind;  // 0 short, 1 real, 2 point2, 3 point3
    const void* (*get)(const KitTableEntry&);
  };
  // VIEWCTR, UCSFOLLOW and VIEWMODE carry svView but have no row here; getVar keeps them away from
  // this lookup. Another view variable without a row would fail whenever the viewport table is
  // loaded.
  static const Field kFields[] = {
      {"GRIDMODE", 0, [](const KitTableEntry& x) -> const void* { return &x.vpGridMode; }},
      {"GRIDUNIT", 2, [](const KitTableEntry& x) -> const void* { return x.vpGridUnit; }},
      {"SNAPANG", 1, [](const KitTableEntry& x) -> const void* { return &x.vpSnapAngle; }},
      {"SNAPBASE", 2, [](const KitTableEntry& x) -> const void* { return x.vpSnapBase; }},
      {"SNAPISOPAIR", 0, [](const KitTableEntry& x) -> const void* { return &x.vpSnapIsoPair; }},
      {"SNAPMODE", 0, [](const KitTableEntry& x) -> const void* { return &x.vpSnapMode; }},
      {"SNAPSTYL", 0, [](const KitTableEntry& x) -> const void* { return &x.vpSnapStyle; }},
      {"SNAPUNIT", 2, [](const KitTableEntry& x) -> const void* { return x.vpSnapUnit; }},
      {"VIEWSIZE", 1, [](const KitTableEntry& x) -> const void* { return &x.vpViewSize; }},
      {"UCSICON", 0, [](const KitTableEntry& x) -> const void* { return &x.vpUcsIcon; }},
      {"BACKZ", 1, [](const KitTableEntry& x) -> const void* { return &x.backZ; }},
      {"FRONTZ", 1, [](const KitTableEntry& x) -> const void* { return &x.frontZ; }},
      {"LENSLENGTH", 1, [](const KitTableEntry& x) -> const void* { return &x.lensLength; }},
      {"TARGET", 3, [](const KitTableEntry& x) -> const void* { return x.target; }},
      {"VIEWDIR", 3, [](const KitTableEntry& x) -> const void* { return x.viewDir; }},
      {"VIEWTWIST", 1, [](const KitTableEntry& x) -> const void* { return &x.twist; }},
  };
  for (const Field& f : kFields) {
    if (!isName(v, f.name)) continue;
    const void* p = f.get(e);
    switch (f.kind) {
      case 0:
        // Reported as ctShort although the variable table calls these ctFlag; captureSysVars
        // accepts that pairing.
        out->code = ctShort;
        out->value.i16 = *static_cast<const int16_t*>(p);
        break;
      case 1:
        out->code = ctReal;
        out->value.real = *static_cast<const double*>(p);
        break;
      case 2:
        out->code = ctPoint2;
        setPoint(out, static_cast<const double*>(p), 2);
        break;
      default:
        out->code = ctPoint3;
        setPoint(out, static_cast<const double*>(p), 3);
        break;
    }
    return true;
  }
  return false;
}

// Stops at the first zero byte or at size, whichever comes first, so a field filled to its last
// byte without a terminator is not read past its end.
std::string boundedText(const void* p, size_t size) {
  const char* s = static_cast<const char*>(p);
  size_t n = 0;
  while (n < size && s[n]) ++n;
  return std::string(s, n);
}

// Turns a header's table index into the entry's name. The kind must be one of the four that
// textValue passes, because the last case takes whatever is left as the UCS table.
std::string tableName(int kind, int index) {
  if (!drawingState.loaded[kind]) {
    // No drawing was read (a new drawing made from defaults and stored
    // records, being written): its tables are the kit's.
    const auto& t = drawingState.kit.tables[kind];
    // An index outside the table gives an empty name; with three entries, -1 and 3 both do.
    if (index < 0 || static_cast<size_t>(index) >= t.size()) return {};
    return t[index].name;
  }
  switch (kind) {
    case kitLayerTable:
      return layerName(index);
    case kitStyleTable:
      return styleName(index);
    case kitDimstyleTable:
      return dimstyleName(index);
    default:
      return ucsName(index);
  }
}

// Builds the text of a string variable, translating the numbers the header keeps for colours,
// linetypes and table entries. It reports success on every path: a place that is not text, for a
// name without a rule here, gives an empty text.
int textValue(const SysVar& v, const KitVarPlace& place, const KitHeaderVars& h, Item* out) {
  out->code = ctString;
  const void* f = kitVarField(h, place);
  int kv = drawingState.kit.header.kitVersion;
  if (isName(v, "CECOLOR")) {
    int c = h.cecolor;
    // 256 becomes BYLAYER, a positive number such as 7 becomes "7", and zero or a negative number
    // becomes BYBLOCK.
    out->text = c == 256 ? "BYLAYER" : c > 0 ? std::to_string(c) : "BYBLOCK";
  } else if (isName(v, "CELTYPE")) {
    int lt = h.celtype;
    // The two special linetype numbers depend on the kit version, so they are compared before the
    // number is used as a table index.
    out->text = lt == kitLinetypeByLayer(kv)   ? "BYLAYER"
                : lt == kitLinetypeByBlock(kv) ? "BYBLOCK"
                                               : ltypeName(lt);
  } else if (isName(v, "CLAYER")) {
    out->text = tableName(kitLayerTable, h.clayer);
  } else if (isName(v, "TEXTSTYLE")) {
    out->text = tableName(kitStyleTable, h.textstyle);
  } else if (isName(v, "DIMSTYLE")) {
    out->text = tableName(kitDimstyleTable, h.dimstyle);
  } else if (isName(v, "PUCSNAME")) {
    out->text = tableName(kitUcsTable, h.pucsname);
  } else if (isName(v, "UCSNAME")) {
    out->text = tableName(kitUcsTable, h.ucsname);
  } else if (isName(v, "HANDSEED")) {
    // With handles off the seed bytes are ignored and the text is empty. Otherwise bytes ending in
    // 01 A3, with zeros before them, give "1A3".
    out->text = h.handles ? handleText(std::span<const uint8_t, 8>(h.handseed, 8)) : "";
  } else if (place.kind == kvText) {
    out->text = boundedText(f, kitVarTextCapacity(place));
  } else {
    out->text.clear();
  }
  return resNormal;
}

}  // namespace

// Fills *out with the variable's value and its kind. An unknown name leaves *out untouched; a
// later failure leaves it with cleared text and value but its old code, so check the result before
// using the code.
int getVar(const std::string& name, Item* out) {
  int i = sysVarIndex(name);
  if (i < 0) return resError;
  const SysVar& v = sysVarTable[i];
  out->text.clear();
  out->value = ItemValue{};
  // Has to come before the viewport branch: UCSFOLLOW and VIEWMODE are view variables without a
  // viewport row and would end there as errors.
  if (sysVarHasNoPlace(i)) {
    if (isName(v, "ACADVER")) {
      out->code = ctString;
      out->text = std::to_string(drawingState.versionCode);
    } else {
      out->code = ctShort;
      // PSLTSCALE reads as 1; PLINEGEN, UCSFOLLOW and VIEWMODE read as 0.
      out->value.i16 = isName(v, "PSLTSCALE") ? 1 : 0;
    }
    return resNormal;
  }
  // View variables come from the viewport table when it was loaded. VIEWCTR is left to the header
  // path, as are all of them when the table is not loaded or holds only deleted entries.
  if ((v.flags & svView) && !isName(v, "VIEWCTR") && drawingState.loaded[kitVportTable]) {
    for (const KitTableEntry& e : drawingState.tables[kitVportTable]) {
      // The first entry not marked deleted settles the answer, even when it is a failure; later
      // entries are not tried.
      if (!e.deleted) return viewportValue(v, e, out) ? resNormal : resError;
    }
  }
  const KitVarPlace* place = kitVarPlace(v.name);
  if (!place) return resError;
  const KitHeaderVars& h = drawingState.kit.header.vars;
  const void* f = kitVarField(h, *place);
  // Decided by the variable's own kind, before the switch on the place: CLAYER, for example, is an
  // index in the header and must come out as a name.
  if (v.ctype == ctString) return textValue(v, *place, h, out);
  switch (place->kind) {
    case kvReal:
      out->code = ctReal;
      std::memcpy(&out->value.real, f, sizeof(double));
      break;
    case kvDate: {
      int32_t w[2];
      std::memcpy(w, f, sizeof w);
      out->code = ctReal;
      // The first word is the whole part and the second becomes the fraction: words 2 and 43200000
      // give 2.5.
      out->value.real = w[0] + w[1] / kitDateFractionUnits;
      break;
    }
    case kvShort:
      out->code = ctShort;
      std::memcpy(&out->value.i16, f, sizeof(int16_t));
      break;
    case kvByte:
      out->code = ctShort;
      // Read as unsigned, so a stored byte of 200 gives 200 and not -56.
      out->value.i16 = *static_cast<const uint8_t*>(f);
      break;
    case kvPoint2:
    case kvPoint3: {
      // Zeroed first because a two-component place fills only x and y, and setPoint below reads
      // all three.
      double p[3] = {0, 0, 0};
      std::memcpy(p, f, place->kind == kvPoint2 ? 2 * sizeof(double) : 3 * sizeof(double));
      // The kind follows the variable table, not the place, so that captureSysVars finds the code
      // it expects even if the header keeps a different number of components.
      out->code = v.ctype == ctPoint2 ? ctPoint2 : ctPoint3;
      setPoint(out, p, 3);
      break;
    }
    default:
      return resError;
  }
  // When adding to a library with handle removal on, HANDLES is reported as off; only the answer
  // changes, and the header keeps its own value.
  if (isName(v, "HANDLES") && drawingState.options.removeHandles && libSession.mode == kModeAdding) {
    out->value.i16 = 0;
  }
  return resNormal;
}

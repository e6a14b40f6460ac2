// New-drawing header variables and default tables, and the write side of the
// system variables (setHeaderVariable).
//
// Dates: the kit keeps each date variable as it is stored in the file, a
// whole number of days and the milliseconds within the day.
#include "output/new_drawing.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "access/drawing_tables.h"
#include "access/sysvar_table.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/kit.h"
#include "output/entity_output.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace {

void set2(double* p, double x, double y) {
  p[0] = x;
  p[1] = y;
}
void set3(double* p, double x, double y, double z) {
  p[0] = x;
  p[1] = y;
  p[2] = z;
}

// A Julian date as days and milliseconds of the day.
void putDate(int32_t* field, double julian) {
  // Floor rather than a plain cast keeps the remaining fraction from 0 up to 1.
  double days = std::floor(julian);
  field[0] = static_cast<int32_t>(days);
  // Adding 0.5 before the truncating cast rounds to the nearest millisecond: 2440588.25 is stored
  // as 2440588 and 21600000.
  field[1] = static_cast<int32_t>((julian - days) * 86400000.0 + 0.5);
}

// Default entries start here so that their link is -1, the drawing's own; a 0 would be read as
// external reference 0.
KitTableEntry newEntry(int kind, const char* name) {
  KitTableEntry e;
  e.kind = kind;
  e.name = name;
  e.link = -1;
  return e;
}

// A string shorter than the prefix compares unequal, so short names need no length check.
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

double julianNow() {
  // The factor is 1/86400, which turns seconds into days.
  return 2440587.661422 + static_cast<double>(currentTime()) * 1.1574074074074073e-05;
}

KitTableEntry newDrawingEntry(int kind) {
  switch (kind) {
    case kitLayerTable: {
      KitTableEntry layer = newEntry(kind, "0");
      layer.color = 7;
      layer.flags = 64;
      // An index into the linetype table, where newDrawingDefaults puts CONTINUOUS first.
      layer.linetype = 0;
      return layer;
    }
    case kitStyleTable: {
      KitTableEntry style = newEntry(kind, "STANDARD");
      style.fontFile = "TXT";
      style.widthFactor = 1.0;
      style.lastHeight = 0.2;
      return style;
    }
    case kitVportTable: {
      KitTableEntry vport = newEntry(kind, "*ACTIVE");
      set2(vport.vpLowerLeft, 0, 0);
      set2(vport.vpUpperRight, 1, 1);
      // The centre is half the view's size: height 9.0 gives y 4.5, and 4.5 times the aspect
      // 1.3874092009685 gives x 6.2433414043584. Change the three values together.
      set2(vport.vpCenter, 6.2433414043584, 4.5);
      set2(vport.vpSnapUnit, 1, 1);
      set3(vport.viewDir, 0, 0, 1);
      vport.vpViewSize = 9.0;
      vport.vpAspect = 1.3874092009685;
      vport.lensLength = 50.0;
      vport.vpCircleZoom = 100;
      vport.vpFastZoom = 1;
      vport.vpUcsIcon = 1;
      return vport;
    }
    case kitLinetypeTable: {
      KitTableEntry ltype = newEntry(kind, "CONTINUOUS");
      ltype.description = "Solid line";
      ltype.alignment = 65;
      return ltype;
    }
    case kitAppidTable: {
      KitTableEntry appid = newEntry(kind, "ACAD");
      appid.flags = 64;
      return appid;
    }
    default: return newEntry(kind, "");
  }
}

KitHeaderVars newDrawingVars() {
  // Value-initialisation zeroes the whole structure, so the lines below name just the variables
  // whose new-drawing value differs from zero.
  KitHeaderVars v{};
  std::strcpy(v.menuname, "acad");
  // 256 is the colour index that setHeaderVariable stores for BYLAYER.
  v.cecolor = 256;
  v.celtype = 32767;
  v.dimaltd = 2;
  v.dimaltf = 25.4;
  v.dimasz = v.dimexe = v.dimtxt = 0.18;
  v.dimcen = v.dimgap = 0.09;
  v.dimdli = 0.38;
  v.dimexo = 0.0625;
  v.dimlfac = v.dimtfac = v.dimscale = v.ltscale = 1.0;
  v.dimaso = v.dimsho = v.dimtih = v.dimtoh = 1;
  // The extents start inside out, minimum above maximum, which marks them as empty: taking the
  // minimum and maximum with a first point would set both corners to that point.
  set3(v.extmin, 1e20, 1e20, 1e20);
  set3(v.pextmin, 1e20, 1e20, 1e20);
  set3(v.extmax, -1e20, -1e20, -1e20);
  set3(v.pextmax, -1e20, -1e20, -1e20);
  set2(v.limmax, 12.0, 9.0);
  set2(v.plimmax, 12.0, 9.0);
  v.lenslength = 50.0;
  v.dragmode = v.lunits = 2;
  v.luprec = 4;
  v.maxactvp = 16;
  v.pucsname = -1;
  set3(v.ucsxdir, 1, 0, 0);
  set3(v.pucsxdir, 1, 0, 0);
  set3(v.ucsydir, 0, 1, 0);
  set3(v.pucsydir, 0, 1, 0);
  v.attmode = v.attreq = v.blipmode = v.coords = v.fillmode = v.mirrtext = v.regenmode = 1;
  v.tilemode = v.ucsicon = v.usrtimer = v.worldview = 1;
  v.shadedge = 3;
  v.shadedif = 70;
  v.sketchinc = 0.1;
  set2(v.snapunit, 1.0, 1.0);
  v.splinesegs = 8;
  v.splinetype = v.surftab1 = v.surftab2 = v.surftype = v.surfu = v.surfv = 6;
  v.textsize = 0.2;
  v.tracewid = 0.05;
  // Repeats the centre and height of the "*ACTIVE" entry in newDrawingEntry; keep the two in step.
  set3(v.viewctr, 6.2433414043584, 4.5, 0);
  v.viewsize = 9.0;
  // One clock reading serves both dates, so a new drawing's creation and update times are equal.
  double now = julianNow();
  putDate(v.tdcreate, now);
  putDate(v.tdupdate, now);
  return v;
}

void takeNewDrawingValues(KitHeader& header, int from, int to) {
  // Both releases index fileOffset, so a value outside the table must stop here.
  if (from < 0 || to < 0 || from >= kitVersionCount || to >= kitVersionCount || from == to) return;
  const KitHeaderVars fresh = newDrawingVars();
  KitHeaderVars& vars = header.vars;
  // A header read that counts fewer variables than its release's usual
  // count lacks the later ones too.
  const bool read = header.kitVersion == from && header.varsEnd > 0;
  for (const KitVarPlace& place : kitVarPlaces()) {
    // A negative offset means that the release does not store the variable. The header's own
    // extent decides if it was really read as `from`, so call this before kitVersion is changed to
    // the output release. Variables that `from` stored, or that `to` has no room for, keep their
    // value.
    const bool lacks = read ? !kitHeaderStores(header, place) : place.fileOffset[from] < 0;
    if (lacks && place.fileOffset[to] >= 0)
      std::memcpy(kitVarField(vars, place), kitVarField(fresh, place), place.size);
  }
}

void ownTableEntries(KitTables& tables, int from, int to) {
  // Kit version 4 is release 12. Entries that came from version 4 or later already hold real
  // links, which must survive.
  if (from < 0 || from >= 4 || to < 4) return;
  for (int kind = 0; kind < kitTableKinds; ++kind)
    if (kind != kitVxTable)
      for (KitTableEntry& e : tables[kind]) e.link = -1;
}

void newDrawingDefaults(OutputState& out) {
  KitSession& kit = drawingState.kit;
  kit.header = KitHeader{};
  kit.header.kitVersion = 4;
  kit.header.versionText = "AC1009";
  // Kit version 4 gives code 11, in line with the ACADVER table in setHeaderVariable, where 11 and
  // 12 both lead to version 4.
  out.versionCode = kit.header.kitVersion + 7;
  kit.header.vars = newDrawingVars();

  kit.tables.clear();
  for (int kind : {kitLayerTable, kitStyleTable, kitVportTable, kitLinetypeTable, kitAppidTable}) {
    kit.tables[kind].push_back(newDrawingEntry(kind));
    // The header's count has to match the single entry just pushed.
    kit.header.tables[kind].count = 1;
  }
  // Comes after the tables are rebuilt, since an index found in the former tables need not fit the
  // new ones.
  clearLookupCaches(out);
}

Result<bool> setHeaderVariable(OutputState& out, const std::string& name, const Item& value) {
  KitSession& kit = drawingState.kit;
  int index = sysVarIndex(name);
  // A name that is unknown or has no place in the header leaves `place` null and falls through to
  // the special names at the end.
  const KitVarPlace* place = index >= 0 && !sysVarHasNoPlace(index) ? kitVarPlace(name.c_str())
                                                                      : nullptr;
  if (place) {
    void* field = kitVarField(kit.header.vars, *place);
    switch (sysVarTable[index].ctype) {
      case ctReal:
        // Dates arrive as a real but are kept as two 32-bit integers, so copying the eight bytes
        // of the double would store nonsense.
        if (startsWith(name, "TD"))
          putDate(static_cast<int32_t*>(field), value.value.real);
        else
          std::memcpy(field, &value.value.real, 8);
        return true;
      case ctPoint2:
        std::memcpy(field, value.value.point, 16);
        return true;
      case ctPoint3:
        std::memcpy(field, value.value.point, 24);
        return true;
      case ctShort:
        std::memcpy(field, &value.value.i16, 2);
        return true;
      case ctFlag:
        // These flags are one byte wide in the header; a two-byte copy would overwrite the
        // neighbouring field.
        if (startsWith(name, "DIM") || place->kind == kvByte)
          *static_cast<uint8_t*>(field) = static_cast<uint8_t>(value.value.i16);
        else
          std::memcpy(field, &value.value.i16, 2);
        return true;
      case ctString: {
        const std::string& text = value.text;
        int16_t idx = 0;
        bool isIndex = true;
        // "BYLAYER" becomes 256, "BYBLOCK" 0 and "7" becomes 7. The comparison is case-sensitive,
        // and text that does not begin with a number ends up as 0.
        if (name == "CECOLOR")
          idx = text == "BYLAYER" ? 256 : text == "BYBLOCK" ? 0
                                                            : static_cast<int16_t>(std::atoi(text.c_str()));
        else if (name == "CELTYPE")
          idx = static_cast<int16_t>(lookupLinetype(out, text));
        else if (name == "CLAYER")
          idx = static_cast<int16_t>(lookupLayer(out, text));
        else if (name == "DIMSTYLE")
          idx = static_cast<int16_t>(lookupDimStyle(text));
        else if (name == "TEXTSTYLE")
          idx = static_cast<int16_t>(lookupStyle(text, false));
        else if (name == "PUCSNAME" || name == "UCSNAME")
          idx = static_cast<int16_t>(lookupUcs(text));
        else
          isIndex = false;
        if (isIndex) {
          std::memcpy(field, &idx, 2);
        } else if (name == "HANDSEED") {
          handleFromText(text, static_cast<uint8_t*>(field));
        } else {
          const size_t capacity = kitVarTextCapacity(*place);
          // Clearing the whole field and copying at most capacity - 1 bytes keeps a terminating
          // zero and removes the rest of a longer earlier value: with capacity 8, a ten-character
          // text keeps its first 7.
          std::memset(field, 0, capacity);
          size_t n = text.size() < capacity ? text.size() : capacity - 1u;
          std::memcpy(field, text.data(), n);
        }
        return true;
      }
      default:
        return false;
    }
  }
  if (name == "ACADVER") {
    int code = std::atoi(value.text.c_str());
    // Text without a leading number reads as 0 and fails here too, before the output state or the
    // header has been touched.
    if (code < 7 || code > 12) return Status::error("\nUnrecognized AutoCAD version");
    // Indexed by code - 7: code 10 gives kit version 3, while 11 and 12 share version 4.
    // versionCode keeps the code as given, so the two stay distinguishable there.
    static constexpr int versions[6] = {0, 1, 2, 3, 4, 4};
    out.versionCode = code;
    kit.header.kitVersion = versions[code - 7];
    kit.header.versionText = kitVersionTexts[kit.header.kitVersion];
    return true;
  }
  if (name == "VIEWMODE") {
    // The view mode lives in the first viewport entry, not in the header. Without such an entry
    // the value is dropped, yet the name still counts as handled.
    if (!kit.tables[kitVportTable].empty()) kit.tables[kitVportTable][0].viewMode = value.value.i16;
    return true;
  }
  // Accepted without storing anything, so the caller does not take them for names without a rule.
  if (name == "UCSFOLLOW" || name == "PLINEGEN" || name == "PSLTSCALE") return true;
  return false;
}

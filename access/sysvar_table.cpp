#include "access/sysvar_table.h"

#include <cstring>

std::array<SysVar, sysVarCount> sysVarTable = {{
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

int sysVarIndex(const std::string& name) {
  for (int i = 0; i < sysVarCount; ++i) {
    if (name == sysVarTable[i].name) return i;
  }
  return -1;
}

bool sysVarHasNoPlace(int index) {
  static const char* const kNoPlace[] = {"ACADVER", "PLINEGEN", "PSLTSCALE", "UCSFOLLOW",
                                         "VIEWMODE"};
  for (const char* n : kNoPlace) {
    if (std::strcmp(sysVarTable[index].name, n) == 0) return true;
  }
  return false;
}

int16_t storedShort(const std::string& name) {
  int i = sysVarIndex(name);
  if (i < 0) return 0;
  const SysVar& v = sysVarTable[i];
  switch (v.ctype) {
    case ctReal: {
      double r = v.stored.real;  // clamped: an out-of-range cast is undefined
      if (!(r > -32768.0)) return r != r ? 0 : -32768;
      if (r > 32767.0) return 32767;
      return static_cast<int16_t>(r);
    }
    case ctLong:
      return static_cast<int16_t>(v.stored.i32);
    default:
      return v.stored.i16;
  }
}

void clearStoredSysVars() {
  for (SysVar& v : sysVarTable) {
    v.stored = ItemValue{};
    v.storedText.clear();
  }
}

// Per-release layout tables of DWG files "AC1002" ... "AC1009".
#include "dwgkit/dwg_layout.h"

#include <array>
#include <cstring>

// The index into this array is the kitVersion used by the code below and the column of
// KitVarPlace::fileOffset: 0 for "AC1002" up to 4 for "AC1009". The entries must stay in release
// order, since tests such as kitVersion >= 3 mean "AC1006" and later.
const char* const kitVersionTexts[kitVersionCount] = {"AC1002", "AC1003", "AC1004", "AC1006",
                                                     "AC1009"};

// Compares exactly six bytes, so text6 needs no terminator but must have six readable bytes.
// "AC1009" gives 4; a text that is not in the table, such as "AC1012", gives -1, which kitHasTable
// and kitHeaderStores answer with false.
int kitVersionOf(const char* text6) {
  for (int v = 0; v < kitVersionCount; ++v)
    if (std::memcmp(text6, kitVersionTexts[v], 6) == 0) return v;
  return -1;
}

// Sorts the table kinds into three groups by the release that brought them, relying on the order
// of the kind numbers: up to kitViewTable in each release, up to kitVportTable from "AC1006", the
// rest in "AC1009" alone. A new kind must be numbered inside its group. A version or kind out of
// range has no table.
bool kitHasTable(int kitVersion, int kind) {
  if (kitVersion < 0 || kitVersion >= kitVersionCount || kind < 0 || kind >= kitTableKinds)
    return false;
  if (kind <= kitViewTable) return true;
  if (kind <= kitVportTable) return kitVersion >= 3;
  return kitVersion >= 4;
}

// ---- header variables
//
// The header grows by release: every release keeps the variables of the one
// before at the same offsets and appends its own. A variable is stored in a
// release when it ends before that release's variables end (0x3A1 for
// "AC1002", 0x3D5 for "AC1003", 0x3EF for "AC1004", 0x512 for "AC1006", 0x6BD for
// "AC1009", whose header CRC follows; an "AC1006" header of 160 variables
// ends at 0x51E, after WORLDVIEW, which is read from it but belongs to
// release 12 here). Gaps hold values the kit does not
// interpret (kept in KitHeader::raw); the table descriptors of the later
// tables sit in some of them (kitTableDescOffset).
static const KitVarPlace varPlaces[] = {
    {"INSBASE", kvPoint3, offsetof(KitHeaderVars, insbase), 24, {0x5e, 0x5e, 0x5e, 0x5e, 0x5e}},
    {"PLINEGEN", kvShort, offsetof(KitHeaderVars, plinegen_), 2, {0x76, 0x76, 0x76, 0x76, 0x76}},
    {"EXTMIN", kvPoint3, offsetof(KitHeaderVars, extmin), 24, {0x78, 0x78, 0x78, 0x78, 0x78}},
    {"EXTMAX", kvPoint3, offsetof(KitHeaderVars, extmax), 24, {0x90, 0x90, 0x90, 0x90, 0x90}},
    {"LIMMIN", kvPoint2, offsetof(KitHeaderVars, limmin), 16, {0xa8, 0xa8, 0xa8, 0xa8, 0xa8}},
    {"LIMMAX", kvPoint2, offsetof(KitHeaderVars, limmax), 16, {0xb8, 0xb8, 0xb8, 0xb8, 0xb8}},
    {"VIEWCTR", kvPoint3, offsetof(KitHeaderVars, viewctr), 24, {0xc8, 0xc8, 0xc8, 0xc8, 0xc8}},
    {"VIEWSIZE", kvReal, offsetof(KitHeaderVars, viewsize), 8, {0xe0, 0xe0, 0xe0, 0xe0, 0xe0}},
    {"SNAPMODE", kvShort, offsetof(KitHeaderVars, snapmode), 2, {0xe8, 0xe8, 0xe8, 0xe8, 0xe8}},
    {"SNAPUNIT", kvPoint2, offsetof(KitHeaderVars, snapunit), 16, {0xea, 0xea, 0xea, 0xea, 0xea}},
    {"SNAPBASE", kvPoint2, offsetof(KitHeaderVars, snapbase), 16, {0xfa, 0xfa, 0xfa, 0xfa, 0xfa}},
    {"SNAPANG", kvReal, offsetof(KitHeaderVars, snapang), 8, {0x10a, 0x10a, 0x10a, 0x10a, 0x10a}},
    {"SNAPSTYL", kvShort, offsetof(KitHeaderVars, snapstyl), 2, {0x112, 0x112, 0x112, 0x112, 0x112}},
    {"SNAPISOPAIR", kvShort, offsetof(KitHeaderVars, snapisopair), 2, {0x114, 0x114, 0x114, 0x114, 0x114}},
    {"GRIDMODE", kvShort, offsetof(KitHeaderVars, gridmode), 2, {0x116, 0x116, 0x116, 0x116, 0x116}},
    {"GRIDUNIT", kvPoint2, offsetof(KitHeaderVars, gridunit), 16, {0x118, 0x118, 0x118, 0x118, 0x118}},
    {"ORTHOMODE", kvShort, offsetof(KitHeaderVars, orthomode), 2, {0x128, 0x128, 0x128, 0x128, 0x128}},
    {"REGENMODE", kvShort, offsetof(KitHeaderVars, regenmode), 2, {0x12a, 0x12a, 0x12a, 0x12a, 0x12a}},
    {"FILLMODE", kvShort, offsetof(KitHeaderVars, fillmode), 2, {0x12c, 0x12c, 0x12c, 0x12c, 0x12c}},
    {"QTEXTMODE", kvShort, offsetof(KitHeaderVars, qtextmode), 2, {0x12e, 0x12e, 0x12e, 0x12e, 0x12e}},
    {"DRAGMODE", kvShort, offsetof(KitHeaderVars, dragmode), 2, {0x130, 0x130, 0x130, 0x130, 0x130}},
    {"LTSCALE", kvReal, offsetof(KitHeaderVars, ltscale), 8, {0x132, 0x132, 0x132, 0x132, 0x132}},
    {"TEXTSIZE", kvReal, offsetof(KitHeaderVars, textsize), 8, {0x13a, 0x13a, 0x13a, 0x13a, 0x13a}},
    {"TRACEWID", kvReal, offsetof(KitHeaderVars, tracewid), 8, {0x142, 0x142, 0x142, 0x142, 0x142}},
    {"CLAYER", kvShort, offsetof(KitHeaderVars, clayer), 2, {0x14a, 0x14a, 0x14a, 0x14a, 0x14a}},
    {"PSLTSCALE", kvShort, offsetof(KitHeaderVars, psltscale_), 2, {0x156, 0x156, 0x156, 0x156, 0x156}},
    {"TREEDEPTH", kvShort, offsetof(KitHeaderVars, treedepth), 2, {0x158, 0x158, 0x158, 0x158, 0x158}},
    {"ASPECT", kvReal, offsetof(KitHeaderVars, aspect), 8, {0x15c, 0x15c, 0x15c, 0x15c, 0x15c}},
    {"LUNITS", kvShort, offsetof(KitHeaderVars, lunits), 2, {0x164, 0x164, 0x164, 0x164, 0x164}},
    {"LUPREC", kvShort, offsetof(KitHeaderVars, luprec), 2, {0x166, 0x166, 0x166, 0x166, 0x166}},
    {"AXISMODE", kvShort, offsetof(KitHeaderVars, axismode), 2, {0x168, 0x168, 0x168, 0x168, 0x168}},
    {"AXISUNIT", kvPoint2, offsetof(KitHeaderVars, axisunit), 16, {0x16a, 0x16a, 0x16a, 0x16a, 0x16a}},
    {"SKETCHINC", kvReal, offsetof(KitHeaderVars, sketchinc), 8, {0x17a, 0x17a, 0x17a, 0x17a, 0x17a}},
    {"FILLETRAD", kvReal, offsetof(KitHeaderVars, filletrad), 8, {0x182, 0x182, 0x182, 0x182, 0x182}},
    {"AUNITS", kvShort, offsetof(KitHeaderVars, aunits), 2, {0x18a, 0x18a, 0x18a, 0x18a, 0x18a}},
    {"AUPREC", kvShort, offsetof(KitHeaderVars, auprec), 2, {0x18c, 0x18c, 0x18c, 0x18c, 0x18c}},
    {"TEXTSTYLE", kvShort, offsetof(KitHeaderVars, textstyle), 2, {0x18e, 0x18e, 0x18e, 0x18e, 0x18e}},
    {"OSMODE", kvShort, offsetof(KitHeaderVars, osmode), 2, {0x190, 0x190, 0x190, 0x190, 0x190}},
    {"ATTMODE", kvShort, offsetof(KitHeaderVars, attmode), 2, {0x192, 0x192, 0x192, 0x192, 0x192}},
    {"MENUNAME", kvText, offsetof(KitHeaderVars, menuname), 15, {0x194, 0x194, 0x194, 0x194, 0x194}},
    {"DIMSCALE", kvReal, offsetof(KitHeaderVars, dimscale), 8, {0x1a3, 0x1a3, 0x1a3, 0x1a3, 0x1a3}},
    {"DIMASZ", kvReal, offsetof(KitHeaderVars, dimasz), 8, {0x1ab, 0x1ab, 0x1ab, 0x1ab, 0x1ab}},
    {"DIMEXO", kvReal, offsetof(KitHeaderVars, dimexo), 8, {0x1b3, 0x1b3, 0x1b3, 0x1b3, 0x1b3}},
    {"DIMDLI", kvReal, offsetof(KitHeaderVars, dimdli), 8, {0x1bb, 0x1bb, 0x1bb, 0x1bb, 0x1bb}},
    {"DIMEXE", kvReal, offsetof(KitHeaderVars, dimexe), 8, {0x1c3, 0x1c3, 0x1c3, 0x1c3, 0x1c3}},
    {"DIMTP", kvReal, offsetof(KitHeaderVars, dimtp), 8, {0x1cb, 0x1cb, 0x1cb, 0x1cb, 0x1cb}},
    {"DIMTM", kvReal, offsetof(KitHeaderVars, dimtm), 8, {0x1d3, 0x1d3, 0x1d3, 0x1d3, 0x1d3}},
    {"DIMTXT", kvReal, offsetof(KitHeaderVars, dimtxt), 8, {0x1db, 0x1db, 0x1db, 0x1db, 0x1db}},
    {"DIMCEN", kvReal, offsetof(KitHeaderVars, dimcen), 8, {0x1e3, 0x1e3, 0x1e3, 0x1e3, 0x1e3}},
    {"DIMTSZ", kvReal, offsetof(KitHeaderVars, dimtsz), 8, {0x1eb, 0x1eb, 0x1eb, 0x1eb, 0x1eb}},
    {"DIMTOL", kvByte, offsetof(KitHeaderVars, dimtol), 1, {0x1f3, 0x1f3, 0x1f3, 0x1f3, 0x1f3}},
    {"DIMLIM", kvByte, offsetof(KitHeaderVars, dimlim), 1, {0x1f4, 0x1f4, 0x1f4, 0x1f4, 0x1f4}},
    {"DIMTIH", kvByte, offsetof(KitHeaderVars, dimtih), 1, {0x1f5, 0x1f5, 0x1f5, 0x1f5, 0x1f5}},
    {"DIMTOH", kvByte, offsetof(KitHeaderVars, dimtoh), 1, {0x1f6, 0x1f6, 0x1f6, 0x1f6, 0x1f6}},
    {"DIMSE1", kvByte, offsetof(KitHeaderVars, dimse1), 1, {0x1f7, 0x1f7, 0x1f7, 0x1f7, 0x1f7}},
    {"DIMSE2", kvByte, offsetof(KitHeaderVars, dimse2), 1, {0x1f8, 0x1f8, 0x1f8, 0x1f8, 0x1f8}},
    {"DIMTAD", kvByte, offsetof(KitHeaderVars, dimtad), 1, {0x1f9, 0x1f9, 0x1f9, 0x1f9, 0x1f9}},
    {"LIMCHECK", kvShort, offsetof(KitHeaderVars, limcheck), 2, {0x1fa, 0x1fa, 0x1fa, 0x1fa, 0x1fa}},
    {"ELEVATION", kvReal, offsetof(KitHeaderVars, elevation), 8, {0x229, 0x229, 0x229, 0x229, 0x229}},
    {"THICKNESS", kvReal, offsetof(KitHeaderVars, thickness), 8, {0x231, 0x231, 0x231, 0x231, 0x231}},
    {"VIEWDIR", kvPoint3, offsetof(KitHeaderVars, viewdir), 24, {0x239, 0x239, 0x239, 0x239, 0x239}},
    {"BLIPMODE", kvShort, offsetof(KitHeaderVars, blipmode), 2, {0x2e3, 0x2e3, 0x2e3, 0x2e3, 0x2e3}},
    {"DIMZIN", kvByte, offsetof(KitHeaderVars, dimzin), 1, {0x2e5, 0x2e5, 0x2e5, 0x2e5, 0x2e5}},
    {"DIMRND", kvReal, offsetof(KitHeaderVars, dimrnd), 8, {0x2e6, 0x2e6, 0x2e6, 0x2e6, 0x2e6}},
    {"DIMDLE", kvReal, offsetof(KitHeaderVars, dimdle), 8, {0x2ee, 0x2ee, 0x2ee, 0x2ee, 0x2ee}},
    {"DIMBLK", kvText, offsetof(KitHeaderVars, dimblk), 33, {0x2f6, 0x2f6, 0x2f6, 0x2f6, 0x2f6}},
    {"ZOOMPERCENT", kvShort, offsetof(KitHeaderVars, zoompercent), 2, {0x317, 0x317, 0x317, 0x317, 0x317}},
    {"COORDS", kvShort, offsetof(KitHeaderVars, coords), 2, {0x319, 0x319, 0x319, 0x319, 0x319}},
    {"CECOLOR", kvShort, offsetof(KitHeaderVars, cecolor), 2, {0x31b, 0x31b, 0x31b, 0x31b, 0x31b}},
    {"CELTYPE", kvShort, offsetof(KitHeaderVars, celtype), 2, {0x31d, 0x31d, 0x31d, 0x31d, 0x31d}},
    {"TDCREATE", kvDate, offsetof(KitHeaderVars, tdcreate), 8, {0x31f, 0x31f, 0x31f, 0x31f, 0x31f}},
    {"TDUPDATE", kvDate, offsetof(KitHeaderVars, tdupdate), 8, {0x327, 0x327, 0x327, 0x327, 0x327}},
    {"TDINDWG", kvDate, offsetof(KitHeaderVars, tdindwg), 8, {0x32f, 0x32f, 0x32f, 0x32f, 0x32f}},
    {"TDUSRTIMER", kvDate, offsetof(KitHeaderVars, tdusrtimer), 8, {0x337, 0x337, 0x337, 0x337, 0x337}},
    {"USRTIMER", kvShort, offsetof(KitHeaderVars, usrtimer), 2, {0x33f, 0x33f, 0x33f, 0x33f, 0x33f}},
    {"FASTZOOM", kvShort, offsetof(KitHeaderVars, fastzoom), 2, {0x341, 0x341, 0x341, 0x341, 0x341}},
    {"SKPOLY", kvShort, offsetof(KitHeaderVars, skpoly), 2, {0x343, 0x343, 0x343, 0x343, 0x343}},
    {"ANGBASE", kvReal, offsetof(KitHeaderVars, angbase), 8, {0x353, 0x353, 0x353, 0x353, 0x353}},
    {"ANGDIR", kvShort, offsetof(KitHeaderVars, angdir), 2, {0x35b, 0x35b, 0x35b, 0x35b, 0x35b}},
    {"PDMODE", kvShort, offsetof(KitHeaderVars, pdmode), 2, {0x35d, 0x35d, 0x35d, 0x35d, 0x35d}},
    {"PDSIZE", kvReal, offsetof(KitHeaderVars, pdsize), 8, {0x35f, 0x35f, 0x35f, 0x35f, 0x35f}},
    {"PLINEWID", kvReal, offsetof(KitHeaderVars, plinewid), 8, {0x367, 0x367, 0x367, 0x367, 0x367}},
    {"USERI1", kvShort, offsetof(KitHeaderVars, useri1), 2, {0x36f, 0x36f, 0x36f, 0x36f, 0x36f}},
    {"USERI2", kvShort, offsetof(KitHeaderVars, useri2), 2, {0x371, 0x371, 0x371, 0x371, 0x371}},
    {"USERI3", kvShort, offsetof(KitHeaderVars, useri3), 2, {0x373, 0x373, 0x373, 0x373, 0x373}},
    {"USERI4", kvShort, offsetof(KitHeaderVars, useri4), 2, {0x375, 0x375, 0x375, 0x375, 0x375}},
    {"USERI5", kvShort, offsetof(KitHeaderVars, useri5), 2, {0x377, 0x377, 0x377, 0x377, 0x377}},
    {"USERR1", kvReal, offsetof(KitHeaderVars, userr1), 8, {0x379, 0x379, 0x379, 0x379, 0x379}},
    {"USERR2", kvReal, offsetof(KitHeaderVars, userr2), 8, {0x381, 0x381, 0x381, 0x381, 0x381}},
    {"USERR3", kvReal, offsetof(KitHeaderVars, userr3), 8, {0x389, 0x389, 0x389, 0x389, 0x389}},
    {"USERR4", kvReal, offsetof(KitHeaderVars, userr4), 8, {0x391, 0x391, 0x391, 0x391, 0x391}},
    {"USERR5", kvReal, offsetof(KitHeaderVars, userr5), 8, {0x399, 0x399, 0x399, 0x399, 0x399}},
    {"DIMALT", kvByte, offsetof(KitHeaderVars, dimalt), 1, {0x3a1, 0x3a1, 0x3a1, 0x3a1, 0x3a1}},
    {"DIMALTD", kvByte, offsetof(KitHeaderVars, dimaltd), 1, {0x3a2, 0x3a2, 0x3a2, 0x3a2, 0x3a2}},
    {"DIMASO", kvByte, offsetof(KitHeaderVars, dimaso), 1, {0x3a3, 0x3a3, 0x3a3, 0x3a3, 0x3a3}},
    {"DIMSHO", kvByte, offsetof(KitHeaderVars, dimsho), 1, {0x3a4, 0x3a4, 0x3a4, 0x3a4, 0x3a4}},
    {"DIMPOST", kvText, offsetof(KitHeaderVars, dimpost), 16, {0x3a5, 0x3a5, 0x3a5, 0x3a5, 0x3a5}},
    {"DIMAPOST", kvText, offsetof(KitHeaderVars, dimapost), 16, {0x3b5, 0x3b5, 0x3b5, 0x3b5, 0x3b5}},
    {"DIMALTF", kvReal, offsetof(KitHeaderVars, dimaltf), 8, {0x3c5, 0x3c5, 0x3c5, 0x3c5, 0x3c5}},
    {"DIMLFAC", kvReal, offsetof(KitHeaderVars, dimlfac), 8, {0x3cd, 0x3cd, 0x3cd, 0x3cd, 0x3cd}},
    {"SPLINESEGS", kvShort, offsetof(KitHeaderVars, splinesegs), 2, {-1, -1, 0x3d5, 0x3d5, 0x3d5}},
    {"SPLFRAME", kvShort, offsetof(KitHeaderVars, splframe), 2, {-1, -1, 0x3d7, 0x3d7, 0x3d7}},
    {"ATTREQ", kvShort, offsetof(KitHeaderVars, attreq), 2, {-1, -1, 0x3d9, 0x3d9, 0x3d9}},
    {"ATTDIA", kvShort, offsetof(KitHeaderVars, attdia), 2, {-1, -1, 0x3db, 0x3db, 0x3db}},
    {"CHAMFERA", kvReal, offsetof(KitHeaderVars, chamfera), 8, {-1, -1, 0x3dd, 0x3dd, 0x3dd}},
    {"CHAMFERB", kvReal, offsetof(KitHeaderVars, chamferb), 8, {-1, -1, 0x3e5, 0x3e5, 0x3e5}},
    {"MIRRTEXT", kvShort, offsetof(KitHeaderVars, mirrtext), 2, {-1, -1, 0x3ed, 0x3ed, 0x3ed}},
    {"DWGCODEPAGE", kvShort, offsetof(KitHeaderVars, dwgcodepage), 2, {-1, -1, -1, 0x3f9, 0x3f9}},
    {"UCSORG", kvPoint3, offsetof(KitHeaderVars, ucsorg), 24, {-1, -1, -1, 0x3fb, 0x3fb}},
    {"UCSXDIR", kvPoint3, offsetof(KitHeaderVars, ucsxdir), 24, {-1, -1, -1, 0x413, 0x413}},
    {"UCSYDIR", kvPoint3, offsetof(KitHeaderVars, ucsydir), 24, {-1, -1, -1, 0x42b, 0x42b}},
    {"TARGET", kvPoint3, offsetof(KitHeaderVars, target), 24, {-1, -1, -1, 0x443, 0x443}},
    {"LENSLENGTH", kvReal, offsetof(KitHeaderVars, lenslength), 8, {-1, -1, -1, 0x45b, 0x45b}},
    {"VIEWTWIST", kvReal, offsetof(KitHeaderVars, viewtwist), 8, {-1, -1, -1, 0x463, 0x463}},
    {"FRONTZ", kvReal, offsetof(KitHeaderVars, frontz), 8, {-1, -1, -1, 0x46b, 0x46b}},
    {"BACKZ", kvReal, offsetof(KitHeaderVars, backz), 8, {-1, -1, -1, 0x473, 0x473}},
    {"VIEWMODE", kvShort, offsetof(KitHeaderVars, viewmode_), 2, {-1, -1, -1, 0x47b, 0x47b}},
    {"DIMTOFL", kvByte, offsetof(KitHeaderVars, dimtofl), 1, {-1, -1, -1, 0x47d, 0x47d}},
    {"DIMBLK1", kvText, offsetof(KitHeaderVars, dimblk1), 33, {-1, -1, -1, 0x47e, 0x47e}},
    {"DIMBLK2", kvText, offsetof(KitHeaderVars, dimblk2), 33, {-1, -1, -1, 0x49f, 0x49f}},
    {"DIMSAH", kvByte, offsetof(KitHeaderVars, dimsah), 1, {-1, -1, -1, 0x4c0, 0x4c0}},
    {"DIMTIX", kvByte, offsetof(KitHeaderVars, dimtix), 1, {-1, -1, -1, 0x4c1, 0x4c1}},
    {"DIMSOXD", kvByte, offsetof(KitHeaderVars, dimsoxd), 1, {-1, -1, -1, 0x4c2, 0x4c2}},
    {"DIMTVP", kvReal, offsetof(KitHeaderVars, dimtvp), 8, {-1, -1, -1, 0x4c3, 0x4c3}},
    {"HANDLES", kvShort, offsetof(KitHeaderVars, handles), 2, {-1, -1, -1, 0x4ec, 0x4ec}},
    {"HANDSEED", kvHandle, offsetof(KitHeaderVars, handseed), 8, {-1, -1, -1, 0x4ee, 0x4ee}},
    {"SURFU", kvShort, offsetof(KitHeaderVars, surfu), 2, {-1, -1, -1, 0x4f6, 0x4f6}},
    {"SURFV", kvShort, offsetof(KitHeaderVars, surfv), 2, {-1, -1, -1, 0x4f8, 0x4f8}},
    {"SURFTYPE", kvShort, offsetof(KitHeaderVars, surftype), 2, {-1, -1, -1, 0x4fa, 0x4fa}},
    {"SURFTAB1", kvShort, offsetof(KitHeaderVars, surftab1), 2, {-1, -1, -1, 0x4fc, 0x4fc}},
    {"SURFTAB2", kvShort, offsetof(KitHeaderVars, surftab2), 2, {-1, -1, -1, 0x4fe, 0x4fe}},
    {"FLATLAND", kvShort, offsetof(KitHeaderVars, flatland), 2, {-1, -1, -1, 0x50a, 0x50a}},
    {"SPLINETYPE", kvShort, offsetof(KitHeaderVars, splinetype), 2, {-1, -1, -1, 0x50c, 0x50c}},
    {"UCSICON", kvShort, offsetof(KitHeaderVars, ucsicon), 2, {-1, -1, -1, 0x50e, 0x50e}},
    {"UCSNAME", kvShort, offsetof(KitHeaderVars, ucsname), 2, {-1, -1, -1, 0x510, 0x510}},
    {"WORLDVIEW", kvShort, offsetof(KitHeaderVars, worldview), 2, {-1, -1, -1, -1, 0x51c}},
    {"CVPORT", kvShort, offsetof(KitHeaderVars, cvport), 2, {-1, -1, -1, -1, 0x520}},
    {"DIMSTYLE", kvShort, offsetof(KitHeaderVars, dimstyle), 2, {-1, -1, -1, -1, 0x52c}},
    {"DIMCLRD", kvShort, offsetof(KitHeaderVars, dimclrd), 2, {-1, -1, -1, -1, 0x531}},
    {"DIMCLRE", kvShort, offsetof(KitHeaderVars, dimclre), 2, {-1, -1, -1, -1, 0x533}},
    {"DIMCLRT", kvShort, offsetof(KitHeaderVars, dimclrt), 2, {-1, -1, -1, -1, 0x535}},
    {"SHADEDGE", kvShort, offsetof(KitHeaderVars, shadedge), 2, {-1, -1, -1, -1, 0x537}},
    {"SHADEDIF", kvShort, offsetof(KitHeaderVars, shadedif), 2, {-1, -1, -1, -1, 0x539}},
    {"UNITMODE", kvShort, offsetof(KitHeaderVars, unitmode), 2, {-1, -1, -1, -1, 0x53d}},
    {"DIMTFAC", kvReal, offsetof(KitHeaderVars, dimtfac), 8, {-1, -1, -1, -1, 0x5df}},
    {"PUCSORG", kvPoint3, offsetof(KitHeaderVars, pucsorg), 24, {-1, -1, -1, -1, 0x5e7}},
    {"PUCSXDIR", kvPoint3, offsetof(KitHeaderVars, pucsxdir), 24, {-1, -1, -1, -1, 0x5ff}},
    {"PUCSYDIR", kvPoint3, offsetof(KitHeaderVars, pucsydir), 24, {-1, -1, -1, -1, 0x617}},
    {"PUCSNAME", kvShort, offsetof(KitHeaderVars, pucsname), 2, {-1, -1, -1, -1, 0x62f}},
    {"TILEMODE", kvShort, offsetof(KitHeaderVars, tilemode), 2, {-1, -1, -1, -1, 0x631}},
    {"PLIMCHECK", kvShort, offsetof(KitHeaderVars, plimcheck), 2, {-1, -1, -1, -1, 0x633}},
    {"PEXTMIN", kvPoint3, offsetof(KitHeaderVars, pextmin), 24, {-1, -1, -1, -1, 0x637}},
    {"PEXTMAX", kvPoint3, offsetof(KitHeaderVars, pextmax), 24, {-1, -1, -1, -1, 0x64f}},
    {"PLIMMIN", kvPoint2, offsetof(KitHeaderVars, plimmin), 16, {-1, -1, -1, -1, 0x667}},
    {"PLIMMAX", kvPoint2, offsetof(KitHeaderVars, plimmax), 16, {-1, -1, -1, -1, 0x677}},
    {"PINSBASE", kvPoint3, offsetof(KitHeaderVars, pinsbase), 24, {-1, -1, -1, -1, 0x687}},
    {"MAXACTVP", kvShort, offsetof(KitHeaderVars, maxactvp), 2, {-1, -1, -1, -1, 0x6a9}},
    {"DIMGAP", kvReal, offsetof(KitHeaderVars, dimgap), 8, {-1, -1, -1, -1, 0x6ab}},
    {"PELEVATION", kvReal, offsetof(KitHeaderVars, pelevation), 8, {-1, -1, -1, -1, 0x6b3}},
    {"VISRETAIN", kvShort, offsetof(KitHeaderVars, visretain), 2, {-1, -1, -1, -1, 0x6bb}},
};

// The span covers a static table, so it and the pointers kitVarPlace returns stay valid for the
// whole run.
std::span<const KitVarPlace> kitVarPlaces() { return varPlaces; }

// Scans the table from the top with an exact, case-sensitive match: "LTSCALE" is found, "ltscale"
// gives nullptr. A result does not mean that a given release stores the variable; kitHeaderStores
// decides that for a header.
const KitVarPlace* kitVarPlace(const char* name) {
  for (const KitVarPlace& p : varPlaces)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

// ---- file header

int kitTableDescOffset(int kitVersion, int kind) {
  // Keeps a kind that the release lacks from getting an offset outside its header: kitUcsTable in
  // "AC1004" gives -1, as 0x3EF is already the end of that header's variables.
  if (!kitHasTable(kitVersion, kind)) return -1;
  switch (kind) {
    // This and the next four descriptors sit in ten-byte gaps between variables. The UCS one
    // starts where MIRRTEXT ends (0x3ED + 2) and has room up to DWGCODEPAGE at 0x3F9.
    case kitUcsTable: return 0x3EF;
    // From the end of SURFTAB2 (0x4FE + 2) to FLATLAND at 0x50A.
    case kitVportTable: return 0x500;
    // From the end of UCSNAME (0x510 + 2) to WORLDVIEW at 0x51C. This is also where the variables
    // of "AC1006" end, so the descriptor lies past them.
    case kitAppidTable: return 0x512;
    // Between CVPORT, which ends at 0x520 + 2, and DIMSTYLE at 0x52C.
    case kitDimstyleTable: return 0x522;
    // Between PINSBASE, which ends at 0x687 + 24 = 0x69F, and MAXACTVP at 0x6A9.
    case kitVxTable: return 0x69F;
    // The remaining tables have their descriptors back to back in the order of their kind numbers:
    // kind 0 at 0x2C, kind 1 one descriptor size later. INSBASE at 0x5E bounds the run, which
    // leaves it 0x5E - 0x2C = 50 bytes.
    default: return 0x2C + static_cast<int>(kitTableDescSize) * kind;
  }
}

// Gives the offset at which the release's variables end; for "AC1009" the two CRC bytes are
// counted as well. A version outside 0..4 falls to the default and gets the "AC1009" length too,
// so a caller that may hold a bad version must test it first.
size_t kitHeaderLength(int kitVersion) {
  switch (kitVersion) {
    // USERR5, the last variable of "AC1002", starts at 0x399 and takes 8 bytes. DIMALT, which
    // starts at 0x3A1, is the first one this release lacks.
    case 0: return 0x3A1;
    // DIMLFAC ends here: 0x3CD + 8.
    case 1: return 0x3D5;
    // MIRRTEXT ends here: 0x3ED + 2.
    case 2: return 0x3EF;
    // UCSNAME ends here: 0x510 + 2. An "AC1006" header can be longer, which is why kitHeaderStores
    // asks the header's own varsEnd and not this length.
    case 3: return 0x512;
    // VISRETAIN ends at 0x6BB + 2 = 0x6BD; the CRC takes the last 2 bytes.
    default: return 0x6BF;
  }
}

// Decides from the header's own varsEnd, so two headers of one release can give different answers.
// WORLDVIEW needs its test ahead of the offset lookup, because its "AC1006" column holds -1 and
// would give false for the long header too.
bool kitHeaderStores(const KitHeader& header, const KitVarPlace& place) {
  const int v = header.kitVersion;
  if (v < 0 || v >= kitVersionCount) return false;
  // WORLDVIEW of a 160-variable "AC1006" header sits where release 12 keeps it.
  if (v == 3 && place.varsOffset == offsetof(KitHeaderVars, worldview))
    return header.varsEnd >= kitR10LongHeaderLength;
  // A variable counts as stored when its last byte is inside the variables. With varsEnd 0x3A1,
  // USERR5 passes (0x399 + 8 = 0x3A1) and DIMALT fails (0x3A1 + 1), although its "AC1002" column
  // holds an offset. The sign test must come first: -1 cast to size_t plus a size of 2 would wrap
  // to 1 and pass.
  const int off = place.fileOffset[v];
  return off >= 0 && static_cast<size_t>(off) + place.size <= header.varsEnd;
}

// Of the five releases only "AC1009" (4) carries CRCs, in the header, the table entries and the
// entities alike. Each part has a question of its own, so a caller asks the one for the part it
// handles.
bool kitHeaderHasCrc(int kitVersion) { return kitVersion >= 4; }
bool kitEntryHasCrc(int kitVersion) { return kitVersion >= 4; }
bool kitEntityHasCrc(int kitVersion) { return kitVersion >= 4; }

// Each end sentinel is the bitwise complement of its begin sentinel.
const uint8_t kitSentinelBegin[kitSentinels][16] = {
    {0xC4, 0x6E, 0x68, 0x54, 0xF8, 0x6E, 0x33, 0x30, 0x63, 0x3E, 0xC1, 0x85, 0x2A, 0xDC, 0x94, 0x01},
    {0xDB, 0xEF, 0xB3, 0xF0, 0xC7, 0x3E, 0x6D, 0xA6, 0xC9, 0xB6, 0x24, 0x5C, 0x4C, 0x6F, 0x32, 0xCB},
    {0x0E, 0xC4, 0x64, 0x6F, 0xBB, 0x1D, 0xD3, 0x8B, 0x00, 0x49, 0xC2, 0xEF, 0x18, 0xEA, 0x6F, 0xFB},
    {0xE2, 0x3E, 0xC1, 0x82, 0x43, 0x9F, 0x61, 0x77, 0x50, 0xAB, 0xC7, 0x66, 0x96, 0x00, 0x06, 0x18},
    {0xAC, 0x90, 0x1A, 0xCA, 0x1C, 0xBD, 0x95, 0x15, 0x16, 0x16, 0x4C, 0x14, 0xCE, 0x18, 0x88, 0xAF},
    {0xC1, 0x3C, 0xAA, 0x56, 0x68, 0xF4, 0xB4, 0x1E, 0x4B, 0x74, 0xF4, 0x08, 0x42, 0x4D, 0xBF, 0xA5},
    {0x60, 0x4A, 0xFA, 0x3D, 0x84, 0x90, 0xCC, 0x5B, 0xEF, 0xE7, 0xD6, 0xA5, 0x7F, 0x1E, 0x61, 0xCD},
    {0xF6, 0xED, 0x44, 0x61, 0x2A, 0xDC, 0xE4, 0x7B, 0x4E, 0xB9, 0x2B, 0xBB, 0x66, 0x60, 0x63, 0x8D},
    {0xE1, 0x25, 0xC2, 0x50, 0x36, 0x68, 0x6C, 0x0C, 0x3B, 0xD3, 0x5D, 0x56, 0xC1, 0x79, 0x1C, 0x3A},
    {0xB4, 0x18, 0x3E, 0x42, 0xC9, 0x9F, 0xFF, 0xE5, 0xB6, 0xE2, 0xCB, 0xB3, 0x75, 0xC3, 0xC3, 0xB0},
    {0xE0, 0xCA, 0x36, 0x7C, 0xCE, 0xE7, 0x58, 0x6F, 0x2B, 0x7D, 0x74, 0x55, 0x05, 0xF1, 0x44, 0x7F},
    {0x72, 0x2B, 0x7D, 0xEC, 0x3E, 0x8C, 0x88, 0x6C, 0x7A, 0x72, 0x0A, 0xFD, 0xC8, 0x6C, 0x84, 0x26},
    {0xD5, 0xF9, 0xD3, 0xBB, 0x0A, 0xA9, 0x69, 0xA6, 0xCD, 0x1C, 0x87, 0xC7, 0xEE, 0x80, 0x4B, 0x17},
};

const uint8_t kitAuxSentinelBegin[16] = {0x29, 0x8D, 0xD1, 0x49, 0xA9, 0x73, 0x1F, 0xEA,
                                        0x99, 0xDE, 0x32, 0xF9, 0x4D, 0x0A, 0xE0, 0x19};
// Written out and not computed: each byte here and its partner above add up to 0xFF, as 0x29 and
// 0xD6 do. A change to one table needs the matching change in the other.
const uint8_t kitAuxSentinelEnd[16] = {0xD6, 0x72, 0x2E, 0xB6, 0x56, 0x8C, 0xE0, 0x15,
                                      0x66, 0x21, 0xCD, 0x06, 0xB2, 0xF5, 0x1F, 0xE6};
// Indexed by table kind. The numbers skip 4, so kinds 0 to 2 have kind + 1 and kinds from 3 on
// have kind + 2; one fixed addition cannot replace the table.
const uint16_t kitAuxTableNumber[kitTableKinds] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11};

// ---- checks

// CRC-16 with the reflected polynomial 0xA001; the files seed it with 0xC0C1.
uint16_t kitCrc16(std::span<const uint8_t> data, uint16_t seed) {
  // Built on the first call and kept: the initialisation of a function's static runs once, even
  // with several threads. An entry holds the effect of one byte value, so the loop over the data
  // takes one lookup per byte instead of eight shifts.
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      // Eight steps, one per bit, lowest bit first: a 1 shifted out folds the polynomial in. For i
      // = 1 the steps run 0xA001, 0xF001, 0xD801 and on to 0xC0C1, which becomes t[1].
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
      t[i] = static_cast<uint16_t>(c);
    }
    return t;
  }();
  unsigned crc = seed;
  // The low byte of the state, mixed with the data byte, picks the entry, and the high byte moves
  // down. With the seed 0xC0C1 and a first byte 0xC1 the index is 0, table[0] is 0 and the state
  // becomes 0xC0. Empty data returns the seed, and passing a result as the seed of the next call
  // carries the sum on over data in pieces.
  for (uint8_t b : data) crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF];
  return static_cast<uint16_t>(crc);
}

// ---- table entries

namespace {
// Goes through kitVisitEntry in place of a reader or writer and adds up what the fields take in
// the file. The values behind the references are left alone; a text counts its fixed width, not
// its length, so an empty name in a 32-byte field still counts 32.
struct SizeVisitor {
  size_t n = 0;
  void u8(uint8_t&) { n += 1; }
  void i16(int16_t&) { n += 2; }
  void u32(uint32_t&) { n += 4; }
  void f64(double&) { n += 8; }
  void text(std::string&, size_t width) { n += width; }
  void pad(size_t k) { n += k; }
  void crc() { n += 2; }
};
}  // namespace

// Takes the size from the field walk itself, with a default entry as scratch, so there is no
// second list of sizes to keep in step when the walk in kitVisitEntry changes. The two CRC bytes
// are in the total when the walk visits a CRC.
size_t kitEntrySize(int kitVersion, int kind) {
  KitTableEntry scratch;
  SizeVisitor v;
  kitVisitEntry(kitVersion, kind, scratch, v);
  return v.n;
}

// ---- entities

bool kitFlatType(int kitVersion, int type) {
  // These are the three types whose newer layouts hold points in the fmXYFlat form (r10Line,
  // r10Point, r10Face3d), which serve "AC1009" as well. This list and those tables must change
  // together.
  return kitVersion >= 3 && (type == etLine || type == etPoint || type == et3dFace);
}

namespace {
// Three short builders keep the layouts below readable: S makes a step that is unconditional, O
// one that is there when its option bit is set, N one that is there when the bit is clear. The
// order of the steps is part of the format, so moving one changes what is read and written.
constexpr KitBodyStep S(KitField f, KitForm m) { return {f, m, kcAlways, 0}; }
constexpr KitBodyStep O(KitField f, KitForm m, uint16_t opt) { return {f, m, kcOpt, opt}; }
constexpr KitBodyStep N(KitField f, KitForm m, uint16_t opt) { return {f, m, kcNotOpt, opt}; }

// Releases up to "AC1004" (kitVersion 0..2).
const KitBodyStep oldLine[] = {S(kfPt10, fmXY), S(kfPt11, fmXY)};
const KitBodyStep oldPoint[] = {S(kfPt10, fmXY)};
const KitBodyStep oldCircle[] = {S(kfPt10, fmXY), S(kfR40, fmReal)};
const KitBodyStep oldShape[] = {S(kfPt10, fmXY), S(kfR40, fmReal), S(kfShapeNumber, fmByte),
                                O(kfA50, fmReal, 0x01), O(kfStyle, fmByte, 0x02)};
// The optional fields follow their bits from lowest to highest. Options 0x41, for example, give
// the point, R40 and the text, then A50 (0x01) and the second point (0x40), with nothing for the
// bits between.
const KitBodyStep oldText[] = {S(kfPt10, fmXY),           S(kfR40, fmReal),
                               S(kfText1, fmText),        O(kfA50, fmReal, 0x01),
                               O(kfR41, fmReal, 0x02),    O(kfA51, fmReal, 0x04),
                               O(kfStyle, fmByte, 0x08),  O(kfI71, fmByte, 0x10),
                               O(kfI72, fmByte, 0x20),    O(kfPt11, fmXY, 0x40)};
const KitBodyStep oldArc[] = {S(kfPt10, fmXY), S(kfR40, fmReal), S(kfA50, fmReal),
                              S(kfA51, fmReal)};
// Serves etTrace and etSolid alike, with four corners and no option bits.
const KitBodyStep oldTrace[] = {S(kfPt10, fmXY), S(kfPt11, fmXY), S(kfPt12, fmXY),
                                S(kfPt13, fmXY)};
const KitBodyStep oldBlock[] = {S(kfPt10, fmXY)};
// A50 stands between R42 (0x02) and R43 (0x08), so the field numbers do not run in order, but the
// option bits do. Options 0x0C give A50 and then R43.
const KitBodyStep oldInsert[] = {S(kfBlock, fmShort),    S(kfPt10, fmXY),
                                 O(kfR41, fmReal, 0x01), O(kfR42, fmReal, 0x02),
                                 O(kfA50, fmReal, 0x04), O(kfR43, fmReal, 0x08),
                                 O(kfI70, fmWord, 0x10), O(kfI71, fmWord, 0x20),
                                 O(kfR44, fmReal, 0x40), O(kfR45, fmReal, 0x80)};
// The third text comes before the second. Bit 0x01 has no step here, while oldAttrib uses it for
// I73; from 0x02 up the two tables give the bits the same fields.
const KitBodyStep oldAttdef[] = {S(kfPt10, fmXY),          S(kfR40, fmReal),
                                 S(kfText1, fmText),       S(kfText3, fmText),
                                 S(kfText2, fmText),       S(kfI70, fmByte),
                                 O(kfA50, fmReal, 0x02),   O(kfR41, fmReal, 0x04),
                                 O(kfA51, fmReal, 0x08),   O(kfStyle, fmByte, 0x10),
                                 O(kfI71, fmByte, 0x20),   O(kfI72, fmByte, 0x40),
                                 O(kfPt11, fmXY, 0x80)};
// oldAttdef without the third text and with I73 at bit 0x01. Bits 0x01 to 0x80 are all taken, so
// the fields that r12Attrib adds start at 0x100.
const KitBodyStep oldAttrib[] = {S(kfPt10, fmXY),          S(kfR40, fmReal),
                                 S(kfText1, fmText),       S(kfText2, fmText),
                                 S(kfI70, fmByte),         O(kfI73, fmShort, 0x01),
                                 O(kfA50, fmReal, 0x02),   O(kfR41, fmReal, 0x04),
                                 O(kfA51, fmReal, 0x08),   O(kfStyle, fmByte, 0x10),
                                 O(kfI71, fmByte, 0x20),   O(kfI72, fmByte, 0x40),
                                 O(kfPt11, fmXY, 0x80)};
// Serves all releases: the body is one long value, reached through kitEntityLong.
const KitBodyStep oldSeqend[] = {S(kfSeqend, fmLong)};
// No step is unconditional, so a polyline with options 0 has an empty body.
const KitBodyStep oldPolyline[] = {O(kfI70, fmByte, 0x01), O(kfR40, fmReal, 0x02),
                                   O(kfR41, fmReal, 0x04)};
// Only the location is unconditional. r12Vertex keeps these five option bits and makes the
// location conditional as well.
const KitBodyStep oldVertex[] = {S(kfPt10, fmXY), O(kfR40, fmReal, 0x01),
                                 O(kfR41, fmReal, 0x02), O(kfR42, fmReal, 0x04),
                                 O(kfI70, fmByte, 0x08), O(kfA50, fmReal, 0x10)};
// A point's Z is a step of its own right after its X and Y, so kfPt10 and kfPt11 each occur twice.
// With options 0x02 the body is x and y of the first point, then x, y and z of the second: five
// reals.
const KitBodyStep oldLine3d[] = {S(kfPt10, fmXY), O(kfPt10, fmZ, 0x01), S(kfPt11, fmXY),
                                 O(kfPt11, fmZ, 0x02)};
// The same split as in oldLine3d, with one Z bit per corner: options 0 give 8 reals, 0x0F gives
// 12.
const KitBodyStep oldFace3d[] = {S(kfPt10, fmXY), O(kfPt10, fmZ, 0x01), S(kfPt11, fmXY),
                                 O(kfPt11, fmZ, 0x02), S(kfPt12, fmXY), O(kfPt12, fmZ, 0x04),
                                 S(kfPt13, fmXY), O(kfPt13, fmZ, 0x08)};
// Bit 0x01 has no step here; the later dimension layouts use it for kfPt12. The highest bit is
// 0x100, so one byte cannot hold the options.
const KitBodyStep oldDim[] = {S(kfBlock, fmShort),      S(kfPt10, fmXY),
                              S(kfPt11, fmXY0),         O(kfI70, fmByte, 0x02),
                              O(kfText1, fmText, 0x04), O(kfPt13, fmXY, 0x08),
                              O(kfPt14, fmXY, 0x10),    O(kfPt15, fmXY, 0x20),
                              O(kfPt16, fmXY, 0x40),    O(kfR40, fmReal, 0x80),
                              O(kfA50, fmReal, 0x100)};

// "AC1006" (kitVersion 3).
const KitBodyStep r10Line[] = {S(kfPt10, fmXYFlat), S(kfPt11, fmXYFlat),
                               O(kfExtrusion, fmXYZ, 0x01)};
// The extrusion has bit 0x01 and comes before A50 (0x02), so it is not the last field here as it
// is in r10Line.
const KitBodyStep r10Point[] = {S(kfPt10, fmXYFlat), O(kfExtrusion, fmXYZ, 0x01),
                                O(kfA50, fmReal, 0x02)};
// The old circle with the extrusion added at the end. The old layout had no option bits, so the
// extrusion takes the first one, as in r10Arc and r10Trace.
const KitBodyStep r10Circle[] = {S(kfPt10, fmXY), S(kfR40, fmReal), O(kfExtrusion, fmXYZ, 0x01)};
const KitBodyStep r10Arc[] = {S(kfPt10, fmXY), S(kfR40, fmReal), S(kfA50, fmReal),
                              S(kfA51, fmReal), O(kfExtrusion, fmXYZ, 0x01)};
const KitBodyStep r10Trace[] = {S(kfPt10, fmXY), S(kfPt11, fmXY), S(kfPt12, fmXY),
                                S(kfPt13, fmXY), O(kfExtrusion, fmXYZ, 0x01)};
// The first ten steps are those of oldInsert with the same bits, which fill 0x01 to 0x80; the
// extrusion therefore takes 0x100.
const KitBodyStep r10Insert[] = {S(kfBlock, fmShort),    S(kfPt10, fmXY),
                                 O(kfR41, fmReal, 0x01), O(kfR42, fmReal, 0x02),
                                 O(kfA50, fmReal, 0x04), O(kfR43, fmReal, 0x08),
                                 O(kfI70, fmWord, 0x10), O(kfI71, fmWord, 0x20),
                                 O(kfR44, fmReal, 0x40), O(kfR45, fmReal, 0x80),
                                 O(kfExtrusion, fmXYZ, 0x100)};
// Bits 0x01 to 0x04 mean the same as in oldPolyline. The extrusion (0x08) sits between R41 and
// I71, not at the end. Here too, options 0 give an empty body.
const KitBodyStep r10Polyline[] = {O(kfI70, fmByte, 0x01),       O(kfR40, fmReal, 0x02),
                                   O(kfR41, fmReal, 0x04),       O(kfExtrusion, fmXYZ, 0x08),
                                   O(kfI71, fmWord, 0x10),       O(kfI72, fmWord, 0x20),
                                   O(kfI73, fmWord, 0x40),       O(kfI74, fmWord, 0x80),
                                   O(kfI75, fmWord, 0x100)};
// Both points carry their Z unconditionally, so the bits that oldLine3d uses for Z are free and
// 0x01 now means the extrusion. An option bit can be understood only together with the release.
const KitBodyStep r10Line3d[] = {S(kfPt10, fmXYZ), S(kfPt11, fmXYZ), O(kfExtrusion, fmXYZ, 0x01)};
// Bit 0x01 is I70 here, but the Z of the first corner in oldFace3d. This layout has no extrusion
// step.
const KitBodyStep r10Face3d[] = {S(kfPt10, fmXYFlat), S(kfPt11, fmXYFlat), S(kfPt12, fmXYFlat),
                                 S(kfPt13, fmXYFlat), O(kfI70, fmWord, 0x01)};
// The definition points (10, 13, 14, 15) keep their Z whatever the entity's
// elevation flag says (the elevation is then stored as well); the arc point
// (16) of an angular dimension goes without a Z, as in "AC1009", whose
// layout is this one with fields added at the end.
const KitBodyStep r10Dim[] = {S(kfBlock, fmShort),      S(kfPt10, fmXYZ),
                              S(kfPt11, fmXY0),         O(kfPt12, fmXY0, 0x01),
                              O(kfI70, fmByte, 0x02),   O(kfText1, fmText, 0x04),
                              O(kfPt13, fmXYZ, 0x08),   O(kfPt14, fmXYZ, 0x10),
                              O(kfPt15, fmXYZ, 0x20),   O(kfPt16, fmXY, 0x40),
                              O(kfR40, fmReal, 0x80),   O(kfA50, fmReal, 0x100)};

// "AC1009" (kitVersion 4).
const KitBodyStep r12Shape[] = {S(kfPt10, fmXY),         S(kfR40, fmReal),
                                S(kfShapeNumber, fmByte), O(kfA50, fmReal, 0x01),
                                O(kfStyle, fmByte, 0x02), O(kfR41, fmReal, 0x04),
                                O(kfA51, fmReal, 0x08),   O(kfExtrusion, fmXYZ, 0x10)};
// The ten steps of oldText, then the extrusion (0x80) and I73 (0x100), which takes the options
// past one byte. I73 is a byte here but a short in the two attribute layouts.
const KitBodyStep r12Text[] = {S(kfPt10, fmXY),           S(kfR40, fmReal),
                               S(kfText1, fmText),        O(kfA50, fmReal, 0x01),
                               O(kfR41, fmReal, 0x02),    O(kfA51, fmReal, 0x04),
                               O(kfStyle, fmByte, 0x08),  O(kfI71, fmByte, 0x10),
                               O(kfI72, fmByte, 0x20),    O(kfPt11, fmXY, 0x40),
                               O(kfExtrusion, fmXYZ, 0x80), O(kfI73, fmByte, 0x100)};
// Bit 0x01 has no step. Both texts are optional, so options 0 give the same body as oldBlock.
const KitBodyStep r12Block[] = {S(kfPt10, fmXY), O(kfText1, fmText, 0x02),
                                O(kfText3, fmText, 0x04)};
// oldAttdef with three additions: I73 as a short at bit 0x01, which goes before the other optional
// fields because the steps follow the bits, and the extrusion (0x100) and I74 (0x200) at the end.
const KitBodyStep r12Attdef[] = {S(kfPt10, fmXY),          S(kfR40, fmReal),
                                 S(kfText1, fmText),       S(kfText3, fmText),
                                 S(kfText2, fmText),       S(kfI70, fmByte),
                                 O(kfI73, fmShort, 0x01),   O(kfA50, fmReal, 0x02),
                                 O(kfR41, fmReal, 0x04),   O(kfA51, fmReal, 0x08),
                                 O(kfStyle, fmByte, 0x10), O(kfI71, fmByte, 0x20),
                                 O(kfI72, fmByte, 0x40),   O(kfPt11, fmXY, 0x80),
                                 O(kfExtrusion, fmXYZ, 0x100), O(kfI74, fmByte, 0x200)};
// r12Attdef without the third text; the option bits mean the same in both.
const KitBodyStep r12Attrib[] = {S(kfPt10, fmXY),          S(kfR40, fmReal),
                                 S(kfText1, fmText),       S(kfText2, fmText),
                                 S(kfI70, fmByte),         O(kfI73, fmShort, 0x01),
                                 O(kfA50, fmReal, 0x02),   O(kfR41, fmReal, 0x04),
                                 O(kfA51, fmReal, 0x08),   O(kfStyle, fmByte, 0x10),
                                 O(kfI71, fmByte, 0x20),   O(kfI72, fmByte, 0x40),
                                 O(kfPt11, fmXY, 0x80),   O(kfExtrusion, fmXYZ, 0x100),
                                 O(kfI74, fmByte, 0x200)};
// A polyface face record (flags 128 without 64) has no location of its own:
// option bit 0x4000 says the point is left out.
const KitBodyStep r12Vertex[] = {N(kfPt10, fmXY, 0x4000),   O(kfR40, fmReal, 0x01),
                                 O(kfR41, fmReal, 0x02),   O(kfR42, fmReal, 0x04),
                                 O(kfI70, fmByte, 0x08),   O(kfA50, fmReal, 0x10),
                                 O(kfI71, fmShort, 0x20),  O(kfI72, fmShort, 0x40),
                                 O(kfI73, fmShort, 0x80),  O(kfI74, fmShort, 0x100)};
// The steps of r10Dim with five more after them. A51 (0x800) comes after A52 and A53, bits 0x1000
// and 0x2000 have no step, and the dimension style uses 0x8000, the top bit of the 16-bit option
// mask.
const KitBodyStep r12Dim[] = {S(kfBlock, fmShort),      S(kfPt10, fmXYZ),
                              S(kfPt11, fmXY0),         O(kfPt12, fmXY0, 0x01),
                              O(kfI70, fmByte, 0x02),   O(kfText1, fmText, 0x04),
                              O(kfPt13, fmXYZ, 0x08),   O(kfPt14, fmXYZ, 0x10),
                              O(kfPt15, fmXYZ, 0x20),   O(kfPt16, fmXY, 0x40),
                              O(kfR40, fmReal, 0x80),   O(kfA50, fmReal, 0x100),
                              O(kfA52, fmReal, 0x200),  O(kfA53, fmReal, 0x400),
                              O(kfA51, fmReal, 0x800),  O(kfExtrusion, fmXYZ, 0x4000),
                              O(kfDimstyle, fmShort, 0x8000)};
// There are no conditional steps, so the options do not change which fields a viewport body has.
const KitBodyStep r12Viewport[] = {S(kfPt10, fmXYZ), S(kfR40, fmReal), S(kfR41, fmReal),
                                   S(kfI69, fmShort)};

// Takes the length from the array type, so a step added to a table reaches kitBodyLayout without a
// count to update. The layout arrays live for the whole run, so the spans stay valid after the
// call.
template <size_t N>
std::span<const KitBodyStep> sp(const KitBodyStep (&a)[N]) {
  return std::span<const KitBodyStep>(a, N);
}
}  // namespace

// Picks the table for a type by the first release with the newer layout. Three answers are
// possible: true with steps, true without steps (etEndblk, which has no body fields) and false for
// a type that is unknown or that the release lacks. The version itself is not checked: a value
// below 0 gets the oldest layout and one above 4 that of "AC1009".
bool kitBodyLayout(int kitVersion, int type, std::span<const KitBodyStep>& steps) {
  const int v = kitVersion;
  // Cleared first, so etEndblk and the false returns leave an empty span and not what the caller
  // held from an earlier entity.
  steps = {};
  switch (type) {
    case etLine: steps = v >= 3 ? sp(r10Line) : sp(oldLine); return true;
    case etPoint: steps = v >= 3 ? sp(r10Point) : sp(oldPoint); return true;
    case etCircle: steps = v >= 3 ? sp(r10Circle) : sp(oldCircle); return true;
    // Types tested with v >= 4 alone keep their old layout in "AC1006": a shape of version 3 uses
    // oldShape and a text oldText, neither of which has an extrusion step.
    case etShape: steps = v >= 4 ? sp(r12Shape) : sp(oldShape); return true;
    case etText: steps = v >= 4 ? sp(r12Text) : sp(oldText); return true;
    case etArc: steps = v >= 3 ? sp(r10Arc) : sp(oldArc); return true;
    case etTrace:
    case etSolid: steps = v >= 3 ? sp(r10Trace) : sp(oldTrace); return true;
    case etBlock: steps = v >= 4 ? sp(r12Block) : sp(oldBlock); return true;
    case etEndblk: return true;
    case etInsert: steps = v >= 3 ? sp(r10Insert) : sp(oldInsert); return true;
    case etAttdef: steps = v >= 4 ? sp(r12Attdef) : sp(oldAttdef); return true;
    case etAttrib: steps = v >= 4 ? sp(r12Attrib) : sp(oldAttrib); return true;
    case etSeqend: steps = sp(oldSeqend); return true;
    case etPolyline: steps = v >= 3 ? sp(r10Polyline) : sp(oldPolyline); return true;
    case etVertex: steps = v >= 4 ? sp(r12Vertex) : sp(oldVertex); return true;
    case et3dLine: steps = v >= 3 ? sp(r10Line3d) : sp(oldLine3d); return true;
    case et3dFace: steps = v >= 3 ? sp(r10Face3d) : sp(oldFace3d); return true;
    case etDimension:
      // The one type with three layouts, as both "AC1006" and "AC1009" have their own. The newest
      // release must be tested first, because v >= 4 and v == 3 lead to different tables.
      steps = v >= 4 ? sp(r12Dim) : v == 3 ? sp(r10Dim) : sp(oldDim);
      return true;
    case etViewport:
      // Viewport entities are known from "AC1009" on; for an older version the type is refused and
      // the steps stay empty.
      if (v < 4) return false;
      steps = sp(r12Viewport);
      return true;
    default: return false;
  }
}

// The accessors from here to kitEntityText turn a step's field into the member that holds it. A
// field is known to just one of them and the others return nullptr, so a caller can notice a form
// paired with the wrong field. The pointer leads into e and is good as long as e is. The extrusion
// counts as a point.
double* kitEntityPoint(KitEntity& e, KitField f) {
  switch (f) {
    case kfPt10: return e.pt10;
    case kfPt11: return e.pt11;
    case kfPt12: return e.pt12;
    case kfPt13: return e.pt13;
    case kfPt14: return e.pt14;
    case kfPt15: return e.pt15;
    case kfPt16: return e.pt16;
    case kfExtrusion: return e.extrusion;
    default: return nullptr;
  }
}

// Covers both the R and the A fields; an angle is handed out as it is held, with no change of unit
// here.
double* kitEntityReal(KitEntity& e, KitField f) {
  switch (f) {
    case kfR40: return &e.r40;
    case kfR41: return &e.r41;
    case kfR42: return &e.r42;
    case kfR43: return &e.r43;
    case kfR44: return &e.r44;
    case kfR45: return &e.r45;
    case kfA50: return &e.a50;
    case kfA51: return &e.a51;
    case kfA52: return &e.a52;
    case kfA53: return &e.a53;
    default: return nullptr;
  }
}

// Fields of different widths in the file share 16-bit members: kfStyle is an fmByte step and
// kfBlock an fmShort one, yet both come from here. The width in the file is set by the step's
// KitForm, not by the type of this pointer.
int16_t* kitEntityShort(KitEntity& e, KitField f) {
  switch (f) {
    case kfI69: return &e.i69;
    case kfI70: return &e.i70;
    case kfI71: return &e.i71;
    case kfI72: return &e.i72;
    case kfI73: return &e.i73;
    case kfI74: return &e.i74;
    case kfI75: return &e.i75;
    case kfBlock: return &e.block;
    case kfStyle: return &e.style;
    case kfDimstyle: return &e.dimstyle;
    case kfShapeNumber: return &e.shapeNumber;
    default: return nullptr;
  }
}

// kfSeqend is the one field held in 32 bits; any other gives nullptr.
int32_t* kitEntityLong(KitEntity& e, KitField f) {
  return f == kfSeqend ? &e.seqendAddress : nullptr;
}

std::string* kitEntityText(KitEntity& e, KitField f) {
  switch (f) {
    case kfText1: return &e.text1;
    case kfText2: return &e.text2;
    case kfText3: return &e.text3;
    default: return nullptr;
  }
}

// For most texts the limit is the room at the variable's offset, such as 33 bytes for DIMBLK.
// MENUNAME can be longer than the 15 bytes in its table row: its limit is the sum of a first part
// and a rest. It is recognised by its position in KitHeaderVars, not by its name.
size_t kitVarTextCapacity(const KitVarPlace& place) {
  if (place.varsOffset == offsetof(KitHeaderVars, menuname)) return kitMenuFirstPart + kitMenuRestSize;
  return place.size;
}

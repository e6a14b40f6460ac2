#include "output/dxf_writer.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "output/dwg_writer.h"
#include "output/entity_output.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace {

// Header variables that never come out in DXF in a given release.
bool skipHeaderVariable(const SysVar& v, int versionCode) {
  if (v.flags & (svNoDxf | svNoDxfHeader)) return true;
  if (versionCode > 9 && (v.flags & svView)) return true;
  if (versionCode < 11 && (v.flags & svFrom11)) return true;
  if (versionCode < 10 && (v.flags & svFrom10)) return true;
  return false;
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool named(const SysVar& v, const char* name) { return std::strcmp(v.name, name) == 0; }

int textGroup(const SysVar& v) {
  if (named(v, "CELTYPE")) return 6;
  if (named(v, "CLAYER")) return 8;
  if (named(v, "HANDSEED")) return 5;
  if (named(v, "TEXTSTYLE")) return 7;
  if (named(v, "DIMSTYLE") || named(v, "PUCSNAME") || named(v, "UCSNAME")) return 2;
  return 1;
}

// The release text of the output for ACADVER.
std::string acadver(int versionCode) {
  std::string text = "AC1009";
  if (versionCode == 10) text[5] = '6';
  if (versionCode < 10) text[5] = static_cast<char>('0' + versionCode - 5);
  return text;
}

// The colour number of a CECOLOR text: its leading digits, 256 for BYLAYER.
int16_t colourNumber(const std::string& text) {
  if (text == "BYLAYER") return 256;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + (c - '0');
    if (value > 32767) break;
  }
  return static_cast<int16_t>(value);
}

void writeHeaderVariable(std::FILE* out, const SysVar& v, Item& value, int versionCode,
                         int digits) {
  int dimension = versionCode > 9 ? 3 : 2;
  ItemList item(newItem(0));
  Item* it = item.head();
  switch (value.code) {
    case ctReal:
      it->code = named(v, "ANGBASE") || named(v, "SNAPANG") ? 50 : 40;
      it->value.real = value.value.real;
      if (startsWith(v.name, "TD")) digits = 9;
      break;
    case ctPoint2:
      dimension = 2;
      [[fallthrough]];
    case ctPoint3:
      it->code = 10;
      std::memcpy(it->value.point, value.value.point, sizeof it->value.point);
      if (versionCode < 11 && startsWith(v.name, "EXT")) dimension = 2;
      break;
    case ctShort:
    case ctFlag:
      it->code = 70;
      it->value.i16 = value.value.i16;
      break;
    case ctString:
      if (named(v, "CECOLOR")) {
        it->code = 62;
        it->value.i16 = colourNumber(value.text);
      } else {
        it->code = static_cast<int16_t>(textGroup(v));
        it->text = named(v, "ACADVER") ? acadver(versionCode) : value.text;
        // No handles, and no current dimension style: the values the CAD
        // application writes (an empty handle seed is no hexadecimal number).
        if (it->text.empty() && named(v, "HANDSEED")) it->text = "0";
        if (it->text.empty() && named(v, "DIMSTYLE")) it->text = "*UNNAMED";
      }
      break;
    default:
      return;  // a kind the header has no layout for
  }
  const char* name = named(v, "MENUNAME") ? "MENU" : named(v, "HANDLES") ? "HANDLING" : v.name;
  std::fprintf(out, "  9\r\n$%s\r\n", name);
  writeItems(item.head(), out, dimension, digits);
}

void beginTable(std::FILE* out, const char* name, int count) {
  std::fprintf(out, "  0\r\nTABLE\r\n  2\r\n%s\r\n  70\r\n%6d\r\n", name, count);
}
void endTable(std::FILE* out) { std::fputs("  0\r\nENDTAB\r\n", out); }

bool own(const KitTableEntry& e) { return e.link == -1 || !(e.flags & 0x10); }

// The kit's layer colour in DXF: 0 (by layer) is 256, -1 (by block) is 0.
int layerColour(int16_t colour) { return colour == 0 ? 256 : colour == -1 ? 0 : colour; }

std::string linetypeName(int index) {
  const auto& lt = drawingState.kit.tables[kitLinetypeTable];
  if (index < 0 || index >= static_cast<int>(lt.size())) return "CONTINUOUS";
  return lt[index].name;
}

void writeEntries(std::FILE* out, ItemBuilder& b, int dimension, int digits) {
  ItemList list = b.take();
  writeItems(list.head(), out, dimension, digits);
}

void writeVportEntry(std::FILE* out, const KitTableEntry& e, int digits, int dimension) {
  double ll[2] = {e.vpLowerLeft[0], e.vpLowerLeft[1]};
  ItemBuilder flat("VPORT");
  flat.text(2, e.name).i16(70, e.flags & 0x7F);
  flat.point(10, ll, 2).point(11, e.vpUpperRight, 2).point(12, e.vpCenter, 2);
  flat.point(13, e.vpSnapBase, 2).point(14, e.vpSnapUnit, 2).point(15, e.vpGridUnit, 2);
  writeEntries(out, flat, 2, digits);
  ItemBuilder rest;
  rest.point(16, e.viewDir, 3).point(17, e.target, 3);
  rest.real(40, e.vpViewSize).real(41, e.vpAspect).real(42, e.lensLength);
  rest.real(43, e.frontZ).real(44, e.backZ).real(50, e.vpSnapAngle).real(51, e.twist);
  rest.i16(71, e.viewMode).i16(72, e.vpCircleZoom).i16(73, e.vpFastZoom);
  rest.i16(74, e.vpUcsIcon).i16(75, e.vpSnapMode).i16(76, e.vpGridMode);
  rest.i16(77, e.vpSnapStyle).i16(78, e.vpSnapIsoPair);
  writeEntries(out, rest, dimension, digits);
}

void writeVportTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitVportTable]) {
    if (!e.deleted) writeVportEntry(out, e, digits, dimension);
  }
}

// The value of a view variable, or `fallback` when the drawing has none.
double viewReal(const char* name, double fallback) {
  Item v;
  if (getVar(name, &v) != resNormal || v.code != ctReal) return fallback;
  return v.value.real;
}
int16_t viewShort(const char* name) {
  Item v;
  if (getVar(name, &v) != resNormal || (v.code != ctShort && v.code != ctFlag)) return 0;
  return v.value.i16;
}
void viewPoint(const char* name, double* p, int n) {
  Item v;
  if (getVar(name, &v) != resNormal || (v.code != ctPoint2 && v.code != ctPoint3)) return;
  for (int i = 0; i < n; ++i) p[i] = v.value.point[i];
}

// Releases before 10 keep the view, snap and grid settings as header
// variables; from release 10 on a DXF holds them in the VPORT table only, so
// a drawing without viewports would lose them. It gets the *ACTIVE entry its
// header describes (the window's corners and aspect ratio, which the header
// does not know, as the CAD application sets them for a new drawing).
KitTableEntry activeViewportFromHeader() {
  KitSession& kit = drawingState.kit;
  KitTableEntry e;
  e.kind = kitVportTable;
  e.name = "*ACTIVE";
  e.link = -1;
  e.vpUpperRight[0] = e.vpUpperRight[1] = 1.0;
  viewPoint("VIEWCTR", e.vpCenter, 2);
  viewPoint("SNAPBASE", e.vpSnapBase, 2);
  viewPoint("SNAPUNIT", e.vpSnapUnit, 2);
  viewPoint("GRIDUNIT", e.vpGridUnit, 2);
  viewPoint("VIEWDIR", e.viewDir, 3);
  if (e.viewDir[0] == 0 && e.viewDir[1] == 0 && e.viewDir[2] == 0) e.viewDir[2] = 1.0;
  viewPoint("TARGET", e.target, 3);
  e.vpViewSize = viewReal("VIEWSIZE", 1.0);
  e.vpAspect = 1.0;
  e.lensLength = viewReal("LENSLENGTH", 50.0);
  if (e.lensLength <= 0) e.lensLength = 50.0;
  e.frontZ = viewReal("FRONTZ", 0);
  e.backZ = viewReal("BACKZ", 0);
  e.vpSnapAngle = viewReal("SNAPANG", 0);
  e.twist = viewReal("VIEWTWIST", 0);
  e.viewMode = viewShort("VIEWMODE");
  e.vpCircleZoom = kit.header.vars.zoompercent > 0 ? kit.header.vars.zoompercent : 100;
  e.vpFastZoom = kit.header.vars.fastzoom;
  e.vpUcsIcon = viewShort("UCSICON");
  e.vpSnapMode = viewShort("SNAPMODE");
  e.vpGridMode = viewShort("GRIDMODE");
  e.vpSnapStyle = viewShort("SNAPSTYL");
  e.vpSnapIsoPair = viewShort("SNAPISOPAIR");
  return e;
}

bool hasLiveEntry(int kind) {
  for (const KitTableEntry& e : drawingState.kit.tables[kind]) {
    if (!e.deleted) return true;
  }
  return false;
}

void writeLinetypeTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitLinetypeTable]) {
    if (e.deleted || !own(e)) continue;
    ItemBuilder b("LTYPE");
    b.text(2, e.name).i16(70, e.flags & 0x7F).text(3, e.description);
    b.i16(72, e.alignment ? e.alignment : 'A').i16(73, e.dashCount).real(40, e.patternLength);
    for (int i = 0; i < e.dashCount && i < static_cast<int>(e.dashes.size()); ++i) {
      b.real(49, e.dashes[i]);
    }
    writeEntries(out, b, dimension, digits);
  }
}

void writeLayerTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitLayerTable]) {
    if (e.deleted || !own(e)) continue;
    ItemBuilder b("LAYER");
    b.text(2, e.name).i16(70, e.flags & 0x7F).i16(62, layerColour(e.color));
    b.text(6, linetypeName(e.linetype));
    writeEntries(out, b, dimension, digits);
  }
}

void writeStyleTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitStyleTable]) {
    if (e.deleted || !own(e)) continue;
    ItemBuilder b("STYLE");
    b.text(2, (e.flags & 0x01) ? std::string() : e.name).i16(70, e.flags & 0x7F);
    b.real(40, e.height).real(41, e.widthFactor).real(50, e.oblique).i16(71, e.generation);
    b.real(42, e.lastHeight).text(3, e.fontFile).text(4, e.bigFontFile);
    writeEntries(out, b, dimension, digits);
  }
}

void writeViewTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitViewTable]) {
    if (e.deleted) continue;
    ItemBuilder flat("VIEW");
    flat.text(2, e.name).i16(70, e.flags & 0x7F).real(40, e.viewHeight).real(41, e.viewWidth);
    flat.point(10, e.viewCenter, 2);
    writeEntries(out, flat, 2, digits);
    ItemBuilder rest;
    rest.point(11, e.viewDir, 3).point(12, e.target, 3).real(42, e.lensLength);
    rest.real(43, e.frontZ).real(44, e.backZ).real(50, e.twist).i16(71, e.viewMode);
    writeEntries(out, rest, dimension, digits);
  }
}

void writeUcsTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitUcsTable]) {
    if (e.deleted) continue;
    ItemBuilder b("UCS");
    b.text(2, e.name).i16(70, e.flags & 0x7F);
    b.point(10, e.ucsOrigin, 3).point(11, e.ucsXDir, 3).point(12, e.ucsYDir, 3);
    writeEntries(out, b, dimension, digits);
  }
}

void writeDimstyleTable(std::FILE* out, int digits, int dimension) {
  for (const KitTableEntry& e : drawingState.kit.tables[kitDimstyleTable]) {
    if (e.deleted || !own(e)) continue;
    const KitTableEntry::Dim& d = e.dim;
    ItemBuilder b("DIMSTYLE");
    b.text(2, e.name).i16(70, e.flags & 0x7F);
    b.text(3, d.dimpost).text(4, d.dimapost).text(5, d.dimblk).text(6, d.dimblk1);
    b.text(7, d.dimblk2);
    b.real(40, d.dimscale).real(41, d.dimasz).real(42, d.dimexo).real(43, d.dimdli);
    b.real(44, d.dimexe).real(45, d.dimrnd).real(46, d.dimdle).real(47, d.dimtp);
    b.real(48, d.dimtm).real(140, d.dimtxt).real(141, d.dimcen).real(142, d.dimtsz);
    b.real(143, d.dimaltf).real(144, d.dimlfac).real(145, d.dimtvp).real(146, d.dimtfac);
    b.real(147, d.dimgap);
    b.i16(71, d.dimtol).i16(72, d.dimlim).i16(73, d.dimtih).i16(74, d.dimtoh);
    b.i16(75, d.dimse1).i16(76, d.dimse2).i16(77, d.dimtad).i16(78, d.dimzin);
    b.i16(170, d.dimalt).i16(171, d.dimaltd).i16(172, d.dimtofl).i16(173, d.dimsah);
    b.i16(174, d.dimtix).i16(175, d.dimsoxd).i16(176, d.dimclrd).i16(177, d.dimclre);
    b.i16(178, d.dimclrt);
    writeEntries(out, b, dimension, digits);
  }
}

long writeAppidTable(std::FILE* out, int digits, int dimension, bool haveProto) {
  const auto& apps = drawingState.kit.tables[kitAppidTable];
  if (haveProto) {
    beginTable(out, "APPID", static_cast<int>(apps.size()));
    for (const KitTableEntry& e : apps) {
      if (e.deleted) continue;
      ItemBuilder b("APPID");
      b.text(2, e.name).i16(70, e.flags & 0x7F);
      writeEntries(out, b, dimension, digits);
    }
    endTable(out);
    return -1;
  }
  // The application ids are known only once the entities are written: keep
  // room for them, filled in after the end of the file.
  beginTable(out, "APPID", dxfAppidSlots);
  long first = std::ftell(out);
  std::string slot = "999\r\nAppid slot" + std::string(47, ' ') + "\r\n";
  for (int i = 0; i < dxfAppidSlots; ++i) std::fputs(slot.c_str(), out);
  endTable(out);
  return first;
}

// In a shared library an anonymous block's record, and the INSERTs and
// DIMENSIONs that use it, carry "_" and the storing drawing's tag after the
// block's own name, so that the blocks of different drawings differ. A DXF
// file holds one drawing and names its blocks as the drawing does.
void dropDrawingTag(Item* head) {
  if (libSession.libraryKind != kindShared || head->code != 0) return;
  if (head->text != "BLOCK" && head->text != "INSERT" && head->text != "DIMENSION") return;
  for (Item* it = head->next; it; it = it->next) {
    if (it->code != 2 || it->text.empty() || it->text[0] != '*') continue;
    size_t cut = it->text.find('_');
    if (cut != std::string::npos) it->text.resize(cut);
  }
}

// An entity from the source, made ready for output.
[[nodiscard]] Status writeSourceEntity(OutputState& out, ItemList& entity, const std::string* blockName) {
  Item* head = entity.head();
  if (!head) return Status::ok();
  if (blockName && head->code == 0 && head->text == "BLOCK" && !findItem(head, 2)) {
    Item* name = newItem(2);
    name->text = *blockName;
    name->next = head->next;
    head->next = name;
  }
  dropDrawingTag(head);
  return writeEntity(out, head);
}

// Writes the entities a source hands out; once one cannot be written, the
// rest are passed over and `status` keeps why.
struct SourceEntityWriting {
  OutputState& out;
  Status status;
  void write(ItemList& entity, const std::string* blockName) {
    if (status.isOk()) status = writeSourceEntity(out, entity, blockName);
  }
};

// The prototype drawing's VIEWPORT entities (the drawing's paper-space
// viewports, with their extended data; a prototype holds no other entities)
// follow the decoded ones, as in a release 12 DXF. They are read in the
// prototype's own release, whatever release the output has been given (the
// linetype codes of entities differ between releases 10 and 12).
[[nodiscard]] Status writePrototypeEntities(OutputState& out) {
  const int outputKitVersion = drawingState.kit.header.kitVersion;
  const int readVersionCode = drawingState.versionCode;
  const std::string& versionText = drawingState.kit.header.versionText;
  int fileVersion = versionText.size() == 6 ? kitVersionOf(versionText.c_str()) : -1;
  if (fileVersion >= 0) {
    drawingState.kit.header.kitVersion = fileVersion;
    drawingState.versionCode = fileVersion + 7;
  }
  ItemList apps(newItem(ctString));
  apps.head()->text = "*";
  EntityName name{}, next{};
  Status written;
  Result<EntityStep> step = entityNext(nullptr, &name);
  while (written.isOk()) {
    if (step.failed()) {
      written = step.status();
      break;
    }
    if (step.value() != EntityStep::entity) break;
    Result<ItemList> entity = entityGet(&name, apps.head());
    if (entity.failed()) {
      written = entity.status();
      break;
    }
    const Item* head = entity.value().head();
    if (head && head->code == 0 && head->text == "VIEWPORT") written = writeEntity(out, head);
    if (written.failed()) break;
    step = entityNext(&name, &next);
    name = next;
  }
  drawingState.kit.header.kitVersion = outputKitVersion;
  drawingState.versionCode = readVersionCode;
  return written;
}

}  // namespace

void writeDxfHeader(std::FILE* out, int versionCode, int digits) {
  std::fputs("  0\r\nSECTION\r\n  2\r\nHEADER\r\n", out);
  for (const SysVar& v : sysVarTable) {
    if (skipHeaderVariable(v, versionCode)) continue;
    Item value;
    if (getVar(v.name, &value) != resNormal) continue;
    writeHeaderVariable(out, v, value, versionCode, digits);
  }
  std::fputs("  0\r\nENDSEC\r\n", out);
}

long writeDxfTables(std::FILE* out, int versionCode, int digits, bool haveProto) {
  int dimension = versionCode > 9 ? 3 : 2;
  long firstSlot = -1;
  std::fputs("  0\r\nSECTION\r\n  2\r\nTABLES\r\n", out);
  struct Table {
    int kind;
    const char* name;
    void (*write)(std::FILE*, int, int);
  } tables[] = {
      {kitVportTable, "VPORT", writeVportTable},
      {kitLinetypeTable, "LTYPE", writeLinetypeTable},
      {kitLayerTable, "LAYER", writeLayerTable},
      {kitStyleTable, "STYLE", writeStyleTable},
      {kitViewTable, "VIEW", writeViewTable},
      {kitUcsTable, "UCS", writeUcsTable},
      {kitAppidTable, "APPID", nullptr},
      {kitDimstyleTable, "DIMSTYLE", writeDimstyleTable},
  };
  for (const Table& t : tables) {
    if (t.kind == kitVportTable && versionCode > 9 && !hasLiveEntry(kitVportTable)) {
      beginTable(out, "VPORT", 1);
      writeVportEntry(out, activeViewportFromHeader(), digits, dimension);
      endTable(out);
      continue;
    }
    if (t.kind == kitAppidTable) {
      if (versionCode > 10) firstSlot = writeAppidTable(out, digits, dimension, haveProto);
      continue;
    }
    // Every table of the output's release is written, an empty one with the
    // count 0, as the CAD application writes them. Releases before 10 know
    // no VPORT and UCS tables, before 11 no DIMSTYLE.
    if ((t.kind == kitVportTable || t.kind == kitUcsTable) && versionCode < 10) continue;
    if (t.kind == kitDimstyleTable && versionCode < 11) continue;
    beginTable(out, t.name, static_cast<int>(drawingState.kit.tables[t.kind].size()));
    t.write(out, digits, dimension);
    endTable(out);
  }
  std::fputs("  0\r\nENDSEC\r\n", out);
  return firstSlot;
}

void fillAppidSlots(std::FILE* out, long firstSlot) {
  // "  0\r\nAPPID\r\n  2\r\n", the name, "\r\n 70\r\n   64", and the slot's CR LF.
  constexpr size_t longestSlotName = dxfAppidSlotBytes - 17 - 12 - 2;
  int placed = 0;
  for (const KitTableEntry& e : drawingState.kit.tables[kitAppidTable]) {
    if (placed >= dxfAppidSlots) break;
    std::string name = dxfText(e.name);
    // A name too long for its slot would run into the next one.
    if (e.deleted || name.size() > longestSlotName) continue;
    std::fseek(out, firstSlot + static_cast<long>(dxfAppidSlotBytes) * placed, SEEK_SET);
    std::fprintf(out, "  0\r\nAPPID\r\n  2\r\n%s\r\n 70\r\n   64", name.c_str());
    ++placed;
  }
  std::fseek(out, 0, SEEK_END);
}

Status writeDxf(OutputState& state, const std::string& path, bool haveProto, DrawingSource& source) {
  int versionCode = drawingState.kit.header.kitVersion + 7;
  int digits = state.options.dxfDigits;
  state.versionCode = versionCode;
  Item handles;
  source.setHandles(getVar("HANDLES", &handles) == resNormal && handles.value.i16 != 0);

  std::FILE* out = openFile(path, "wb");
  if (!out) return Status::error("\nCannot open " + path + ".");
  FileHandle closer(out);
  state.dxfFile = out;

  writeDxfHeader(out, versionCode, digits);
  state.pointDimension = versionCode > 9 ? 3 : 2;
  long firstSlot = writeDxfTables(out, versionCode, digits, haveProto);

  std::fputs("  0\r\nSECTION\r\n  2\r\nBLOCKS\r\n", out);
  // Each entity is written as it is decoded and freed at once: a drawing of
  // millions of entities is never held whole.
  SourceEntityWriting writing{state, Status::ok()};
  for (int k = 0; k < source.blockCount(); ++k) {
    const std::string name = source.blockName(k);
    const bool read = source.eachBlockEntity(k, [&name, &writing](ItemList& e) { writing.write(e, &name); });
    QOR_TRY(writing.status);
    if (!read) return source.failure();
  }
  std::fputs("  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nENTITIES\r\n", out);
  const bool read = source.eachDrawingEntity([&writing](ItemList& e) { writing.write(e, nullptr); });
  QOR_TRY(writing.status);
  if (!read) return source.failure();
  // The prototype drawing holds the drawing's paper-space viewports.
  if (haveProto) QOR_TRY(writePrototypeEntities(state));
  std::fputs("  0\r\nENDSEC\r\n  0\r\nEOF\r\n", out);

  if (firstSlot >= 0) fillAppidSlots(out, firstSlot);

  state.dxfFile = nullptr;
  bool failed = std::ferror(out) != 0;
  if (std::fclose(closer.release()) != 0) failed = true;
  if (failed) return Status::error("\nCannot write to temporary file " + path + ".");
  return Status::ok();
}

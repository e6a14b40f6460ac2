#include "defjam/drawing_decoder.h"

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "access/drawing_tables.h"
#include "defjam/block_header.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"
#include "defjam/entity_record.h"
#include "defjam/table_records.h"
#include "dwgkit/kit.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/entity_output.h"
#include "output/shapes.h"
#include "platform/console.h"

namespace {

// A record fills the live entry of its name when the drawing being written
// has one already (a new drawing's defaults); otherwise it is appended.
// Shape files' style entries, which have no names, are told apart by their
// font files.
void addEntry(OutputState& out, int kind, KitTableEntry entry) {
  KitSession& kit = drawingState.kit;
  entry.kind = kind;
  auto same = [&](const KitTableEntry& e) {
    if (e.deleted || e.name != entry.name) return false;
    return kind != kitStyleTable || !entry.name.empty() || e.fontFile == entry.fontFile;
  };
  for (KitTableEntry& e : kit.tables[kind]) {
    if (same(e)) {
      e = std::move(entry);
      clearLookupCaches(out);
      return;
    }
  }
  kit.tables[kind].push_back(std::move(entry));
  ++kit.header.tables[kind].count;
  clearLookupCaches(out);
}

int decodeLinetype(Decoder& d, LibRecordItem* record, DjReader& r) {
  LinetypeRecord lt;
  if (!readLinetypeRecord(d.codec, r, record->name, lt)) return 0;
  KitTableEntry e;
  e.name = lt.name;
  e.description = lt.name;
  size_t n = std::min(lt.dashes.size(), e.dashes.size());
  e.dashCount = static_cast<uint8_t>(n);
  double total = 0;
  for (size_t i = 0; i < n; ++i) {
    e.dashes[i] = lt.dashes[i];
    total += std::fabs(lt.dashes[i]);
  }
  e.patternLength = total;
  e.flags = 64;
  e.alignment = 'A';
  e.link = -1;
  addEntry(d.out, kitLinetypeTable, std::move(e));
  return 1;
}

int decodeLayer(Decoder& d, LibRecordItem* record, DjReader& r) {
  LayerRecord la;
  if (!readLayerRecord(d.codec, r, record->name, la)) return 0;
  KitTableEntry e;
  e.name = la.name;
  e.color = la.color;
  e.flags = la.flags;
  e.link = -1;
  e.linetype = static_cast<int16_t>(lookupLinetype(d.out, la.linetype.empty() ? "CONTINUOUS" : la.linetype));
  addEntry(d.out, kitLayerTable, std::move(e));
  return 1;
}

int decodeStyle(Decoder& d, LibRecordItem* record, DjReader& r) {
  StyleRecord st;
  if (!readStyleRecord(d.codec, r, record->name, st)) return 0;
  KitTableEntry e;
  // A record named "*" and a font file is a shape file's entry, which has no
  // name in a drawing.
  if (st.name.empty() || st.name[0] != '*') e.name = st.name;
  e.height = st.height;
  e.widthFactor = st.widthFactor;
  e.oblique = st.oblique;
  e.generation = static_cast<uint8_t>(st.generation);
  e.flags = static_cast<uint8_t>(st.flags);
  e.fontFile = st.fontFile;
  e.bigFontFile = st.bigFontFile;
  e.link = -1;
  addEntry(d.out, kitStyleTable, std::move(e));
  return 1;
}

bool isType(const Item* list, int type) { return list && list->code == 0 && list->text == entityTypeTable[type]; }

void registerApplications(const Item* list) {
  for (const Item* it = list; it; it = it->next)
    if (it->code == 1001 && it->text != "ACAD") registerAppId(it->text);
}

// The block table name of a record name: a shared library's anonymous
// blocks carry "_" and the drawing tag after their own name.
std::string definitionName(const std::string& name) {
  if (!name.empty() && name[0] == '*') {
    size_t cut = name.find('_');
    if (cut != std::string::npos) return name.substr(0, cut);
  }
  return name;
}

// DXF output names shapes: "file*number" becomes the shape's name when the
// shape file holds it.
void nameShape(Decoder& d, Item* list) {
  Item* name = findItem(list, 2);
  if (!name) return;
  size_t star = name->text.find('*');
  if (star == std::string::npos) return;
  std::string file = name->text.substr(0, star);
  int number = std::atoi(name->text.c_str() + star + 1);
  auto found = d.shapeFiles.find(file);
  if (found == d.shapeFiles.end()) found = d.shapeFiles.emplace(file, shapeEntries(readShapeFile(file))).first;
  for (const ShapeInfo& s : found->second)
    if (s.number == number) {
      name->text = s.name;
      return;
    }
}

// False when the sink refuses the entity (the coding fails with it).
bool deliver(Decoder& d, ItemList& list, const EntitySink& sink) {
  registerApplications(list.head());
  if (d.state.dxf && isType(list.head(), etShape)) nameShape(d, list.head());
  if (!d.state.dxf && isType(list.head(), etViewport)) {
    d.out.viewports.push_back(std::move(list));
    return true;
  }
  if (sink && !sink(list)) return codecFailureNoted(d.codec, "\nUnable to make entity: " + itemListText(list.head()));
  return true;
}

std::string hexHandle(uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return s;
}

// Gives an entity the next free handle of the drawing being written and
// moves the drawing's handle seed past it.
void renumber(Decoder& d, ItemList& entity) {
  Item* handle = findItem(entity.head(), 5);
  if (!handle) return;
  if (d.state.seed == 0) d.state.seed = 1;
  handle->text = hexHandle(d.state.seed++);
  uint8_t* seed = drawingState.kit.header.vars.handseed;
  for (int i = 7; i >= 0; --i) seed[i] = static_cast<uint8_t>(d.state.seed >> (8 * (7 - i)));
}

int decodeBlock(Decoder& d, LibRecordItem* record, DjReader& r, const EntitySink& sink) {
  BlockHeader h;
  if (!readRecordHeader(d, record, r, h)) return codecFailureNoted(d.codec, "");
  const bool own = record == libSession.records.first;
  // A shared library keeps one record per block name: the one the first
  // drawing that used the name stored, with that drawing's handles, which may
  // be handles of this drawing's own entities. The drawing's member record
  // comes before the block records stored with it, so a block record found
  // before it was stored by another drawing.
  const bool foreign = !own && d.state.handles && libSession.libraryKind == kindShared && libSession.records.first &&
                       record->recordOffset < libSession.records.first->recordOffset;
  ItemList entity;
  if (libSession.libraryKind == kindArchive) {
    if (!readEntity(d.codec, r, true, entity)) return 0;
    // A block's definition opens with its BLOCK entity; anything else would
    // be written as a definition no reader accepts.
    if (!own && !isType(entity.head(), etBlock)) return codecError(d.codec, "\nError: invalid data in temp file."), 0;
    if (d.state.dxf && isType(entity.head(), etBlock)) {
      Item* name = newItem(2);
      name->text = record->name;
      name->next = entity.head()->next;
      entity.head()->next = name;
    }
  } else {
    double base[3];
    std::memcpy(base, h.base, sizeof base);
    entity = ItemList(buildItemList(ctEntType, "BLOCK", 2, record->name.c_str(), 70, static_cast<int16_t>(h.flags),
                                    10, base, 1, h.path.c_str(), 0));
  }
  for (bool first = true;; first = false) {
    bool end = isType(entity.head(), etEndblk);
    // Only the first entity of a block's definition is its BLOCK.
    if (!own && !first && isType(entity.head(), etBlock)) return codecError(d.codec, "\nError: invalid data in temp file.");
    if (!(own && (end || isType(entity.head(), etBlock)))) {
      // A DXF SHAPE needs its name; the failure says so rather than ending
      // the run without a word.
      if (d.state.dxf && isType(entity.head(), etShape) && !findItem(entity.head(), 2))
        return codecError(d.codec, "\nError: invalid data in temp file."), 0;
      if (foreign) renumber(d, entity);
      if (!deliver(d, entity, sink)) return 0;
    }
    if (end) break;
    // Output always gets its own list (the ring keeps its copy); handles are
    // regenerated in it when the switch is on.
    if (!readEntity(d.codec, r, true, entity)) return codecFailureNoted(d.codec, "");
  }
  d.codec.resetRings();
  return 1;
}

}  // namespace

bool readRecordHeader(Decoder& d, LibRecordItem* record, DjReader& r, BlockHeader& h) {
  d.codec.resetRings();
  d.codec.reading.handles = d.state.handles;
  d.codec.reading.check = EntityCheck{};
  uint32_t prototype = record->type == recMember ? record->libraryPosition : 0;
  if (prototype != 0) {
    LibRecordItem* p = findRecordItem(recMemberAt, std::to_string(prototype));
    if (!p) return codecError(d.codec, "\nCannot locate defjam prototype.");
    uint32_t back = r.position();
    BlockHeader ph;
    if (!r.seek(p->dataPosition) || !readBlockHeader(d.codec, r, ph)) return false;
    for (;;) {
      ItemList none;
      const Item* e = readEntity(d.codec, r, false, none);
      if (!e) return false;
      registerApplications(e);
      if (isType(e, etEndblk)) break;
    }
    d.codec.reading.check = EntityCheck{};
    if (!r.seek(back)) return codecError(d.codec, "\nError reading file.");
  }
  return readBlockHeader(d.codec, r, h);
}

namespace {
int decodeOne(Decoder& d, LibRecordItem* record, const EntitySink& sink) {
  std::FILE* f = libSession.tempFile();
  if (!f) return codecError(d.codec, "\nError reading file."), 0;
  DjReader r(f);
  if (!r.seek(record->dataPosition)) return codecError(d.codec, "\nError reading file."), 0;
  switch (record->type) {
    case recLtype: return decodeLinetype(d, record, r);
    case recLayer: return decodeLayer(d, record, r);
    case recStyle: return decodeStyle(d, record, r);
    case recMember: return decodeBlock(d, record, r, sink);
    default: return codecError(d.codec, "\nUndefined DJ type."), 0;
  }
}
}  // namespace

Status decodeRecord(Decoder& d, LibRecordItem* record, const EntitySink& sink) {
  HeldCodecMessages held(d.codec.failure);
  const bool decoded = decodeOne(d, record, sink) == 1;
  Status failure = takeCodecFailure(d.codec.failure);
  if (failure.failed()) return failure;
  return decoded ? Status::ok() : Status::error("");
}

Status decodeTableRecords(Decoder& d) {
  std::vector<LibRecordItem*> items = libSession.records.items();
  for (LibRecordItem* it : items)
    if (it->type == recLtype) QOR_TRY(decodeRecord(d, it));
  for (LibRecordItem* it : items)
    if (it->type == recStyle || it->type == recLayer) QOR_TRY(decodeRecord(d, it));
  return Status::ok();
}

Decoder::Decoder(OutputState& out, const CodecParams& params, bool dxf) : out(out) {
  codec.params = params;
  state.dxf = dxf;
}

void DefjamDrawingSource::setHandles(bool on) {
  DecoderState& s = decoder_.state;
  s.handles = on;
  s.seed = 0;
  for (uint8_t b : drawingState.kit.header.vars.handseed) s.seed = s.seed << 8 | b;
}

DefjamDrawingSource::DefjamDrawingSource(Decoder& decoder) : decoder_(decoder) {
  for (LibRecordItem* it : libSession.records.items())
    if (it->type == recMember && it != libSession.records.first) blocks_.push_back(it);
}

uint8_t DefjamDrawingSource::blockFlags(int k) const {
  if (flags_.size() != blocks_.size()) flags_.assign(blocks_.size(), -1);
  int16_t& known = flags_[size_t(k)];
  if (known >= 0) return static_cast<uint8_t>(known);
  std::FILE* f = libSession.tempFile();
  if (!f || std::fseek(f, static_cast<long>(blocks_[k]->dataPosition), SEEK_SET) != 0) return 0;
  int b = std::fgetc(f);
  if (b < 0) return 0;
  known = int16_t(b);
  return static_cast<uint8_t>(b);
}

std::string DefjamDrawingSource::blockName(int k) const { return definitionName(blocks_[k]->name); }

bool DefjamDrawingSource::decoded(Status status) {
  failure_ = std::move(status);
  return failure_.isOk();
}

bool DefjamDrawingSource::drawingEntities(std::vector<ItemList>& out) {
  out.clear();
  if (!libSession.records.first) return decoded(Status::error(""));
  return decoded(decodeRecord(decoder_, libSession.records.first, [&](ItemList& l) {
    out.push_back(std::move(l));
    return true;
  }));
}

bool DefjamDrawingSource::eachDrawingEntity(const EachEntity& each) {
  if (!libSession.records.first) return decoded(Status::error(""));
  return decoded(decodeRecord(decoder_, libSession.records.first, [&](ItemList& l) {
    each(l);
    return true;
  }));
}

bool DefjamDrawingSource::eachBlockEntity(int k, const EachEntity& each) {
  return decoded(decodeRecord(decoder_, blocks_[k], [&](ItemList& l) {
    each(l);
    return true;
  }));
}

bool DefjamDrawingSource::blockEntities(int k, std::vector<ItemList>& out) {
  out.clear();
  return decoded(decodeRecord(decoder_, blocks_[k], [&](ItemList& l) {
    out.push_back(std::move(l));
    return true;
  }));
}

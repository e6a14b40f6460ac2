#include "defjam/drawing_verify.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>

#include "access/drawing_tables.h"
#include "defjam/block_header.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"
#include "defjam/entity_record.h"
#include "defjam/item_coding.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "platform/file_ops.h"

namespace {

// The differences the test hooks put in (see the header); read once.
struct InjectedFaults {
  long entity = 0;   // QOR_VERIFY_FAULT: the n-th decoded entity gains an item
  long bytes = 0;    // QOR_VERIFY_FAULT_BYTES: the n-th re-encoded entity loses its last byte
  long entry = 0;    // QOR_VERIFY_FAULT_TABLES=n: the n-th table entry read back gains an item
  bool header = false;  // QOR_VERIFY_FAULT_TABLES=header: a header variable read back changes
};

long environmentNumber(const char* name) {
  std::optional<std::string> v = getEnvironment(name);
  return v ? std::atol(v->c_str()) : 0L;
}

const InjectedFaults& injectedFaults() {
  static const InjectedFaults faults = [] {
    InjectedFaults f;
    f.entity = environmentNumber("QOR_VERIFY_FAULT");
    f.bytes = environmentNumber("QOR_VERIFY_FAULT_BYTES");
    f.entry = environmentNumber("QOR_VERIFY_FAULT_TABLES");
    std::optional<std::string> tables = getEnvironment("QOR_VERIFY_FAULT_TABLES");
    f.header = tables && *tables == "header";
    return f;
  }();
  return faults;
}

// What the comparison carries from entity to entity.
struct Walk {
  int realSize = 4;
  bool removeHandles = false;  // -kh: handles are not kept
  bool quantize = false;       // the library quantises coordinates,
  double quantMultiplier = 1;  // to multiples of 1 / this
  std::string where;     // "the drawing" or "block NAME"
  long ordinal = 0;      // entities compared in this record
  long decoded = 0;      // entities decoded over the whole drawing (the test hook counts them)
  long reencoded = 0;    // entities re-encoded through the kit (likewise)
  int type = 0;          // entity type of the source entity in hand
  double startWidth = 0;  // of the last POLYLINE, what its VERTEXes leave out
  double endWidth = 0;
  std::string difference;
};

bool sameReal(double a, double b) { return a == b || std::memcmp(&a, &b, sizeof a) == 0; }

// A stored real against the one read: exact, as a single with 4-byte reals,
// or within half a step of the grid for quantised coordinates.
bool realMatches(double s, double d, const Walk& w, bool grid) {
  if (sameReal(s, d)) return true;
  if (w.realSize == 4 && std::isfinite(s) && std::fabs(s) <= FLT_MAX && sameReal(static_cast<float>(s), d)) return true;
  if (grid && w.quantize && std::isfinite(s)) {
    double half = 0.5 / w.quantMultiplier;
    return std::fabs(s - d) <= half * (1 + 1e-9) + std::fabs(s) * 1e-15;
  }
  return false;
}

bool isType(const Walk& w, std::initializer_list<int> types) {
  for (int t : types)
    if (w.type == t) return true;
  return false;
}

bool realIs(const Item& it, double v) { return it.value.real == v; }

// Whether the output side reads the item's absence as the item itself: the
// value a reader assumes without it, or one the entity takes from elsewhere
// (a VERTEX from its POLYLINE).
bool mayBeAbsent(const Item& it, const Item* list, const Walk& w) {
  switch (it.code) {
    case -1:
    case -2: return true;
    case 5: return w.removeHandles;
    case 6: return isType(w, {etVertex, etSeqend, etEndblk});
    case 7: return isType(w, {etText, etAttdef, etAttrib}) && it.text == "STANDARD";
    case 8: return isType(w, {etSeqend, etEndblk, etBlock});
    case 10:
      return isType(w, {etPolyline}) && it.value.point[0] == 0.0 && it.value.point[1] == 0.0 &&
             it.value.point[2] == 0.0;
    case 11:
      return isType(w, {etText, etAttdef, etAttrib}) && zeroOrAbsent(list, 72) &&
             zeroOrAbsent(list, w.type == etText ? 73 : 74);
    case 38:
    case 39: return realIs(it, 0.0);
    case 40: return isType(w, {etPolyline}) ? realIs(it, 0.0) : isType(w, {etVertex}) && realIs(it, w.startWidth);
    case 41:
      if (isType(w, {etPolyline})) return realIs(it, 0.0);
      if (isType(w, {etVertex})) return realIs(it, w.endWidth);
      return isType(w, {etText, etShape, etInsert, etAttdef, etAttrib}) && realIs(it, 1.0);
    case 42: return (isType(w, {etInsert}) && realIs(it, 1.0)) || (isType(w, {etVertex}) && realIs(it, 0.0));
    case 43: return isType(w, {etInsert}) && realIs(it, 1.0);
    case 44:
    case 45: return isType(w, {etInsert}) && realIs(it, 0.0);
    case 50: return isType(w, {etPoint, etText, etShape, etInsert, etAttdef, etAttrib, etVertex}) && realIs(it, 0.0);
    case 51: return isType(w, {etText, etShape, etAttdef, etAttrib}) && realIs(it, 0.0);
    case 62: return isType(w, {etVertex});
    case 66: return isType(w, {etInsert}) && it.value.i16 == 0;
    case 70:
    case 71:
      // Columns and rows of an INSERT: 0 and 1 both mean one.
      if (isType(w, {etInsert})) return it.value.i16 == 0 || it.value.i16 == 1;
      if (it.code == 70) return isType(w, {etPolyline, etVertex, et3dFace}) && it.value.i16 == 0;
      return isType(w, {etPolyline, etText, etAttdef, etAttrib, etVertex}) && it.value.i16 == 0;
    case 72:
    case 73: return isType(w, {etPolyline, etText, etAttdef, etAttrib, etVertex}) && it.value.i16 == 0;
    case 74: return isType(w, {etPolyline, etVertex, etAttdef, etAttrib}) && it.value.i16 == 0;
    case 75: return isType(w, {etPolyline}) && it.value.i16 == 0;
    case 210: return it.value.point[0] == 0.0 && it.value.point[1] == 0.0 && it.value.point[2] == 1.0;
    default: return false;
  }
}

// A block name as a shared library stores it: anonymous blocks carry the
// drawing tag; a QORLIB hatch block may stand in for the entity's own.
bool blockNameMatches(const std::string& s, const std::string& d, const Item* list) {
  if (s == d) return true;
  if (libSession.libraryKind == kindShared && !s.empty() && s[0] == '*' && s.find('_') == std::string::npos &&
      d == s + "_" + drawingState.tag)
    return true;
  for (const Item* it = list; it; it = it->next)
    if (it->code == 1001 && it->text == "QORLIB") return true;
  return false;
}

bool itemMatches(const Item& s, const Item& d, const Item* list, const Walk& w) {
  if (s.code == -3) return true;  // the marker's value is not kept
  switch (ctypeOf(s.code)) {
    case ctReal:
    case ctAngle: return realMatches(s.value.real, d.value.real, w, false);
    case ctPoint2:
    case ctPoint3: {
      int dims = ctypeOf(s.code) == ctPoint2 ? 2 : 3;
      bool grid = quantizedPointCode(s.code);
      for (int k = 0; k < dims; ++k)
        if (!realMatches(s.value.point[k], d.value.point[k], w, grid)) return false;
      return true;
    }
    case ctShort:
    case ctFlag: return s.value.i16 == d.value.i16;
    case ctLong: return s.value.i32 == d.value.i32;
    case ctEntName: return true;
    default:
      if (s.code == 1004) return s.chunk == d.chunk;
      if (s.code == 2 && isType(w, {etInsert, etDimension})) return blockNameMatches(s.text, d.text, list);
      return s.text == d.text;
  }
}

// The first group in which the decoded entity differs from the source
// entity (of type w.type), or "" when it holds the same.
std::string entityDifference(const Item* s, const Item* d, const std::string& regenerated, Walk& w) {
  if (!d || d->code != 0 || d->text != s->text) return "type " + std::string(d ? d->text : "none");
  // The handle: one the decoder regenerates (`regenerated`) goes right after
  // the head, wherever the source had it.
  const Item* sh = groupOf(s, 5);
  const Item* dh = groupOf(d, 5);
  if (sh && !w.removeHandles && (dh ? dh->text : regenerated) != sh->text) return "group 5";
  auto skipHandle = [](const Item* it) { return it && it->code == 5 ? it->next : it; };
  const Item* di = skipHandle(d->next);
  for (const Item* si = s->next; si; si = si->next) {
    if (si->code == 5) continue;
    if (di && di->code == si->code) {
      if (!itemMatches(*si, *di, s, w)) return "group " + std::to_string(si->code);
      di = skipHandle(di->next);
    } else if (!mayBeAbsent(*si, s, w)) {
      return "group " + std::to_string(si->code) + " missing";
    }
  }
  if (di) return "group " + std::to_string(di->code) + " added";
  if (w.type == etPolyline) {
    const Item* sw = groupOf(s, 40);
    const Item* ew = groupOf(s, 41);
    w.startWidth = sw ? sw->value.real : 0.0;
    w.endWidth = ew ? ew->value.real : 0.0;
  }
  return "";
}

bool fail(Walk& w, const std::string& what) {
  if (w.difference.empty()) w.difference = what;
  return false;
}

std::string entityLabel(const Walk& w, const std::string& type) {
  return "entity " + std::to_string(w.ordinal) + " (" + type + ") of " + w.where;
}

// The block table name of a record name (a shared library's anonymous
// blocks carry "_" and the drawing tag).
std::string definitionName(const std::string& name) {
  if (!name.empty() && name[0] == '*') {
    size_t cut = name.find('_');
    if (cut != std::string::npos) return name.substr(0, cut);
  }
  return name;
}

// A block record's header against the drawing's BLOCK table entry.
// A definition that cannot be read stops the encoding (`stop`).
bool blockHeaderMatches(Walk& w, const LibRecordItem* record, const BlockHeader& h, Status& stop) {
  Result<ItemList> found = blockSearch(definitionName(record->name));
  if (found.failed()) {
    stop = found.status();
    return false;
  }
  ItemList def = found.take();
  if (!def) return fail(w, w.where + ", not in the drawing");
  const Item* flags = groupOf(def.head(), 70);
  const Item* base = groupOf(def.head(), 10);
  const Item* path = groupOf(def.head(), 1);
  bool sameBase = base != nullptr;
  for (int k = 0; sameBase && k < 3; ++k) sameBase = realMatches(base->value.point[k], h.base[k], w, false);
  if (!flags || (flags->value.i16 & 0xFF) != h.flags || !sameBase || (path ? path->text : "") != h.path)
    return fail(w, w.where + ", header");
  return true;
}

// The decoder's rings while it decodes: swapped in on construction, out on
// destruction, so that the encoder's stay as it left them.
// Swaps the verifier's decoding state (rings, entity reading) into the
// encoder's codec while it lives, so the encoder's rings are left as they
// were; parameters and failure stay shared.
class DecoderRings {
 public:
  DecoderRings(Codec& codec, CodecState& rings, EntityReadState& reading)
      : codec_(codec), rings_(rings), reading_(reading) {
    std::swap(codec_.rings, rings_);
    std::swap(codec_.reading, reading_);
  }
  ~DecoderRings() {
    std::swap(codec_.rings, rings_);
    std::swap(codec_.reading, reading_);
  }
  DecoderRings(const DecoderRings&) = delete;
  DecoderRings& operator=(const DecoderRings&) = delete;

 private:
  Codec& codec_;
  CodecState& rings_;
  EntityReadState& reading_;
};
// The bytes from `from` to the writer's position: in its buffer, or, for
// the part it has flushed already, read back from the session's scratch
// file (into `spill`). Empty when they cannot be read back.
std::span<const uint8_t> writtenSince(const DjWriter& w, uint32_t from, std::vector<uint8_t>& spill) {
  const std::vector<uint8_t>& held = w.bytes();
  const uint32_t end = w.position();
  const uint32_t base = end - static_cast<uint32_t>(held.size());
  if (from >= base) return {held.data() + (from - base), end - from};
  std::FILE* f = libSession.tempFile();
  spill.resize(base - from);
  const long back = f ? std::ftell(f) : -1;
  bool ok = back >= 0 && std::fseek(f, static_cast<long>(from), SEEK_SET) == 0 &&
            std::fread(spill.data(), 1, spill.size(), f) == spill.size();
  if (back >= 0 && std::fseek(f, back, SEEK_SET) != 0) ok = false;
  if (!ok) return {};
  spill.insert(spill.end(), held.begin(), held.end());
  return spill;
}

// A copy of an item list in storage that the next copy reuses (its items
// and their texts keep their capacity), so that copying an entity seldom
// allocates.
class ReusedCopy {
 public:
  void take(const Item* list) {
    size_t n = 0;
    for (const Item* it = list; it; it = it->next) ++n;
    if (items_.size() < n) items_.resize(n);
    Item* at = items_.data();
    for (const Item* it = list; it; it = it->next, ++at) {
      at->code = it->code;
      at->value = it->value;
      at->text = it->text;
      at->chunk = it->chunk;
      at->next = it->next ? at + 1 : nullptr;
    }
    head_ = n ? items_.data() : nullptr;
  }
  const Item* head() const { return head_; }

 private:
  std::vector<Item> items_;
  const Item* head_ = nullptr;
};

// An entity written but not yet decoded: as read, and where its record ends.
struct PendingEntity {
  ReusedCopy source;
  int type = 0;
  uint32_t end = 0;
};

}  // namespace

struct DrawingVerifier::State {
  State(Codec& encoding, Status& stopping) : codec(encoding), stop(stopping) {}
  Codec& codec;  // the encoder's: its rings and reading state swapped for these
  Status& stop;  // the encoder's failure that ends the run
  CodecState rings;  // the decoder's, apart from the encoder's
  EntityReadState reading;
  Walk w;
  DjWriter* writer = nullptr;  // the encoder's, from the first record on
  // Entities are decoded a few at a time (each batch swaps the rings once):
  // those written since `next`, up to a record's ENDBLK at the latest.
  static constexpr size_t kBatch = 16;
  std::vector<PendingEntity> pending = std::vector<PendingEntity>(kBatch);
  size_t taken = 0;   // entities of `pending` taken
  size_t written = 0;  // of which written
  uint32_t next = 0;  // where the first pending entity's record starts
  std::vector<uint8_t> spill;  // bytes read back from the scratch file
  std::vector<uint8_t> again;  // an entity re-encoded through the kit

  bool decodePending();
};

// Decodes the entities written since `next` in turn and compares each with
// the entity as read; each must take exactly the bytes of its record. The
// decoded lists stay the decoder's ring's (no copy); a handle the decoder
// would regenerate is its sequence's next one.
bool DrawingVerifier::State::decodePending() {
  const size_t count = written;
  taken = written = 0;
  if (count == 0 || !w.difference.empty()) return w.difference.empty();
  const uint32_t from = next;
  std::span<const uint8_t> bytes = writtenSince(*writer, from, spill);
  next = writer->position();
  DjReader r(bytes);
  DecoderRings decoding(codec, rings, reading);
  for (size_t i = 0; i < count; ++i) {
    const PendingEntity& p = pending[i];
    ++w.ordinal;
    w.type = p.type;
    const Item* source = p.source.head();
    const std::string regenerated = codec.rings.nextHandle;
    ItemList none;
    const Item* decoded = bytes.empty() ? nullptr : readEntity(codec, r, false, none);
    if (!decoded || r.position() != p.end - from) return fail(w, entityLabel(w, source->text) + ", not decodable");
    ItemList altered;
    if (++w.decoded == injectedFaults().entity) {
      altered = ItemList(copyItemList(decoded));
      altered.append(newItem(999))->text = "QOR_VERIFY_FAULT";
      decoded = altered.head();
    }
    std::string why = entityDifference(source, decoded, regenerated, w);
    if (!why.empty()) return fail(w, entityLabel(w, source->text) + ", " + why);
  }
  return true;
}

DrawingVerifier::DrawingVerifier(Encoder& encoder) : s_(std::make_unique<State>(encoder.codec, encoder.state.stop)) {
  Walk& w = s_->w;
  w.realSize = encoder.codec.realSize;
  w.removeHandles = encoder.settings.removeHandles;
  w.quantize = encoder.codec.params.quantize;
  w.quantMultiplier = encoder.codec.params.quantMultiplier;
}

DrawingVerifier::~DrawingVerifier() = default;

VerifyResult DrawingVerifier::result() const {
  VerifyResult r;
  r.same = s_->w.difference.empty();
  r.difference = s_->w.difference;
  return r;
}

namespace {
// Whether a block table entry is longer than the layout with anything but
// zeros in its further bytes (before its CRC).
bool blockEntryHasMore(const KitTableEntry& e, int v) {
  const size_t layout = kitEntrySize(v, kitBlockTable), crc = e.hasCrc ? 2 : 0;
  for (size_t i = layout - crc; i + crc < e.raw.size(); ++i)
    if (e.raw[i] != 0) return true;
  return false;
}
}  // namespace

// The live table entries of a release 10 or 12 drawing: each field the
// reader took out must go back as it was (the bytes it keeps as they are,
// such as what follows a name's end, are its own).
bool DrawingVerifier::tablesAsRead() {
  KitSession& kit = drawingState.kit;
  if (kit.header.kitVersion < 3) return true;
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    for (const KitTableEntry& e : kit.tables[kind]) {
      if (e.raw.empty() || e.deleted) continue;
      // The block table is built anew from the blocks stored: bytes its
      // entries hold beyond the layout's fields would not come back.
      if (kind == kitBlockTable && blockEntryHasMore(e, kit.header.kitVersion))
        return fail(s_->w, std::string(tableLimits[kind].name) + " " + e.name + ", bytes the reader did not understand");
      if (kitEncodeTableEntry(e, kind, kit.header.kitVersion, true) == e.raw) continue;
      return fail(s_->w, std::string(tableLimits[kind].name) + " " + e.name + ", bytes the reader did not understand");
    }
  }
  return true;
}

bool DrawingVerifier::recordBegun(const LibRecordItem* record, DjWriter& w) {
  s_->writer = &w;
  if (!s_->decodePending()) return false;
  Walk& k = s_->w;
  const bool own = record == libSession.records.first;
  k.where = own ? std::string("the drawing") : "block " + definitionName(record->name);
  k.ordinal = 0;
  k.startWidth = k.endWidth = 0;
  std::span<const uint8_t> bytes = writtenSince(w, record->dataPosition, s_->spill);
  DjReader r(bytes);
  BlockHeader h;
  {
    Codec& codec = s_->codec;
    DecoderRings decoding(codec, s_->rings, s_->reading);
    codec.resetRings();
    codec.reading.handles = !k.removeHandles;
    codec.reading.check = EntityCheck{};
    if (bytes.empty() || !readBlockHeader(codec, r, h) || r.position() != bytes.size())
      return fail(k, "record " + record->name + ", header not decodable");
  }
  s_->next = w.position();
  return own || blockHeaderMatches(k, record, h, s_->stop);
}

// Release 10 and 12 entities go back through the kit's writer from what its
// reader understood of them: bytes that differ from the ones read hold a
// field the reader did not understand, which the encoding would lose. The
// CRC is not computed again: over the same bytes it is the one stored
// exactly when the stored one matched them as read (crcOk).
bool DrawingVerifier::kitEntityRead() {
  KitSession& kit = drawingState.kit;
  Walk& k = s_->w;
  if (!k.difference.empty()) return false;
  const KitEntity& e = kit.entity;
  if (kit.header.kitVersion < 3 || e.raw.empty()) return true;
  std::vector<uint8_t>& again = s_->again;
  const int v = kit.header.kitVersion;
  const size_t crcBytes = static_cast<size_t>(
      kitEncodeEntityTo(again, e, e.xdataRaw, v, v, true, static_cast<uint32_t>(e.seqendAddress), false));
  if (++k.reencoded == injectedFaults().bytes) again.pop_back();
  if (again.size() + crcBytes == e.raw.size() && std::equal(again.begin(), again.end(), e.raw.begin()) &&
      (crcBytes == 0 || e.crcOk))
    return true;
  // The entities before this one come first.
  if (!s_->decodePending()) return false;
  return fail(k, "entity " + std::to_string(k.ordinal + 1) + " of " + k.where + ", bytes the reader did not understand");
}

void DrawingVerifier::entityTaken(const Item* list, int type) {
  // An entity taken but not written (the encoder refused it) is replaced.
  State& st = *s_;
  st.taken = st.written;
  if (st.taken == st.pending.size()) st.pending.resize(st.taken + 1);
  PendingEntity& p = st.pending[st.taken++];
  p.source.take(list);
  p.type = type;
}

bool DrawingVerifier::entityWritten(DjWriter& w) {
  State& st = *s_;
  if (!st.w.difference.empty()) return false;
  st.writer = &w;
  // Each entity written was taken just before.
  if (st.taken != st.written + 1) return fail(st.w, "an entity of " + st.w.where + ", not decodable");
  st.pending[st.written++].end = w.position();
  if (st.written < State::kBatch && st.pending[st.written - 1].type != etEndblk) return true;
  return st.decodePending();
}

DrawingTablesSnapshot snapshotDrawingTables() {
  DrawingTablesSnapshot snap;
  snap.header = drawingState.kit.header.vars;
  for (int kind = kitLayerTable; kind <= kitDimstyleTable; ++kind) {
    if (!drawingState.loaded[kind]) continue;
    for (const KitTableEntry& e : drawingState.tables[kind]) {
      if (e.deleted) continue;
      ItemList entry(tableSearch(tableLimits[kind].name, e.name));
      if (entry) snap.entries.push_back(std::move(entry));
    }
  }
  return snap;
}

namespace {

std::string entryLabel(const Item* list) {
  const Item* name = groupOf(list, 2);
  return list->text + " " + (name ? name->text : std::string());
}

std::string tablesDifference(const RunSettings& settings, const CodecParams& params, const DrawingTablesSnapshot& read,
                             const DrawingTablesSnapshot& written) {
  // Declared by the settings: a drawing without paper space is shown in
  // model space; one stored without handles has none.
  KitHeaderVars expected = read.header;
  if (!settings.keepPaperspace || settings.removeXdata) expected.tilemode = written.header.tilemode;
  if (settings.removeHandles) {
    expected.handles = written.header.handles;
    std::memcpy(expected.handseed, written.header.handseed, sizeof expected.handseed);
  }
  if (std::memcmp(&expected, &written.header, sizeof expected) != 0) return "header variables";
  Walk w;
  w.realSize = 8;
  w.removeHandles = settings.removeHandles;
  w.quantize = params.quantize;
  w.quantMultiplier = params.quantMultiplier;
  for (size_t i = 0; i < read.entries.size(); ++i) {
    const Item* s = read.entries[i].head();
    if (i >= written.entries.size()) return entryLabel(s) + " missing";
    const Item* d = written.entries[i].head();
    for (const Item *si = s, *di = d; si || di; si = si->next, di = di->next) {
      if (!si || !di || si->code != di->code || !itemMatches(*si, *di, s, w)) return entryLabel(s);
    }
  }
  if (written.entries.size() > read.entries.size()) return entryLabel(written.entries[read.entries.size()].head()) + " added";
  return "";
}

// The test hook's difference in the header or tables read back.
void injectTableFault(DrawingTablesSnapshot& written) {
  const InjectedFaults& f = injectedFaults();
  if (f.header) written.header.viewsize += 1.0;
  if (f.entry > 0 && static_cast<size_t>(f.entry) <= written.entries.size())
    written.entries[f.entry - 1].append(newItem(999))->text = "QOR_VERIFY_FAULT";
}

}  // namespace

Result<std::string> prototypeDifference(const RunSettings& settings, const CodecParams& params, const std::string& path,
                                        const DrawingTablesSnapshot& asRead) {
  Result<bool> loaded = loadDrawing(path, accessOptionsOf(settings));
  if (loaded.failed()) return loaded.status();
  if (!loaded.value()) return std::string("the prototype drawing");
  DrawingTablesSnapshot written = snapshotDrawingTables();
  closeDrawing();
  injectTableFault(written);
  return tablesDifference(settings, params, asRead, written);
}

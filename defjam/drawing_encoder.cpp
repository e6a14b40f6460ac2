/*
 * Turns an open drawing into coded records at the end of the session's scratch file. encodeDrawing
 * first registers the table entries and blocks to be kept, then codes the drawing's own record and
 * goes round the circular record list; entities coded on the way register the blocks and table
 * entries they name. Entities pass through encodeEntity, which drops default items, adjusts reals
 * and hands the rest to the entity writer. Failures travel by two routes: codec messages collect
 * in codec.failure and give a false result, while state.stop carries a failure that encodeDrawing
 * returns as such.
 */
#include "defjam/drawing_encoder.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "defjam/block_header.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/entity_record.h"
#include "defjam/handle_sequence.h"
#include "defjam/item_coding.h"
#include "defjam/real_record.h"
#include "defjam/table_records.h"
#include "defjam/text_record.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/dwg_writer.h"
#include "platform/console.h"
#include "base/run_settings.h"

namespace {

// Whether the drawing's coding failed (a codec message, also one of a
// library read the encoder made).
bool codingFailed(const Encoder& e) { return e.codec.failure.failed; }

// A failed library operation fails the coding with its message.
void noteLibraryFailure(Encoder& e, const Status& failure) {
  // Success is passed over. The message lands in codec.failure, which encodeEntity and
  // encodeRecord test at their end, so void helpers such as registerBlock can fail without a
  // return value.
  if (failure.failed()) codecFailureNoted(e.codec, failure.message());
}

// Stops the encoding on a failure that ends the run.
bool stopWith(Encoder& e, const Status& failure) {
  // Returns false so that a caller can store the failure and leave in one statement.
  e.state.stop = failure;
  return false;
}

// Tests state.entityType, so encodeEntity has to set that before it asks isDefaultItem about an
// item.
bool isType(Encoder& e, std::initializer_list<int> types) {
  for (int t : types)
    if (e.state.entityType == t) return true;
  return false;
}

// The caller owns the item and frees it with freeItemList.
Item* oneItem(int code, const std::string& text) {
  Item* it = newItem(code);
  it->text = text;
  return it;
}

// Kind-0 libraries share block records by name between drawings: anonymous
// blocks carry the drawing tag so that those of different drawings differ.
std::string sharedBlockName(const std::string& name) {
  // A name that already has an underscore stays as it is, so a second pass adds no second tag:
  // with the tag "ab", "*U3" becomes "*U3_ab" and then remains so.
  if (libSession.libraryKind != kindShared || name.empty() || name[0] != '*') return name;
  if (name.find('_') != std::string::npos) return name;
  return name + "_" + drawingState.tag;
}

// The block table name of a block record's name.
std::string definitionName(const std::string& name) {
  // Undoes sharedBlockName: "*U3_ab" gives "*U3" again, the name the drawing's block table knows.
  // An ordinary name such as "DOOR_1" keeps its underscore.
  if (!name.empty() && name[0] == '*') {
    size_t cut = name.find('_');
    if (cut != std::string::npos) return name.substr(0, cut);
  }
  return name;
}

// Deleted entries keep their place in the block list, so they have to be passed over here.
bool blockAvailable(const std::string& name) {
  for (const BlockEntry& b : drawingState.blocks)
    if (!b.deleted && b.name == name) return true;
  return false;
}

// A block referred to from the current record.
void registerBlock(Encoder& e, Item* nameItem, const Item* list) {
  // Without a current record the reference counts as the drawing's own.
  LibRecordItem* current = e.state.current ? e.state.current : libSession.records.first;
  LibRecordItem* existing = findRecordItem(recMember, nameItem->text);
  if (existing) {
    if (existing == libSession.records.first) {
      codecError(e.codec, "\nError: attempting to create a self referencing block.");
      return;
    }
    // The block is already listed, and the drawing's own record gets no child entry for it.
    if (current == libSession.records.first) return;
    for (const ChildRef& c : current->children)
      if (c.item == existing) return;
    current->children.push_back(ChildRef{existing, {}});
    // A block has to lie at least one level below the block that uses it: used from level 2, a
    // block at level 1 moves to 3. One that is already deeper keeps its level.
    if (existing->level < current->level + 1) existing->level = static_cast<int16_t>(current->level + 1);
    noteLibraryFailure(e, raiseItemLevels(existing));
    return;
  }
  // A hatch block named in the entity's QORLIB extended data stands in for
  // a block the drawing does not define under the entity's name.
  for (const Item* it = list; it; it = it->next) {
    if (it->code != 1001 || it->text != "QORLIB") continue;
    // The third item after the QORLIB marker holds the block name, and counts only if its code is
    // 1000. The search ends at the first QORLIB marker, whether or not it gave a name.
    const Item* third = it->next && it->next->next ? it->next->next->next : nullptr;
    if (third && third->code == 1000) {
      if (blockAvailable(third->text))
        nameItem->text = third->text;
      else
        conPrintf("\nWarning: Qorlib Hatch block %s is not available.\n", third->text.c_str());
    }
    break;
  }
  // Looked up once more because the name may just have been replaced by one that already has a
  // record.
  if (!findRecordItem(recMember, nameItem->text)) addRecordItem(recMember, nameItem->text, current);
}

// A table entry referred to from the current record; a record other than
// the drawing's own keeps a note of it (a shared library's block records
// list what they need).
void registerTableRecord(Encoder& e, int type, const std::string& name) {
  // The record is shared by the whole list, while the note in uses belongs to the record being
  // coded; so the note is still made when the record exists already.
  if (!findRecordItem(type, name)) addRecordItem(type, name);
  LibRecordItem* current = e.state.current;
  if (!current || current == libSession.records.first) return;
  for (const TableUse& u : current->uses)
    if (u.type == type && u.name == name) return;
  current->uses.push_back(TableUse{type, name});
}

// Changes the real size at once for the current drawing; eightForRun makes reset() start the later
// drawings of the run with 8 bytes as well.
void switchToDoubles(Encoder& e, const Item* list, double v) {
  printItemList(list);
  conPrintf("\nSwitching to 8 byte reals for %G.\n", v);
  e.codec.realSize = 8;
  e.run.eightForRun = true;
}

bool retrieveError(Encoder& e, long seq) {
  return codecError(e.codec, "Cannot retrieve entity data. <%lx>\nTry (qorfix).\n", static_cast<unsigned long>(seq));
}

// Closes a record with a bare ENDBLK. As it goes through encodeEntity, a POLYLINE or INSERT still
// waiting for its SEQEND fails here as an unexpected entity.
int encodeEndblk(Encoder& e) {
  Item* endblk = newItem(0);
  endblk->text = "ENDBLK";
  return encodeEntity(e, ItemList(endblk));
}

// Walks entities from `from` (null: the drawing's entity section) until the
// section ends or, inside a block, after its ENDBLK. A walk that stops on an
// entity the kit cannot read is a failed read, not the end of the section:
// the drawing would otherwise be stored cut short.
bool walkEntities(Encoder& e, const EntityName* from, bool drawing, bool& sawEndblk) {
  EntityName name, next;
  // Null at first for the drawing's section; from the first step on it points to name, which holds
  // the entity last read.
  const EntityName* at = from;
  if (from) name = *from;
  for (;;) {
    Result<EntityStep> step = entityNext(at ? &name : nullptr, &next);
    if (step.failed()) return stopWith(e, step.status());
    // sawEndblk stays false here, which tells encodeBlockRecord to write the ENDBLK itself.
    if (step.value() == EntityStep::end) return true;
    if (step.value() == EntityStep::unreadable) return retrieveError(e, at ? name.seq + 1 : 0);
    name = next;
    at = &name;
    Result<ItemList> read = entityGet(&name, e.settings.removeXdata ? nullptr : e.settings.xdataApps.head());
    if (read.failed()) return stopWith(e, read.status());
    ItemList list = read.take();
    if (!list) return retrieveError(e, name.seq);
    Item* raw = list.head();
    // The watch can end the walk. That leaves no message here; the caller just sees false.
    if (e.state.watch && !e.state.watch->kitEntityRead()) return false;
    int type = entityTypeNumber(raw->text);
    bool paper = findItem(raw, 67) && findItem(raw, 67)->value.i16 == 1;
    // Without paper space a VIEWPORT is dropped whatever its group 67 says. This comes before the
    // counting and applies inside blocks too.
    if (!e.settings.keepPaperspace && (paper || type == etViewport)) continue;
    if (drawing) {
      // These VIEWPORTs are held back in the caller's list and are neither coded nor counted. With
      // removed tables, or inside a block, they are coded like other entities.
      if (type == etViewport && !e.settings.removeTables) {
        e.viewports.push_back(std::move(list));
        continue;
      }
      if (type == etAttdef) e.state.hasAttdef = true;
      // Tested before the count goes up, so the line appears at 0, 100, 200 and so on.
      if (e.state.entityCount % 100 == 0 && libSession.mode == kModeAdding)
        conPrintf("\r%s: %ld Entities", e.state.fileName.c_str(), e.state.entityCount);
      ++e.state.entityCount;
    }
    if (!encodeEntity(e, std::move(list))) return false;
    // The ENDBLK has been coded by now, so the caller must not add another.
    if (type == etEndblk && !drawing) {
      sawEndblk = true;
      return true;
    }
  }
}

int encodeDrawingRecord(Encoder& e, LibRecordItem* record, DjWriter& w) {
  // The reader resets its codec state before a record's header, so the writer has to begin from
  // empty rings too; otherwise an expected handle left from another record would make it drop
  // items the reader could not restore.
  e.codec.resetRings();
  e.state.paperSpace = false;
  e.state.complexOpen = false;
  e.state.hasAttdef = false;
  BlockHeader h;
  h.flags = 2;
  // Whether the drawing has an ATTDEF is known only after the walk, so the place of the flags is
  // kept and the 2 written now is patched to 2 or 0 afterwards.
  uint32_t flagsAt = w.position();
  writeBlockHeader(e.codec, w, h);
  if (e.state.watch && !e.state.watch->recordBegun(record, w)) return 0;
  bool sawEndblk = false;
  if (!walkEntities(e, nullptr, true, sawEndblk)) return 0;
  if (!encodeEndblk(e)) return 0;
  w.patch(flagsAt, e.state.hasAttdef ? 2 : 0);
  e.codec.resetRings();
  return 1;
}

int encodeBlockRecord(Encoder& e, LibRecordItem* record, DjWriter& w) {
  if (libSession.libraryKind == kindShared) {
    Result<uint32_t> held = lookupRecord(recMember, record->name);
    noteLibraryFailure(e, held.status());
    // A value of 0 means the library does not hold the block yet. If it does, nothing is written,
    // encodeRecord notes a length of 0, and the block's entities are not walked, so they register
    // nothing. A failed lookup goes on to the coding but is noted, and fails the record in the
    // end.
    if (held.isOk() && held.value() != 0) {
      record->flags |= itemStored;
      return 1;
    }
  }
  e.state.paperSpace = false;
  e.state.complexOpen = false;
  conPrintf("\r%s: Block %-32s", e.state.fileName.c_str(), record->name.c_str());
  Result<ItemList> found = blockSearch(definitionName(record->name));
  if (found.failed()) return stopWith(e, found.status());
  ItemList block = found.take();
  if (!block) {
    codecError(e.codec, "\nBlock definition for %s not found.", record->name.c_str());
    return 0;
  }
  Item* def = block.head();
  const Item* flags = findItem(def, 70);
  const Item* base = findItem(def, 10);
  const Item* self = findItem(def, -2);
  const Item* path = findItem(def, 1);
  // Copied because the pointers into the definition die when the list is handed to encodeEntity
  // below.
  EntityName selfName = self ? self->value.name : EntityName{};
  if (!flags || !base) return retrieveError(e, selfName.seq);
  e.codec.resetRings();
  BlockHeader h;
  h.flags = static_cast<uint8_t>(flags->value.i16 & 0xFF);
  std::memcpy(h.base, base->value.point, sizeof h.base);
  if (path) h.path = path->text;
  writeBlockHeader(e.codec, w, h);
  if (e.state.watch && !e.state.watch->recordBegun(record, w)) return 0;
  // A block with a path, or without a -2 item, has no entities walked: apart from the definition
  // an archive stores, its record is a header and an ENDBLK.
  bool walk = self && h.path.empty();
  // An archive also stores the definition itself as the first entity. This gives the list away, so
  // flags, base, self and path must not be used after it.
  if (libSession.libraryKind == kindArchive && !encodeEntity(e, std::move(block))) return 0;
  bool sawEndblk = false;
  if (walk && !walkEntities(e, &selfName, false, sawEndblk)) return 0;
  if (!sawEndblk && !encodeEndblk(e)) return 0;
  e.codec.resetRings();
  return 1;
}

int encodeLinetypeRecord(Encoder& e, LibRecordItem* record, DjWriter& w) {
  ItemList lt(tableSearch("LTYPE", record->name));
  if (lt.empty()) return codecError(e.codec, "\nLinetype %s not found.", record->name.c_str()), 0;
  LinetypeRecord r;
  r.name = record->name;
  const Item* count = findItem(lt.head(), 73);
  const Item* length = findItem(lt.head(), 40);
  for (const Item* it = lt.head(); it; it = it->next)
    if (it->code == 49) r.dashes.push_back(it->value.real);
  // A pattern that claims dashes but has a total length of 0 is refused, for example a count of 2
  // with length 0.0. The message includes the whole table entry.
  if (count && count->value.i16 > 0 && length && length->value.real == 0.0) {
    codecFailureNoted(e.codec, "\nDRAWING ERROR: Invalid linetype definition for \"" + record->name + "\"." +
                      itemListText(lt.head()));
    return 0;
  }
  writeLinetypeRecord(w, r);
  return 1;
}

// The record of a layer entry of the drawing; false when there is none.
bool layerRecordOf(const std::string& name, LayerRecord& r) {
  // Groups the entry lacks leave the defaults of LayerRecord in place.
  ItemList la(tableSearch("LAYER", name));
  if (la.empty()) return false;
  r.name = name;
  if (const Item* c = findItem(la.head(), 62)) r.color = c->value.i16;
  if (const Item* f = findItem(la.head(), 70)) r.flags = static_cast<uint8_t>(f->value.i16 & 0xFF);
  if (const Item* l = findItem(la.head(), 6)) r.linetype = l->text;
  return true;
}

int encodeLayerRecord(Encoder& e, LibRecordItem* record, DjWriter& w) {
  LayerRecord r;
  if (!layerRecordOf(record->name, r)) return codecError(e.codec, "\nLayer %s not found.", record->name.c_str()), 0;
  writeLayerRecord(e.codec, w, r);
  // Wrapped as an item of code 6 so that registerReferences applies its usual tests, which pass
  // over CONTINUOUS. The linetype's record may come after the layer's in the list, because the
  // decoder takes linetype records first.
  Item* ref = oneItem(6, r.linetype);
  registerReferences(e, ref, etLine);
  freeItemList(ref);
  return 1;
}

// A shape file's style entry has no name of its own: its record is named
// "*" and the font file, as a SHAPE refers to it.
std::string styleRecordName(const KitTableEntry& e) {
  // Bit 1 of the flags marks a shape file: an unnamed entry with the font file "sym.shx" gives
  // "*sym.shx".
  return e.name.empty() && (e.flags & 1) ? "*" + e.fontFile : e.name;
}

// The record of a text style (or, for "*" and a font file name, of a shape
// file: the drawing's entry of that file, or a plain one when it has none);
// false when the drawing has no such style.
bool styleRecordOf(const std::string& name, StyleRecord& r) {
  r.name = name;
  if (!r.name.empty() && r.name[0] == '*') {
    r.height = 0;
    r.widthFactor = 1;
    r.oblique = 0;
    r.generation = 0;
    // Includes bit 1, the shape file mark that styleRecordName tests. These values stand unless
    // the loop below finds an entry for the file.
    r.flags = 65;
    r.fontFile = r.name.substr(1);
    for (const KitTableEntry& e : drawingState.tables[kitStyleTable]) {
      if (e.deleted || e.link != -1 || styleRecordName(e) != name) continue;
      r.height = e.height;
      r.widthFactor = e.widthFactor;
      r.oblique = e.oblique;
      r.generation = e.generation;
      r.flags = e.flags;
      break;
    }
    return true;
  }
  ItemList s(tableSearch("STYLE", name));
  if (s.empty()) return false;
  for (const Item* it = s.head(); it; it = it->next) {
    switch (it->code) {
      case 40: r.height = it->value.real; break;
      case 41: r.widthFactor = it->value.real; break;
      case 50: r.oblique = it->value.real; break;
      case 71: r.generation = it->value.i16; break;
      case 70: r.flags = it->value.i16; break;
      case 3: r.fontFile = it->text; break;
      case 4: r.bigFontFile = it->text; break;
      default: break;
    }
  }
  return true;
}

int encodeStyleRecord(Encoder& e, LibRecordItem* record, DjWriter& w) {
  StyleRecord r;
  if (!styleRecordOf(record->name, r)) return codecError(e.codec, "\nStyle %s not found.", record->name.c_str()), 0;
  writeStyleRecord(w, r);
  return 1;
}

// Layer "0" and style "STANDARD" get records only when the new drawing the
// extract side starts from would not give them back as they are.
void registerChangedDefaults(Encoder& e) {
  // Calls registerTableRecord directly because registerReferences passes over "0" and "STANDARD".
  LayerRecord la;
  if (layerRecordOf("0", la) && differsFromNewDrawing(la)) registerTableRecord(e, recLayer, la.name);
  StyleRecord sty;
  if (styleRecordOf("STANDARD", sty) && differsFromNewDrawing(sty)) registerTableRecord(e, recStyle, sty.name);
}

}  // namespace

// The settings, the run and the viewport list are held by reference, so they must outlive the
// encoder.
Encoder::Encoder(const RunSettings& settings, EncoderRun& run, const CodecParams& params,
                 std::vector<ItemList>& viewports)
    : settings(settings), run(run), viewports(viewports) {
  codec.params = params;
  reset();
}

// Keeps the writer, file name and trace; the rest of the state, including watch, current record
// and stop, returns to its defaults. Callers therefore set those after the reset.
void Encoder::reset() {
  EncoderState fresh;
  fresh.out = state.out;
  fresh.fileName = state.fileName;
  fresh.trace = state.trace;
  state = fresh;
  codec.realSize = run.eightForRun ? 8 : settings.realSize;
  codec.resetRings();
  codec.failure = CodecFailure{};
}

// Tells whether an item can be left out because the reader can supply it. It also updates the
// expected handle and the polyline widths, so it must be called once for an item, in list order.
// Reals are compared exactly.
int isDefaultItem(Encoder& e, const Item* item, const Item* list) {
  switch (item->code) {
    case -1:
    case -2: return 1;
    case 5:
      if (e.settings.removeHandles) return 1;
      // If 1A is expected, an entity with 1A loses the item. One with 2F keeps it, and the handle
      // following 2F is expected next.
      if (item->text == e.codec.rings.nextHandle) {
        advanceHandle(e.codec.rings.nextHandle);
        return 1;
      }
      e.codec.rings.nextHandle = sequenceHandle(item->text);
      advanceHandle(e.codec.rings.nextHandle);
      return 0;
    // A POINT keeps its linetype: it is the entity's own and output has no
    // other source for it.
    case 6: return isType(e, {etVertex, etSeqend, etEndblk});
    case 7: return isType(e, {etText, etAttdef, etAttrib}) && item->text == "STANDARD";
    case 8: return isType(e, {etSeqend, etEndblk, etBlock});
    // Judged by z alone: x and y are not looked at and are lost with the item.
    case 10: return isType(e, {etPolyline}) && item->value.point[2] == 0.0;
    case 11:
      // The second point goes when both justification codes are zero. Absent counts as zero
      // because a zero 72 earlier in the list has already been dropped.
      return isType(e, {etText, etAttdef, etAttrib}) && zeroOrAbsent(list, 72) &&
             zeroOrAbsent(list, e.state.entityType == etText ? 73 : 74);
    case 38:
    case 39: return item->value.real == 0.0;
    case 40:
      if (isType(e, {etPolyline})) {
        // Remembered even when the item is dropped, as vertices are measured against it: after a
        // POLYLINE with 0.5, a VERTEX with 0.5 loses its width and one with 0.0 keeps it.
        e.state.startWidth = item->value.real;
        return item->value.real == 0.0;
      }
      return isType(e, {etVertex}) && item->value.real == e.state.startWidth;
    case 41:
      if (isType(e, {etPolyline})) {
        e.state.endWidth = item->value.real;
        return item->value.real == 0.0;
      }
      if (isType(e, {etVertex})) return item->value.real == e.state.endWidth;
      return isType(e, {etText, etShape, etInsert, etAttdef, etAttrib}) && item->value.real == 1.0;
    case 42:
      return (isType(e, {etInsert}) && item->value.real == 1.0) || (isType(e, {etVertex}) && item->value.real == 0.0);
    case 43: return isType(e, {etInsert}) && item->value.real == 1.0;
    case 44:
    case 45: return isType(e, {etInsert}) && item->value.real == 0.0;
    case 50:
      return isType(e, {etPoint, etText, etShape, etInsert, etAttdef, etAttrib, etVertex}) && item->value.real == 0.0;
    case 51: return isType(e, {etText, etShape, etAttdef, etAttrib}) && item->value.real == 0.0;
    // A VERTEX loses its colour whatever the value.
    case 62: return isType(e, {etVertex});
    case 66: return isType(e, {etInsert}) && item->value.i16 == 0;
    case 70:
      // Column counts 0 and 1 both mean a single column; group 71 treats rows the same way.
      if (isType(e, {etInsert})) return item->value.i16 == 0 || item->value.i16 == 1;
      return isType(e, {etPolyline, etVertex, et3dFace}) && item->value.i16 == 0;
    case 71:
      if (isType(e, {etInsert})) return item->value.i16 == 0 || item->value.i16 == 1;
      return isType(e, {etPolyline, etText, etAttdef, etAttrib, etVertex}) && item->value.i16 == 0;
    case 72:
    case 73: return isType(e, {etPolyline, etText, etAttdef, etAttrib, etVertex}) && item->value.i16 == 0;
    case 74: return isType(e, {etPolyline, etVertex, etAttdef, etAttrib}) && item->value.i16 == 0;
    case 75: return isType(e, {etPolyline}) && item->value.i16 == 0;
    case 210:
      return item->value.point[0] == 0.0 && item->value.point[1] == 0.0 && item->value.point[2] == 1.0;
    default: return 0;
  }
}

// The entity type decides what codes 2 and 7 mean. Blocks are registered under every setting,
// table entries only when the tables are removed.
void registerReferences(Encoder& e, Item* list, int entityType) {
  bool tables = e.settings.removeTables;
  for (Item* it = list; it; it = it->next) {
    switch (it->code) {
      case 2:
        if (entityType == etInsert || entityType == etDimension) {
          registerBlock(e, it, list);
        } else if (entityType == etShape && tables) {
          // The part before the star names the file: "FONT*BOX" registers the style record
          // "*FONT".
          size_t star = it->text.find('*');
          if (star != std::string::npos) registerTableRecord(e, recStyle, "*" + it->text.substr(0, star));
        }
        break;
      case 6:
        if (tables && it->text != "CONTINUOUS" && it->text != "BYBLOCK" && it->text != "BYLAYER" && !it->text.empty())
          registerTableRecord(e, recLtype, it->text);
        break;
      case 7:
        if (tables && (entityType == etText || entityType == etAttdef || entityType == etAttrib) &&
            it->text != "STANDARD")
          registerTableRecord(e, recStyle, it->text);
        break;
      case 8:
      // Extended data names layers with code 1003, and such a layer has to be kept as well.
      case 1003:
        if (tables && it->text != "0") registerTableRecord(e, recLayer, it->text);
        break;
      default: break;
    }
  }
}

namespace {
// Quantises the entity's coordinates when asked; with 4-byte reals, a value
// beyond +-1e30 switches to 8-byte reals. The extended-data marker's value
// is not kept.
void prepareReals(Encoder& e, Item* head, bool quantize) {
  for (Item* it = head->next; it; it = it->next) {
    CType t = ctypeOf(it->code);
    if (it->code == -3) {
      it->value.i16 = 0;
    } else if (t == ctPoint3) {
      for (double& v : it->value.point) {
        int32_t q;
        int bits;
        // Replaces the coordinate by what its integer q stands for, so the item holds the rounded
        // value. A value that cannot be quantised falls through to the size test.
        if (quantize && quantizedPointCode(it->code) && quantizeValue(e.codec.params, v, q, bits))
          v = q / e.codec.params.quantMultiplier;
        else if (e.codec.realSize == 4 && std::fabs(v) > 1e30)
          switchToDoubles(e, head, v);
      }
    } else if ((t == ctReal || t == ctAngle) && e.codec.realSize == 4 && std::fabs(it->value.real) > 1e30) {
      // The real size is 8 after this, so the tests for 4 fail from here on and the message
      // appears once.
      switchToDoubles(e, head, it->value.real);
    }
  }
}
}  // namespace

// Takes the list over, so a caller's pointers into it end with the call. Returns 1 when the entity
// is written; on 0 the reason is in state.stop or codec.failure, or the watch declined.
int encodeEntity(Encoder& e, ItemList owned) {
  Item* head = owned.head();
  if (!head || head->code != 0) return codecError(e.codec, "\nCannot read 0 chunk."), 0;
  int type = entityTypeNumber(head->text);
  // An unknown type ends the run through state.stop instead of noting a codec message.
  if (type < 1 || type > 24 || entityTypeTable[type][0] == '\0') {
    e.state.stop = Status::failure(kExitMemory, "\nUnrecognized entity: " + head->text + ".  Use -f.\n");
    return 0;
  }
  e.state.entityType = type;
  if (e.state.watch) e.state.watch->entityTaken(head, type);
  const Item* attribs = groupOf(head, 66);
  // After a POLYLINE, or an INSERT whose group 66 is not zero, just VERTEX and ATTRIB may follow
  // until the SEQEND.
  if (e.state.complexOpen) {
    if (type == etSeqend) {
      e.state.complexOpen = false;
    } else if (type != etAttrib && type != etVertex) {
      codecError(e.codec, "\nUnexpected entity.");
      return 0;
    }
  } else if (type == etPolyline || (type == etInsert && attribs && attribs->value.i16 != 0)) {
    e.state.complexOpen = true;
  }
  if (type == etInsert || type == etDimension) {
    for (Item* it = head->next; it; it = it->next)
      if (it->code == 2) {
        // Changed in the item itself, so that the reference registered below and the entity
        // written carry the same name.
        it->text = sharedBlockName(it->text);
        break;
      }
  }
  const Item* space = groupOf(head, 67);
  bool paper = space && space->value.i16 == 1;
  // A SEQEND takes the space of the entity before it, even without a group 67 of its own.
  if (type != etSeqend) e.state.paperSpace = paper;
  paper = paper || e.state.paperSpace;
  // A POLYLINE without widths has the widths 0 for its vertices, not those of
  // the polyline before it.
  if (type == etPolyline) e.state.startWidth = e.state.endWidth = 0.0;

  // The head holds the entity type and is not tested. After a removal, before stays put so that
  // the new neighbour is tested; the item is unlinked first so that freeing it spares the rest.
  for (Item* before = head; before->next;) {
    Item* it = before->next;
    if (isDefaultItem(e, it, head)) {
      before->next = it->next;
      it->next = nullptr;
      freeItemList(it);
    } else {
      before = it;
    }
  }

  // Paper space coordinates keep their full values.
  const bool quantize = e.codec.params.quantize && !paper;
  // Must precede the writing: a large value may change the real size, and that has to be settled
  // before this entity's first real goes out.
  if (e.codec.realSize == 4 || quantize) prepareReals(e, head, quantize);
  // Runs after the defaults are gone, so a dropped layer or linetype asks for no record, and
  // before the writing, because registerBlock may put another block name into the item.
  if (type == etInsert || type == etDimension || e.settings.removeTables) registerReferences(e, head, type);
  if (!e.state.out) return codecError(e.codec, "\nError writing to file."), 0;
  if (e.state.trace) e.state.trace->emplace_back(copyItemList(head));
  // The list is given away here, so head is not to be used afterwards.
  if (!writeEntityRecord(e.codec, *e.state.out, std::move(owned), quantize)) return 0;
  if (e.state.watch && !e.state.watch->entityWritten(*e.state.out)) return 0;
  return codingFailed(e) ? 0 : 1;
}

int encodeRecord(Encoder& e, LibRecordItem* record) {
  DjWriter& w = *e.state.out;
  // References found while coding are attached to this record.
  e.state.current = record;
  record->dataPosition = w.position();
  int ok;
  switch (record->type) {
    case recLtype: ok = encodeLinetypeRecord(e, record, w); break;
    case recLayer: ok = encodeLayerRecord(e, record, w); break;
    case recStyle: ok = encodeStyleRecord(e, record, w); break;
    case recMember:
      ok = record == libSession.records.first ? encodeDrawingRecord(e, record, w) : encodeBlockRecord(e, record, w);
      break;
    default:
      codecError(e.codec, "\nUndefined DJ type %c.", static_cast<char>('0' + record->type));
      ok = 0;
      break;
  }
  // Set after a failure too, and then covers whatever had been written.
  record->dataLength = w.position() - record->dataPosition;
  if (ok && codingFailed(e)) ok = 0;
  return ok;
}

namespace {
// Registers what the drawing keeps whether its entities refer to it or not,
// as the settings ask: with removed tables, the unpurged layers, linetypes
// and styles, those the kept system variables name and the changed defaults;
// the unpurged blocks.
void registerKeptEntries(Encoder& e) {
  if (e.settings.removeTables) {
    auto each = [&](int kind, int code) {
      for (const KitTableEntry& entry : drawingState.tables[kind]) {
        if (entry.deleted || entry.link != -1) continue;
        Item* ref = oneItem(code, kind == kitStyleTable ? styleRecordName(entry) : entry.name);
        // The type etText lets code 7 through as a style name; codes 6 and 8 do not depend on it.
        registerReferences(e, ref, etText);
        freeItemList(ref);
      }
    };
    if (!e.settings.purgeLayers) each(kitLayerTable, 8);
    if (!e.settings.purgeLinetypes) each(kitLinetypeTable, 6);
    if (!e.settings.purgeStyles) each(kitStyleTable, 7);
    // Kept system variables name the current layer, linetype and text style:
    // purging leaves them in the drawing.
    if (!e.settings.removeSysvars) {
      for (auto [variable, code] : {std::pair{"CLAYER", 8}, {"CELTYPE", 6}, {"TEXTSTYLE", 7}}) {
        Item value;
        // A variable that cannot be read or is not a string is passed over.
        if (getVar(variable, &value) != resNormal || value.code != ctString) continue;
        Item* ref = oneItem(code, value.text);
        registerReferences(e, ref, etText);
        freeItemList(ref);
      }
    }
    registerChangedDefaults(e);
  }
  if (!e.settings.purgeBlocks) {
    const auto& blocks = drawingState.blocks;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const BlockEntry& b = blocks[i];
      // An entry linked to itself counts as unlinked: block 5 with link 5 is registered, with link
      // 3 it is not.
      if (b.deleted || (b.link != -1 && b.link != static_cast<int>(i))) continue;
      // Given the same shared name an INSERT would carry, so that both find one record.
      Item* ref = oneItem(2, sharedBlockName(b.name));
      registerReferences(e, ref, etInsert);
      freeItemList(ref);
    }
  }
}
}  // namespace

Result<bool> encodeDrawing(Encoder& e, const std::string& fileName, EncodeWatch* watch) {
  LibRecordItem* head = libSession.records.first;
  if (!head || head->type != recMember) return codecError(e.codec, "\nUndefined DJ type %c.", '?');
  std::FILE* f = libSession.tempFile();
  // Records are appended behind what the scratch file already holds; their data positions come
  // from the writer opened here.
  if (f) std::fseek(f, 0, SEEK_END);
  DjWriter w(f);
  // Has to come before the assignments below, since it clears the watch and the current record.
  e.reset();
  e.state.out = &w;
  e.state.watch = watch;
  e.state.fileName = fileName;
  e.state.current = head;
  Item decimals;
  // Four decimals when LUPREC cannot be read.
  setDisplayedDecimals(e.codec.params, getVar("LUPREC", &decimals) == resNormal ? decimals.value.i16 : 4);

  registerKeptEntries(e);
  int ok = 1;
  LibRecordItem* item = head;
  do {
    if (!encodeRecord(e, item)) {
      ok = 0;
      break;
    }
    // Read only after the record is coded, so records linked in behind it meanwhile are met too.
    // The list is circular, and coming back to the head ends the walk.
    item = item->next;
  } while (item != head);
  // Taken before the flush: when the run is to end, what the writer still holds is not flushed
  // here.
  if (e.state.stop.failed()) {
    e.state.out = nullptr;
    e.state.watch = nullptr;
    e.state.current = nullptr;
    return e.state.stop;
  }
  if (!w.flush()) {
    codecError(e.codec, "\nError writing to file.");
    ok = 0;
  }
  // The writer is local to this function, so the pointer must not outlive the call.
  e.state.out = nullptr;
  e.state.watch = nullptr;
  e.state.current = nullptr;
  return ok != 0;
}

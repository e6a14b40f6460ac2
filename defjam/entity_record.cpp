#include "defjam/entity_record.h"

#include <bitset>
#include <climits>

#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/handle_sequence.h"
#include "defjam/item_coding.h"
#include "defjam/text_record.h"


namespace {
constexpr int kCodeBase = 16;  // group codes -16 .. 999 can take part in a difference
using CodeSet = std::bitset<1000 + kCodeBase>;

// The ent buffer type split into its fields.
struct BufferType {
  int t = 0;
  bool duplicate = false;
  int pattern = -1;
};

BufferType splitBufferType(Codec& codec, int t) {
  BufferType b;
  int r = codec.params.rValue;
  int dupFrom = r == 1 ? 128 : r == 2 ? 192 : 224;
  if (t >= dupFrom) {
    b.duplicate = true;
    b.t = 256 - t;
    return b;
  }
  if (r > 1 && t >= (1 << (8 - r))) {
    b.pattern = (t >> (8 - r)) - 1;
    t &= (1 << (8 - r)) - 1;
  }
  b.t = t;
  return b;
}

// itemsEqual for the coder: a pair it cannot compare is reported (the coding
// fails) and counts as differing.
bool sameItem(Codec& codec, const Item* a, const Item* b) {
  Result<bool> same = itemsEqual(a, b);
  if (same.isOk()) return same.value();
  codecError(codec, "%s", same.status().message().c_str());
  return false;
}

// Differences between a new list and a candidate of the same shape, or -1
// when the candidate cannot be a base: group codes differ, a code is 1000 or
// above, or a differing item is not the first of its group code (the reader
// replaces the first item with that code).
int countDifferences(Codec& codec, const Item* a, const Item* b) {
  CodeSet seen;
  int diffs = 0;
  for (; a && b; a = a->next, b = b->next) {
    if (a->code != b->code || a->code >= 1000 || a->code < -kCodeBase) return -1;
    bool again = seen.test(a->code + kCodeBase);
    seen.set(a->code + kCodeBase);
    if (!sameItem(codec, a, b)) {
      if (again) return -1;
      ++diffs;
    }
  }
  return a || b ? -1 : diffs;
}

bool writeHead(Codec& codec, DjWriter& w, const Item* head) {
  int type = entityTypeNumber(head->text);
  if (type < 1 || type > 24) {
    w.byte(etUnknown);
    writeText(codec, w, head->text);
  } else {
    w.byte(type);
  }
  return true;
}

bool writeItems(Codec& codec, DjWriter& w, const Item* it, bool quantize) {
  for (; it; it = it->next) {
    writeGroupCode(w, it->code);
    if (!writeItemValue(codec, w, *it, quantize)) return false;
  }
  w.byte(0);
  return true;
}

// Appends read items to `tail` until the zero byte.
bool readItems(Codec& codec, DjReader& r, Item*& tail, int& count, int* codes, int& codeCount) {
  for (;;) {
    int code;
    if (!readGroupCode(codec, r, code)) return false;
    if (code == 0) return true;
    Item* item;
    if (!readItemValue(codec, r, code, item)) return false;
    if (!item) continue;
    if (++count > kMaxEntityItems) {
      freeItemList(item);
      return codecError(codec, "\nUnrecognized entity from library file.");
    }
    tail->next = item;
    tail = item;
    if (codes && codeCount < kMaxPatternCodes + 1) codes[codeCount] = code;
    ++codeCount;
  }
}

// Puts `item` in place of the first item of the list with its group code.
bool replaceItem(Codec& codec, Item* list, Item* item) {
  for (Item* before = list; before->next; before = before->next) {
    if (before->next->code == item->code) {
      Item* old = before->next;
      item->next = old->next;
      before->next = item;
      old->next = nullptr;
      freeItemList(old);
      return true;
    }
  }
  int code = item->code;
  freeItemList(item);
  return codecError(codec, "\nError, unmatched entities %d", code);
}

const Item* readFullList(Codec& codec, DjReader& r, ItemList& list) {
  int h;
  {
    DjFieldScope tag(r, DjField::entityHead);
    h = r.get();
  }
  r.field().entity = h;
  if (h < 0) {
    codecError(codec, "\nError reading file.");
    return nullptr;
  }
  if (h == 0) {
    codecError(codec, "\nCannot read 0 chunk.");
    return nullptr;
  }
  if (h > etUnknown) {
    codecError(codec, "\nUnrecognized entity from library file.");
    return nullptr;
  }
  Item* head = newItem(0);
  list = ItemList(head);
  if (h == etUnknown) {
    if (!readText(codec, r, head->text)) return nullptr;
  } else {
    head->text = entityTypeTable[h];
  }
  Item* tail = head;
  int count = 1, codeCount = 0;
  if (!readItems(codec, r, tail, count, nullptr, codeCount)) return nullptr;
  return head;
}
}  // namespace

int validateEntity(Codec& codec, const Item* list, EntityCheck& check) {
  if (!list || list->code != 0) {
    codec.failure.failed = true;
    return 0;
  }
  int type = entityTypeNumber(list->text);
  if (type < 1 || type > 24 || entityTypeTable[type][0] == '\0') {
    codecError(codec, "\nUnrecognized entity from library file.");
    return 0;
  }
  if (type != etSeqend) check.paperSpace = false;
  check.hasXdata = false;
  bool opens = false;
  for (const Item* it = list->next; it; it = it->next) {
    if (it->code == 67 && it->value.i16 == 1) check.paperSpace = true;
    if (it->code > 999) check.hasXdata = true;
    if (it->code == 66 && it->value.i16 != 0) opens = true;
  }
  if (check.complexOpen) {
    if (type == etSeqend) {
      check.complexOpen = false;
    } else if (type != etVertex && type != etAttrib) {
      check.complexOpen = false;
      codecError(codec, "\nUnexpected complex entity.");
      return 0;
    }
  } else if ((type == etPolyline || type == etInsert) && opens) {
    check.complexOpen = true;
  }
  return type;
}

BaseChoice chooseBaseEntity(Codec& codec, const Item* list, int type, int count) {
  BaseChoice best;
  if (type >= etUnknown) return best;
  int bestDiff = INT_MAX;
  const auto& ring = codec.rings.entityRing;
  for (size_t i = 0; i < ring.size(); ++i) {
    const EntitySlot& e = ring[i];
    if (e.list.empty()) break;
    if (e.type != type || e.count != count) continue;
    int d = countDifferences(codec, list, e.list.head());
    if (d < 0 || d >= bestDiff) continue;
    bestDiff = d;
    best.slot = static_cast<int>(i);
    if (d == 0) break;
  }
  best.differences = best.slot >= 0 ? bestDiff : 0;
  return best;
}

bool writeEntityRecord(Codec& codec, DjWriter& w, ItemList list, bool quantize) {
  const Item* head = list.head();
  if (!head || head->code != 0) return codecError(codec, "\nCannot read 0 chunk.");
  int type = entityTypeNumber(head->text);
  int count = countItems(head);
  BaseChoice base = chooseBaseEntity(codec, head, type, count);
  const int lo = codec.params.entityRing.first;
  const int r = codec.params.rValue;
  if (base.slot < 0) {
    w.byte(0);
    writeHead(codec, w, head);
    if (!writeItems(codec, w, head->next, quantize)) return false;
    codec.rings.insertEntity(std::move(list), type, count);
    return true;
  }
  const int t = lo + base.slot;
  if (base.differences == 0) {
    w.byte(256 - t);
    return true;
  }
  // The differing items, in list order.
  const Item* baseList = codec.rings.entityRing[base.slot].list.head();
  int16_t codes[kMaxPatternCodes];
  int n = 0;
  for (const Item *a = head, *b = baseList; a; a = a->next, b = b->next)
    if (!sameItem(codec, a, b)) {
      if (n < kMaxPatternCodes) codes[n] = a->code;
      ++n;
    }
  bool usePattern = false;
  if (r > 1 && n <= kMaxPatternCodes) {
    int p = codec.rings.findPattern(codes, n);
    if (p >= 0) {
      w.byte(t | ((1 + p) << (8 - r)));
      usePattern = true;
    } else {
      codec.rings.insertPattern(codes, n);
    }
  }
  if (!usePattern) w.byte(t);
  for (const Item *a = head, *b = baseList; a; a = a->next, b = b->next) {
    if (sameItem(codec, a, b)) continue;
    if (!usePattern) writeGroupCode(w, a->code);
    if (!writeItemValue(codec, w, *a, quantize)) return false;
  }
  if (!usePattern) w.byte(0);
  codec.rings.insertEntity(std::move(list), type, count);
  return true;
}

namespace {

// The items a difference pattern names, in place of the base entity's.
bool readPatternDifferences(Codec& codec, DjReader& r, int raw, int pattern, ItemList& list) {
  if (pattern >= static_cast<int>(codec.rings.patterns.size()))
    return codecError(codec, "\nUnrecognized ent buffer type: %d", raw);
  const DiffPattern pat = codec.rings.patterns[pattern];
  for (int i = 0; i < pat.count; ++i) {
    Item* item;
    if (!readItemValue(codec, r, pat.codes[i], item)) return false;
    if (item && !replaceItem(codec, list.head(), item)) return false;
  }
  return true;
}

// A list of differing items, each in place of the base entity's; a short
// list's group codes become a difference pattern.
bool readListedDifferences(Codec& codec, DjReader& r, int raw, const EntitySlot& base, ItemList& list) {
  int codes[kMaxPatternCodes + 1];
  int codeCount = 0;
  Item* extra = newItem(0);
  ItemList read(extra);
  Item* tail = extra;
  int count = 0;
  if (!readItems(codec, r, tail, count, codes, codeCount)) return false;
  if (count > base.count) return codecError(codec, "\nUnrecognized ent buffer type: %d", raw);
  Item* item = extra->next;
  extra->next = nullptr;
  while (item) {
    Item* next = item->next;
    item->next = nullptr;
    if (!replaceItem(codec, list.head(), item)) {
      freeItemList(next);
      return false;
    }
    item = next;
  }
  if (codec.params.rValue > 1 && codeCount >= 1 && codeCount <= kMaxPatternCodes) {
    int16_t c16[kMaxPatternCodes];
    for (int i = 0; i < codeCount; ++i) c16[i] = static_cast<int16_t>(codes[i]);
    codec.rings.insertPattern(c16, codeCount);
  }
  return true;
}

// The entity a record names: a new list in `list`, or (a duplicate) the
// ring's own list as the result. False after a reported error.
bool readEntityBody(Codec& codec, DjReader& r, int raw, ItemList& list, const Item*& result) {
  BufferType bt = splitBufferType(codec, raw);
  const CodeRange& er = codec.params.entityRing;
  auto& ring = codec.rings.entityRing;
  if (bt.t == 0 && !bt.duplicate) return readFullList(codec, r, list) != nullptr;
  if (!(bt.t >= er.first && bt.t <= er.last && bt.t - er.first < static_cast<int>(ring.size()) &&
        !ring[bt.t - er.first].list.empty()))
    return codecError(codec, "\nUnrecognized ent buffer type: %d", raw);
  const EntitySlot& base = ring[bt.t - er.first];
  r.field().entity = base.type;
  if (bt.duplicate) {
    result = base.list.head();
    return true;
  }
  list = ItemList(copyItemList(base.list.head()));
  if (bt.pattern >= 0) return readPatternDifferences(codec, r, raw, bt.pattern, list);
  return readListedDifferences(codec, r, raw, base, list);
}

// With handles regenerated: an entity's handle sets the sequence; one
// without gets the sequence's next handle in the caller's copy.
void followHandleSequence(Codec& codec, const Item* result, bool copy, ItemList& owned) {
  Item* handle = nullptr;
  for (Item* it = const_cast<Item*>(result)->next; it; it = it->next)
    if (it->code == 5) {
      handle = it;
      break;
    }
  if (handle) {
    codec.rings.nextHandle = sequenceHandle(handle->text);
  } else if (copy) {
    Item* h = newItem(5);
    h->text = codec.rings.nextHandle;
    Item* head = owned.head();
    h->next = head->next;
    head->next = h;
  }
  advanceHandle(codec.rings.nextHandle);
}

}  // namespace

const Item* readEntity(Codec& codec, DjReader& r, bool copy, ItemList& owned) {
  owned = ItemList();
  int raw;
  {
    DjFieldScope tag(r, DjField::entityType);
    raw = r.get();
  }
  if (raw < 0) {
    codecError(codec, "\nError reading file.");
    return nullptr;
  }
  auto& ring = codec.rings.entityRing;
  ItemList list;
  const Item* result = nullptr;
  if (!readEntityBody(codec, r, raw, list, result)) return nullptr;

  const Item* check = result ? result : list.head();
  int type = validateEntity(codec, check, codec.reading.check);
  if (type == 0) return nullptr;
  if (!result) {
    int count = countItems(list.head());
    if (copy) {
      owned = ItemList(copyItemList(list.head()));
      result = owned.head();
    }
    codec.rings.insertEntity(std::move(list), type, count);
    if (!copy) {
      // The ring holds the list now (a ring without slots keeps none).
      const EntitySlot* slot = ring.empty() ? nullptr : &ring[(codec.rings.entityPos + ring.size() - 1) % ring.size()];
      if (!slot) return nullptr;
      result = slot->list.head();
    }
  } else if (copy) {
    owned = ItemList(copyItemList(result));
    result = owned.head();
  }
  if (codec.reading.handles) followHandleSequence(codec, result, copy, owned);
  return result;
}

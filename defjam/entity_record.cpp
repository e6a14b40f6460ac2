#include "defjam/entity_record.h"

#include <bitset>
#include <climits>

#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/handle_sequence.h"
#include "defjam/item_coding.h"
#include "defjam/text_record.h"

EntityReadState entityReadState;

namespace {
constexpr int kCodeBase = 16;  // group codes -16 .. 999 can take part in a difference
using CodeSet = std::bitset<1000 + kCodeBase>;

// The ent buffer type split into its fields.
struct BufferType {
  int t = 0;
  bool duplicate = false;
  int pattern = -1;
};

BufferType splitBufferType(int t) {
  BufferType b;
  int r = codecParams.rValue;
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
bool sameItem(const Item* a, const Item* b) {
  Result<bool> same = itemsEqual(a, b);
  if (same.isOk()) return same.value();
  codecError("%s", same.status().message().c_str());
  return false;
}

// Differences between a new list and a candidate of the same shape, or -1
// when the candidate cannot be a base: group codes differ, a code is 1000 or
// above, or a differing item is not the first of its group code (the reader
// replaces the first item with that code).
int countDifferences(const Item* a, const Item* b) {
  CodeSet seen;
  int diffs = 0;
  for (; a && b; a = a->next, b = b->next) {
    if (a->code != b->code || a->code >= 1000 || a->code < -kCodeBase) return -1;
    bool again = seen.test(a->code + kCodeBase);
    seen.set(a->code + kCodeBase);
    if (!sameItem(a, b)) {
      if (again) return -1;
      ++diffs;
    }
  }
  return a || b ? -1 : diffs;
}

bool writeHead(DjWriter& w, const Item* head) {
  int type = entityTypeNumber(head->text);
  if (type < 1 || type > 24) {
    w.byte(etUnknown);
    writeText(w, head->text);
  } else {
    w.byte(type);
  }
  return true;
}

bool writeItems(DjWriter& w, const Item* it, bool quantize) {
  for (; it; it = it->next) {
    writeGroupCode(w, it->code);
    if (!writeItemValue(w, *it, quantize)) return false;
  }
  w.byte(0);
  return true;
}

// Appends read items to `tail` until the zero byte.
bool readItems(DjReader& r, Item*& tail, int& count, int* codes, int& codeCount) {
  for (;;) {
    int code;
    if (!readGroupCode(r, code)) return false;
    if (code == 0) return true;
    Item* item;
    if (!readItemValue(r, code, item)) return false;
    if (!item) continue;
    if (++count > kMaxEntityItems) {
      freeItemList(item);
      return codecError("\nUnrecognized entity from library file.");
    }
    tail->next = item;
    tail = item;
    if (codes && codeCount < kMaxPatternCodes + 1) codes[codeCount] = code;
    ++codeCount;
  }
}

// Puts `item` in place of the first item of the list with its group code.
bool replaceItem(Item* list, Item* item) {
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
  return codecError("\nError, unmatched entities %d", code);
}

const Item* readFullList(DjReader& r, ItemList& list) {
  int h;
  {
    DjFieldScope tag(r, DjField::entityHead);
    h = r.get();
  }
  r.field().entity = h;
  if (h < 0) {
    codecError("\nError reading file.");
    return nullptr;
  }
  if (h == 0) {
    codecError("\nCannot read 0 chunk.");
    return nullptr;
  }
  if (h > etUnknown) {
    codecError("\nUnrecognized entity from library file.");
    return nullptr;
  }
  Item* head = newItem(0);
  list = ItemList(head);
  if (h == etUnknown) {
    if (!readText(r, head->text)) return nullptr;
  } else {
    head->text = entityTypeTable[h];
  }
  Item* tail = head;
  int count = 1, codeCount = 0;
  if (!readItems(r, tail, count, nullptr, codeCount)) return nullptr;
  return head;
}
}  // namespace

int validateEntity(const Item* list, EntityCheck& check) {
  if (!list || list->code != 0) {
    codecFailure.failed = true;
    return 0;
  }
  int type = entityTypeNumber(list->text);
  if (type < 1 || type > 24 || entityTypeTable[type][0] == '\0') {
    codecError("\nUnrecognized entity from library file.");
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
      codecError("\nUnexpected complex entity.");
      return 0;
    }
  } else if ((type == etPolyline || type == etInsert) && opens) {
    check.complexOpen = true;
  }
  return type;
}

BaseChoice chooseBaseEntity(const Item* list, int type, int count) {
  BaseChoice best;
  if (type >= etUnknown) return best;
  int bestDiff = INT_MAX;
  const auto& ring = codecState.entityRing;
  for (size_t i = 0; i < ring.size(); ++i) {
    const EntitySlot& e = ring[i];
    if (e.list.empty()) break;
    if (e.type != type || e.count != count) continue;
    int d = countDifferences(list, e.list.head());
    if (d < 0 || d >= bestDiff) continue;
    bestDiff = d;
    best.slot = static_cast<int>(i);
    if (d == 0) break;
  }
  best.differences = best.slot >= 0 ? bestDiff : 0;
  return best;
}

bool writeEntityRecord(DjWriter& w, ItemList list, bool quantize) {
  const Item* head = list.head();
  if (!head || head->code != 0) return codecError("\nCannot read 0 chunk.");
  int type = entityTypeNumber(head->text);
  int count = countItems(head);
  BaseChoice base = chooseBaseEntity(head, type, count);
  const int lo = codecParams.entityRing.first;
  const int r = codecParams.rValue;
  if (base.slot < 0) {
    w.byte(0);
    writeHead(w, head);
    if (!writeItems(w, head->next, quantize)) return false;
    insertEntity(std::move(list), type, count);
    return true;
  }
  const int t = lo + base.slot;
  if (base.differences == 0) {
    w.byte(256 - t);
    return true;
  }
  // The differing items, in list order.
  const Item* baseList = codecState.entityRing[base.slot].list.head();
  int16_t codes[kMaxPatternCodes];
  int n = 0;
  for (const Item *a = head, *b = baseList; a; a = a->next, b = b->next)
    if (!sameItem(a, b)) {
      if (n < kMaxPatternCodes) codes[n] = a->code;
      ++n;
    }
  bool usePattern = false;
  if (r > 1 && n <= kMaxPatternCodes) {
    int p = findPattern(codes, n);
    if (p >= 0) {
      w.byte(t | ((1 + p) << (8 - r)));
      usePattern = true;
    } else {
      insertPattern(codes, n);
    }
  }
  if (!usePattern) w.byte(t);
  for (const Item *a = head, *b = baseList; a; a = a->next, b = b->next) {
    if (sameItem(a, b)) continue;
    if (!usePattern) writeGroupCode(w, a->code);
    if (!writeItemValue(w, *a, quantize)) return false;
  }
  if (!usePattern) w.byte(0);
  insertEntity(std::move(list), type, count);
  return true;
}

const Item* readEntity(DjReader& r, bool copy, ItemList& owned) {
  owned = ItemList();
  int raw;
  {
    DjFieldScope tag(r, DjField::entityType);
    raw = r.get();
  }
  if (raw < 0) {
    codecError("\nError reading file.");
    return nullptr;
  }
  BufferType bt = splitBufferType(raw);
  const CodeRange& er = codecParams.entityRing;
  auto& ring = codecState.entityRing;
  ItemList list;
  const Item* result = nullptr;
  if (bt.t == 0 && !bt.duplicate) {
    if (!readFullList(r, list)) return nullptr;
  } else if (bt.t >= er.first && bt.t <= er.last && bt.t - er.first < static_cast<int>(ring.size()) &&
             !ring[bt.t - er.first].list.empty()) {
    const EntitySlot& base = ring[bt.t - er.first];
    r.field().entity = base.type;
    if (bt.duplicate) {
      result = base.list.head();
    } else {
      list = ItemList(copyItemList(base.list.head()));
      int codes[kMaxPatternCodes + 1];
      int codeCount = 0;
      if (bt.pattern >= 0) {
        if (bt.pattern >= static_cast<int>(codecState.patterns.size())) {
          codecError("\nUnrecognized ent buffer type: %d", raw);
          return nullptr;
        }
        const DiffPattern pat = codecState.patterns[bt.pattern];
        for (int i = 0; i < pat.count; ++i) {
          Item* item;
          if (!readItemValue(r, pat.codes[i], item)) return nullptr;
          if (item && !replaceItem(list.head(), item)) return nullptr;
        }
      } else {
        Item* extra = newItem(0);
        ItemList read(extra);
        Item* tail = extra;
        int count = 0;
        if (!readItems(r, tail, count, codes, codeCount)) return nullptr;
        if (count > base.count) {
          codecError("\nUnrecognized ent buffer type: %d", raw);
          return nullptr;
        }
        Item* item = extra->next;
        extra->next = nullptr;
        while (item) {
          Item* next = item->next;
          item->next = nullptr;
          if (!replaceItem(list.head(), item)) {
            freeItemList(next);
            return nullptr;
          }
          item = next;
        }
        if (codecParams.rValue > 1 && codeCount >= 1 && codeCount <= kMaxPatternCodes) {
          int16_t c16[kMaxPatternCodes];
          for (int i = 0; i < codeCount; ++i) c16[i] = static_cast<int16_t>(codes[i]);
          insertPattern(c16, codeCount);
        }
      }
    }
  } else {
    codecError("\nUnrecognized ent buffer type: %d", raw);
    return nullptr;
  }

  const Item* check = result ? result : list.head();
  int type = validateEntity(check, entityReadState.check);
  if (type == 0) return nullptr;
  if (!result) {
    int count = countItems(list.head());
    if (copy) {
      owned = ItemList(copyItemList(list.head()));
      result = owned.head();
    }
    insertEntity(std::move(list), type, count);
    if (!copy) {
      // The ring holds the list now (a ring without slots keeps none).
      const EntitySlot* slot = ring.empty() ? nullptr : &ring[(codecState.entityPos + ring.size() - 1) % ring.size()];
      if (!slot) return nullptr;
      result = slot->list.head();
    }
  } else if (copy) {
    owned = ItemList(copyItemList(result));
    result = owned.head();
  }

  if (entityReadState.handles) {
    Item* handle = nullptr;
    for (Item* it = const_cast<Item*>(result)->next; it; it = it->next)
      if (it->code == 5) {
        handle = it;
        break;
      }
    if (handle) {
      codecState.nextHandle = sequenceHandle(handle->text);
    } else if (copy) {
      Item* h = newItem(5);
      h->text = codecState.nextHandle;
      Item* head = owned.head();
      h->next = head->next;
      head->next = h;
    }
    advanceHandle(codecState.nextHandle);
  }
  return result;
}

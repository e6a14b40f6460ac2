/*
 * Creates, copies, searches, compares, prints and frees chains of Items. ctypeOf turns a group
 * code into a value kind, and itemsEqual, itemText and buildItemList switch on that kind to choose
 * which union member to touch, so a change to its ranges reaches them all. Chains returned as a
 * bare Item* by copyItemList or buildItemList are the caller's to free, whereas an ItemList frees
 * its own. The two find functions share lastFoundBefore, which each new search overwrites, so
 * foundBefore has to be read straight after the search it belongs to.
 */
#include "base/item.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "base/utils.h"

namespace {
// Predecessor of the item last found by findItem / findTextItem.
Item* lastFoundBefore = nullptr;
}  // namespace

// Indexed by EntityType, so the empty rows must stay; dropping row 5 would move TEXT from 7 to 6.
const char* const entityTypeTable[entityTypeCount] = {
    "",       "LINE",   "POINT",  "CIRCLE",   "SHAPE",  "",       "",       "TEXT",   "ARC",
    "TRACE",  "",       "SOLID",  "BLOCK",    "ENDBLK", "INSERT", "ATTDEF", "ATTRIB", "SEQEND",
    "",       "POLYLINE", "VERTEX", "3DLINE", "3DFACE", "DIMENSION", "VIEWPORT", "UNKNOWN",
};

// The jump record's number 18 is never returned, because an empty name already matches row 0.
int entityTypeNumber(std::string_view name) {
  for (int i = 0; i < entityTypeCount; ++i) {
    if (name == entityTypeTable[i]) return i;
  }
  return etUnknown;
}

CType ctypeOf(int code) {
  int g = code;
  CType fallback = ctNone;
  if (g >= 1000) {
    // A code from 5000 up is itself a ctype, which lets plain-value lists pass through the same
    // switches.
    if (g >= 5000) return static_cast<CType>(g);
    if (g == 1071) {
      // 1071 fits none of the ranges below, so it reaches the last return and yields this
      // fallback.
      fallback = ctLong;
    } else {
      // Other codes from 1000 share the plain ranges: 1040 becomes 40, a real, and 1004 becomes 4,
      // a string.
      g %= 1000;
    }
  }
  if (g <= 49) {
    if (g >= 20) return ctReal;
    if (g >= 10) return ctPoint3;
    if (g >= 0) return ctString;
    if (g == -1 || g == -2) return ctEntName;
    if (g == -3) return ctShort;
    return fallback;
  }
  if (g <= 59) return ctAngle;
  if (g <= 79) return ctShort;
  if (g >= 140 && g <= 149) return ctReal;
  if (g >= 170 && g <= 179) return ctShort;
  if (g >= 210 && g <= 239) return ctPoint3;
  if (g == 999) return ctString;
  return fallback;
}

ItemList& ItemList::operator=(ItemList&& other) noexcept {
  // Without this test a self-move would free the very chain it is meant to keep.
  if (this != &other) {
    freeItemList(head_);
    head_ = other.head_;
    other.head_ = nullptr;
  }
  return *this;
}

ItemList::~ItemList() { freeItemList(head_); }

Item* ItemList::release() {
  Item* h = head_;
  head_ = nullptr;
  return h;
}

// Walks to the end on each call, so long chains are cheaper to build with a tail pointer, as
// ItemBuilder does.
Item* ItemList::append(Item* item) {
  if (!head_) {
    head_ = item;
  } else {
    lastItem(head_)->next = item;
  }
  return item;
}

Item* newItem(int code) {
  Item* item = nullptr;
  try {
    item = new Item;
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  item->code = static_cast<int16_t>(code);
  return item;
}

int freeItemList(Item* list) {
  while (list) {
    // The link is read before the delete, since the item holding it is gone afterwards.
    Item* next = list->next;
    delete list;
    list = next;
  }
  return resNormal;
}

Item* copyItem(const Item* item) {
  if (!item) return nullptr;
  Item* copy = nullptr;
  try {
    copy = new Item(*item);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  // The copy constructor also copied the link; left in place, freeing the copy would free the rest
  // of the source chain too.
  copy->next = nullptr;
  return copy;
}

Item* copyItemList(const Item* list) {
  Item* head = nullptr;
  // Points at the link to fill next, first head and then each copy's next, so the first item needs
  // no special case.
  Item** at = &head;
  for (; list; list = list->next) {
    *at = copyItem(list);
    at = &(*at)->next;
  }
  return head;
}

namespace {
// The first item that `matches`, its predecessor remembered for foundBefore().
template <class Match>
Item* findRemembering(Item* list, Match matches) {
  // Cleared first, so a failed search leaves null. A match at the head leaves null as well, so
  // test the returned item before relying on foundBefore().
  lastFoundBefore = nullptr;
  Item* before = nullptr;
  for (Item* it = list; it; before = it, it = it->next) {
    if (matches(*it)) {
      lastFoundBefore = before;
      return it;
    }
  }
  return nullptr;
}
}  // namespace

Item* findItem(Item* list, int code) {
  return findRemembering(list, [code](const Item& it) { return it.code == code; });
}

Item* findTextItem(Item* list, const std::string& text) {
  return findRemembering(list, [&text](const Item& it) { return it.code == ctString && it.text == text; });
}

Item* foundBefore() { return lastFoundBefore; }

const Item* groupOf(const Item* list, int code) {
  for (; list; list = list->next)
    if (list->code == code) return list;
  return nullptr;
}

bool zeroOrAbsent(const Item* list, int code) {
  // Only the first item with the code counts; a later one with a nonzero value does not change the
  // answer.
  const Item* it = groupOf(list, code);
  return !it || it->value.i16 == 0;
}

int countItems(const Item* list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

Item* lastItem(Item* list) {
  if (!list) return nullptr;
  while (list->next) list = list->next;
  return list;
}

Result<bool> itemsEqual(const Item* a, const Item* b) {
  // A missing item equals nothing, not even another missing item.
  if (!a || !b) return false;
  CType type = ctypeOf(a->code);
  if (type == ctFlag) type = ctShort;
  switch (type) {
    case ctReal:
    case ctAngle:
    case ctPoint2:
    case ctPoint3:
    case ctShort:
    case ctLong:
    case ctString: {
      // Values of different kinds never compare equal.
      CType other = ctypeOf(b->code);
      if (other == ctFlag) other = ctShort;
      if (other != type) return false;
      break;
    }
    default:
      return Status::error("Unrecognized ctype for rbeq: " + std::to_string(static_cast<int>(type)));
  }
  switch (type) {
    case ctReal:
    case ctAngle:
      // Comparing bytes makes 0.0 and -0.0 differ, and there is no tolerance for rounding.
      return std::memcmp(&a->value.real, &b->value.real, sizeof(double)) == 0;
    case ctPoint2:
      return std::memcmp(a->value.point, b->value.point, 2 * sizeof(double)) == 0;
    case ctPoint3:
      return std::memcmp(a->value.point, b->value.point, 3 * sizeof(double)) == 0;
    case ctShort:
      return a->value.i16 == b->value.i16;
    case ctLong:
      return a->value.i32 == b->value.i32;
    default:  // ctString
      if (a->code == 1004 || b->code == 1004) return false;
      return a->text == b->text;
  }
}

namespace {
std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

std::string itemText(const Item* it) {
  const int code = it->code;
  switch (ctypeOf(code)) {
    case ctReal:
    case ctAngle:
      return formatted("(%d.%0.6g)", code, it->value.real);
    case ctPoint2:
      return formatted("(%d.(%0.6g %0.6g))", code, it->value.point[0], it->value.point[1]);
    case ctPoint3:
      return formatted("(%d.(%0.6g %0.6g %0.6g))", code, it->value.point[0], it->value.point[1], it->value.point[2]);
    case ctShort:
    case ctFlag:
      return formatted("(%d.%d)", code, it->value.i16);
    case ctString: {
      if (code != 1004) return formatted("(%d.\"%s\")", code, it->text.c_str());
      std::string text = formatted("(%d.\"", code);
      // Two digits per byte keep the boundaries readable: bytes 10 and 255 print as 0aff.
      for (uint8_t byte : it->chunk) text += formatted("%.2x", byte);
      return text + "\")";
    }
    case ctEntName:
      // Going through uint32_t stops sign extension where long has 64 bits, so a seq of -1 prints
      // as ffffffff.
      return formatted("(%d.%lx)", code, static_cast<unsigned long>(static_cast<uint32_t>(it->value.name.seq)));
    case ctLong:
      return formatted("(%d.%ld)", code, static_cast<long>(it->value.i32));
    default:
      return formatted("Unknown type: %d", code);
  }
}
}  // namespace

std::string itemListText(const Item* list) {
  std::string text = "\n";
  for (const Item* it = list; it; it = it->next) text += itemText(it);
  return text;
}

// The text goes through "%s" because item strings may contain percent signs.
void printItemList(const Item* list) { conPrintf("%s", itemListText(list).c_str()); }

Item* buildItemList(int code, ...) {
  va_list args;
  va_start(args, code);
  // Owns the items while they are built, so a failure part way frees them when the function
  // returns null.
  ItemList list;
  bool ok = true;
  // Reads a code, then its value, then the next code. For example (ctEntType, "LINE", 62, 3, 0)
  // gives a group 0 item with the text LINE and a group 62 item with i16 3.
  for (int g = code; g != 0;) {
    CType type = g == ctEntType ? ctEntType : ctypeOf(g);
    if (type < ctReal || type > ctEntType || g == 1004) {
      ok = false;
      break;
    }
    // ctEntType stands in for group 0 in the arguments, where a real 0 would end the list; the
    // stored code is 0 again.
    Item* item = newItem(g == ctEntType ? 0 : g);
    list.append(item);
    switch (type) {
      case ctReal:
      case ctAngle:
        item->value.real = va_arg(args, double);
        break;
      case ctShort:
        // Variadic calls promote short to int, so the argument has to be fetched as int and
        // narrowed.
        item->value.i16 = static_cast<int16_t>(va_arg(args, int));
        break;
      case ctLong:
        item->value.i32 = static_cast<int32_t>(va_arg(args, int));
        break;
      case ctPoint2:
      case ctPoint3: {
        const double* p = va_arg(args, const double*);
        int n = type == ctPoint2 ? 2 : 3;
        // A null pointer leaves the coordinates at the zeros newItem gave them.
        for (int i = 0; p && i < n; ++i) item->value.point[i] = p[i];
        break;
      }
      case ctEntName: {
        const EntityName* name = va_arg(args, const EntityName*);
        if (name) item->value.name = *name;
        break;
      }
      case ctString:
      case ctEntType: {
        const char* text = va_arg(args, const char*);
        try {
          if (text) item->text = text;
        } catch (const std::bad_alloc&) {
          outOfMemory();
        }
        break;
      }
      default:  // a ctype with no value kind of its own
        // Reached by numbers inside the accepted range that name no kind, such as 5007.
        ok = false;
        break;
    }
    if (!ok) break;
    g = va_arg(args, int);
  }
  va_end(args);
  return ok ? list.release() : nullptr;
}

/*
 * Checks the item list, a singly linked chain of group codes and values, through the calls that
 * build, search, compare, copy, print and free it. Lists come from buildItemList, from ItemBuilder
 * or from single items appended by hand, and the tests then walk them by next and read the value
 * field that suits each code. ctypeOf ties these together: the kind it gives for a code goes with
 * the field that holds the value and decides whether two items can be compared. The searches share
 * one remembered predecessor, so foundBefore has to be read before the next search.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/item.h"
#include "library/lib_session.h"
#include "platform/console.h"

namespace {
// Fills only the real field and leaves the code unchecked, so the caller must pass a code whose
// kind is a real.
Item* realItem(int code, double v) {
  Item* it = newItem(code);
  it->value.real = v;
  return it;
}
Item* textItem(int code, const char* text) {
  Item* it = newItem(code);
  it->text = text;
  return it;
}
// The code may also be a bare ctype, as in the plain-value list searched by findTextItem.
Item* shortItem(int code, int16_t v) {
  Item* it = newItem(code);
  it->value.i16 = v;
  return it;
}
}  // namespace

// The rows sit mostly on the edges of each range, such as 79 and 80 or 149 and 150, where a
// shifted bound would show first. The last row expects 5100 back unchanged.
TEST(ItemTest, GroupCodesMapToTheirCtypes) {
  struct Case {
    int code;
    int ctype;
  } cases[] = {
      {0, ctString},     {5, ctString},     {9, ctString},     {10, ctPoint3},    {19, ctPoint3},
      {20, ctReal},      {49, ctReal},      {50, ctAngle},     {59, ctAngle},     {60, ctShort},
      {62, ctShort},     {79, ctShort},     {80, ctNone},      {100, ctNone},     {139, ctNone},
      {140, ctReal},     {149, ctReal},     {150, ctNone},     {170, ctShort},    {179, ctShort},
      {180, ctNone},     {210, ctPoint3},   {239, ctPoint3},   {240, ctNone},     {998, ctNone},
      {999, ctString},   {-1, ctEntName},   {-2, ctEntName},   {-3, ctShort},     {-4, ctNone},
      {1000, ctString},  {1004, ctString},  {1005, ctString},  {1010, ctPoint3},  {1019, ctPoint3},
      {1040, ctReal},    {1042, ctReal},    {1050, ctAngle},   {1070, ctShort},   {1071, ctLong},
      {1072, ctShort},   {1100, ctNone},    {1999, ctString},  {4999, ctString},    {5003, ctShort},
      {5000, ctNone},    {5021, ctFlag},    {5100, 5100},
  };
  for (const auto& c : cases) EXPECT_EQ(ctypeOf(c.code), c.ctype) << "group " << c.code;
}

TEST(ItemTest, EntityTypeNamesAndNumbers) {
  EXPECT_STREQ(entityTypeTable[etLine], "LINE");
  EXPECT_STREQ(entityTypeTable[et3dFace], "3DFACE");
  EXPECT_STREQ(entityTypeTable[etUnknown], "UNKNOWN");
  // Unused numbers hold an empty string, not a null pointer, so the table can be compared as text
  // at these slots too.
  for (int empty : {0, 5, 6, 10, 18}) EXPECT_STREQ(entityTypeTable[empty], "") << empty;
  EXPECT_EQ(entityTypeNumber("INSERT"), etInsert);
  EXPECT_EQ(entityTypeNumber("VIEWPORT"), 24);
  // An empty name gives 0, the first unused slot, while a name the table lacks gives etUnknown.
  // The match is case-sensitive, so "line" is unknown as well.
  EXPECT_EQ(entityTypeNumber(""), 0);
  EXPECT_EQ(entityTypeNumber("ELLIPSE"), etUnknown);
  EXPECT_EQ(entityTypeNumber("line"), etUnknown);
}

TEST(ItemTest, ItemsEqualComparesBitwiseAndExactly) {
  EntityName en{3, 1};
  const double p1[3] = {1.0, 2.0, 3.0};
  // Doubles between 2 and 4 lie about 4.4e-16 apart, so this z is the very next value after 3.0
  // and any tolerance in the comparison would hide it.
  const double p2[3] = {1.0, 2.0, 3.0000000000000004};
  ItemList a(buildItemList(10, p1, 11, p1, 40, 0.0, 40, 1.5, 1, "Abc", 62, 7, 1071, 70000, 0));
  ItemList b(buildItemList(10, p1, 11, p2, 40, -0.0, 41, 1.5, 1, "ABC", 62, 7, 1071, 70001, 0));
  ASSERT_TRUE(a && b);
  struct Case {
    int index;
    int equal;
  } cases[] = {
      {0, 1},  // same point
      {1, 0},  // points one bit apart
      {2, 0},  // 0.0 and -0.0 differ bitwise
      {3, 1},  // same real under another group code of the same kind
      {4, 0},  // texts differing in case
      {5, 1},  // shorts
      {6, 0},  // longs
  };
  Item* ia = a.head();
  Item* ib = b.head();
  // Both lists run in step, and i picks the expected result for the pair. Each item of the first
  // list is also compared with itself, so a false result for the pair comes from the values and
  // not from the kind.
  for (int i = 0; ia && ib; ++i, ia = ia->next, ib = ib->next) {
    EXPECT_EQ(itemsEqual(ia, ib).value(), cases[i].equal == 1) << "item " << i;
    EXPECT_TRUE(itemsEqual(ia, ia).value()) << "item " << i;
  }
  
  // NaN equals itself bitwise.
  ItemList n1(realItem(40, std::nan("")));
  EXPECT_TRUE(itemsEqual(n1.head(), n1.head()).value());
  // A real never equals a text.
  ItemList t(textItem(1, ""));
  ItemList r(realItem(40, 0.0));
  // Both orders are tried because the kinds of both items have to count, not just the first one's.
  EXPECT_FALSE(itemsEqual(r.head(), t.head()).value());
  EXPECT_FALSE(itemsEqual(t.head(), r.head()).value());

  // Binary chunks never compare equal, even to themselves.
  Item* chunk = newItem(1004);
  chunk->chunk = {1, 2, 3};
  ItemList c1(chunk);
  ItemList c2(copyItem(chunk));
  EXPECT_FALSE(itemsEqual(c1.head(), c2.head()).value());
  EXPECT_FALSE(itemsEqual(c1.head(), c1.head()).value());

  // Entity names and value-less codes are not comparable.
  ItemList names(buildItemList(-1, &en, 0));
  // Made with newItem because buildItemList gives null for code 100.
  ItemList absent(newItem(100));
  for (const Item* it : {names.head(), absent.head()}) {
    Result<bool> same = itemsEqual(it, it);
    ASSERT_TRUE(same.failed());
    // The message carries the ctype, not the group code, so for the entity name it ends in the
    // number of ctEntName and not in -1.
    EXPECT_EQ(same.status().message(), "Unrecognized ctype for rbeq: " + std::to_string(ctypeOf(it->code)));
  }
}

TEST(ItemTest, PrintItemListUsesTheFixedFormats) {
  const double pt[3] = {1.5, -2.0, 1e10};
  const double p2[2] = {0.25, 3.0};
  EntityName en{0x2a, 1};
  // ctEntType stands for group 0 here, since a plain 0 ends the argument list; the item still
  // prints as code 0.
  ItemList list(buildItemList(ctEntType, "LINE", 8, "0", 10, pt, 40, 1.0 / 3.0, 50, 0.0, 62, -1, 1071, -70000, -1, &en,
                              5002, p2, 0));
  ASSERT_TRUE(list);
  // append returns the item it linked, so the bytes can be filled in afterwards.
  Item* chunk = list.append(newItem(1004));
  chunk->chunk = {0x00, 0xab, 0x7f};
  list.append(newItem(100));
  list.append(newItem(1004));  // empty chunk
  ConsoleCapture cap;
  printItemList(list.head());
  // The first dot ends the code and the rest is the value: 40.0.333333 is group 40 holding one
  // third at six significant digits. The entity name prints its seq 0x2a in hex without its state,
  // and chunk bytes print as two hex digits each.
  EXPECT_EQ(cap.out,
            "\n(0.\"LINE\")(8.\"0\")(10.(1.5 -2 1e+10))(40.0.333333)(50.0)(62.-1)(1071.-70000)(-1.2a)"
            "(5002.(0.25 3))(1004.\"00ab7f\")Unknown type: 100(1004.\"\")");

  ConsoleCapture empty;
  printItemList(nullptr);
  EXPECT_EQ(empty.out, "\n");
}

TEST(ItemTest, BuildItemListTakesEachKindAndRefusesOthers) {
  const double pt[3] = {1, 2, 3};
  EntityName en{7, 0};
  ItemList list(buildItemList(ctEntType, "CIRCLE", -1, &en, 8, "WALLS", 10, pt, 40, 2.5, 50, 0.5, 62, 3, 1071,
                              123456, 1040, 9.0, 0));
  ASSERT_TRUE(list);
  EXPECT_EQ(countItems(list.head()), 9);
  const Item* it = list.head();
  EXPECT_EQ(it->code, 0);
  EXPECT_EQ(it->text, "CIRCLE");
  it = it->next;
  EXPECT_EQ(it->value.name.seq, 7);
  EXPECT_EQ(it->value.name.state, 0);
  it = it->next;
  EXPECT_EQ(it->text, "WALLS");
  it = it->next;
  EXPECT_EQ(it->value.point[2], 3.0);
  it = it->next;
  EXPECT_EQ(it->value.real, 2.5);
  it = it->next;
  EXPECT_EQ(it->value.real, 0.5);
  it = it->next;
  EXPECT_EQ(it->value.i16, 3);
  it = it->next;
  EXPECT_EQ(it->value.i32, 123456);
  it = it->next;
  EXPECT_EQ(it->code, 1040);
  EXPECT_EQ(it->value.real, 9.0);
  EXPECT_EQ(lastItem(list.head()), it);

  // Codes that carry no value of their own, and binary chunks, give null.
  EXPECT_EQ(buildItemList(8, "0", 100, 0), nullptr);
  EXPECT_EQ(buildItemList(8, "0", 1004, "x", 0), nullptr);
  EXPECT_EQ(buildItemList(5021, 1, 0), nullptr);
  EXPECT_EQ(buildItemList(5007, 1, 0), nullptr);
  EXPECT_EQ(buildItemList(0), nullptr);  // nothing to build
}

TEST(ItemTest, FindItemRemembersThePredecessor) {
  ItemList list(buildItemList(ctEntType, "LINE", 8, "0", 62, 1, 8, "SECOND", 0));
  Item* head = list.head();
  EXPECT_EQ(findItem(head, 0), head);
  // A null predecessor means either a match at the head or no match, so the caller must look at
  // the search result to tell them apart.
  EXPECT_EQ(foundBefore(), nullptr);
  Item* color = findItem(head, 62);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(foundBefore(), head->next);
  EXPECT_EQ(findItem(head, 8)->text, "0");  // first of two
  EXPECT_EQ(foundBefore(), head);
  EXPECT_EQ(findItem(head, 40), nullptr);
  EXPECT_EQ(foundBefore(), nullptr);
  // The remembered predecessor lets the caller unlink without another walk.
  findItem(head, 62);
  Item* unlinked = foundBefore()->next;
  foundBefore()->next = unlinked->next;
  // Cutting the link first keeps the rest of the list, the "SECOND" item, out of what is freed;
  // three of the four items remain.
  unlinked->next = nullptr;
  freeItemList(unlinked);
  EXPECT_EQ(countItems(head), 3);
  EXPECT_EQ(findItem(head, 62), nullptr);
  EXPECT_EQ(findItem(nullptr, 0), nullptr);

  // findTextItem works on plain-value lists whose code field holds a ctype.
  ItemList names;
  names.append(textItem(ctString, "PLAN_DWG"));
  names.append(shortItem(ctShort, 0));
  names.append(textItem(ctString, "PLAN_DWE"));
  EXPECT_EQ(findTextItem(names.head(), "PLAN_DWE"), names.head()->next->next);
  // The predecessor is the short between the two texts: items that cannot match still count as
  // steps of the walk.
  EXPECT_EQ(foundBefore(), names.head()->next);
  EXPECT_EQ(findTextItem(names.head(), "PLAN_DWG"), names.head());
  EXPECT_EQ(foundBefore(), nullptr);
  EXPECT_EQ(findTextItem(names.head(), "plan_dwe"), nullptr);
  EXPECT_EQ(foundBefore(), nullptr);
}

TEST(ItemTest, CopyIsDeepAndFreeingEmptyListsSucceeds) {
  Item* chunk = newItem(1004);
  chunk->chunk = {9, 8, 7};
  Item* text = textItem(1000, "hello");
  // The link makes the chunk the head of two items, which shows that copyItem copies one item and
  // leaves its next null.
  chunk->next = text;
  ItemList original(chunk);
  ItemList copy(copyItem(chunk));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy.head()->next, nullptr);
  EXPECT_EQ(copy.head()->chunk, chunk->chunk);
  EXPECT_NE(copy.head()->chunk.data(), chunk->chunk.data());
  ItemList textCopy(copyItem(text));
  // Changed only after the copy was made, so a shared text would show up as "Jello".
  text->text[0] = 'J';
  EXPECT_EQ(textCopy.head()->text, "hello");
  EXPECT_EQ(copyItem(nullptr), nullptr);

  Item* fresh = newItem(10);
  EXPECT_EQ(fresh->value.point[0], 0.0);
  EXPECT_EQ(fresh->value.point[2], 0.0);
  EXPECT_TRUE(fresh->text.empty());
  freeItemList(fresh);

  EXPECT_EQ(freeItemList(nullptr), resNormal);
  EXPECT_EQ(countItems(nullptr), 0);
  EXPECT_EQ(lastItem(nullptr), nullptr);
}

TEST(ItemTest, ItemBuilderAppendsInOrderAndHandsTheListOver) {
  const double p[3] = {1.5, -2.5, 7.0};
  ItemBuilder b("LWPOINT");
  // p has z 7.0, which must not come through: the count 2 stops point after y, and flatPoint
  // leaves z at 0.
  b.text(8, "WALLS").point(10, p, 2).flatPoint(11, p).point(12, 4, 5, 6).real(40, 0.25);
  b.i16(62, -7).i32(1071, -100000).chunk(1004, {0x0A, 0xFF});
  ItemList list = b.take();
  // take must clear both ends, or the next append would reach into the list already handed over.
  EXPECT_EQ(b.head, nullptr);
  EXPECT_EQ(b.tail, nullptr);

  ASSERT_EQ(countItems(list.head()), 9);
  const Item* it = list.head();
  EXPECT_EQ(it->code, 0);
  EXPECT_EQ(it->text, "LWPOINT");
  it = it->next;
  EXPECT_EQ(it->text, "WALLS");
  it = it->next;  // two coordinates only: z stays as a new item has it
  EXPECT_EQ(it->value.point[1], -2.5);
  EXPECT_EQ(it->value.point[2], 0.0);
  it = it->next;
  EXPECT_EQ(it->value.point[0], 1.5);
  EXPECT_EQ(it->value.point[2], 0.0);
  it = it->next;
  EXPECT_EQ(it->value.point[2], 6.0);
  it = it->next;
  EXPECT_EQ(it->value.real, 0.25);
  it = it->next;
  EXPECT_EQ(it->value.i16, -7);
  it = it->next;
  EXPECT_EQ(it->value.i32, -100000);
  it = it->next;
  EXPECT_EQ(it->chunk, (std::vector<uint8_t>{0x0A, 0xFF}));

  // An emptied builder starts a new list of its own.
  b.i16(70, 1);
  ItemList second = b.take();
  // Just the one item: the type name given to the constructor is not added again.
  EXPECT_EQ(countItems(second.head()), 1);
  EXPECT_EQ(countItems(list.head()), 9);
}

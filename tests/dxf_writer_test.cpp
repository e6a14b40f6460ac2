#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "access/item.h"
#include "output/dxf_items.h"

namespace {

// What a writer puts into a stream.
std::string written(const std::function<void(std::FILE*)>& write) {
  std::FILE* f = std::tmpfile();
  write(f);
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

Item* withReal(int code, double v) {
  Item* it = newItem(code);
  it->value.real = v;
  return it;
}
Item* withPoint(int code, double x, double y, double z) {
  Item* it = newItem(code);
  it->value.point[0] = x;
  it->value.point[1] = y;
  it->value.point[2] = z;
  return it;
}
Item* withShort(int code, int16_t v) {
  Item* it = newItem(code);
  it->value.i16 = v;
  return it;
}
Item* withLong(int code, int32_t v) {
  Item* it = newItem(code);
  it->value.i32 = v;
  return it;
}
Item* withText(int code, const std::string& text) {
  Item* it = newItem(code);
  it->text = text;
  return it;
}

}  // namespace

TEST(WriteRealTest, FixedAndExponentForms) {
  struct Case {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {12, 6, "12.0"},
      {0.18, 6, "0.18"},
      {2.5, 1, "2.5"},
      {3, 1, "3.0"},
      {100, 6, "100.0"},  // zeros before the point stay
      {0, 6, "0.0"},
      {-0.5, 6, "-0.5"},
      {1.0 / 3, 16, "0.3333333333333333"},
      {2.0000004, 6, "2.0"},    // rounds first, then trims
      {9.9999999, 6, "10.0"},
      {0.1234567, 3, "0.123"},
      {1e20, 6, "1.000000E+020"},
      {1e20, 1, "1.0E+020"},
      {-1e20, 6, "-1.000000E+020"},
      {99999999999999983222784.0, 2, "1.00E+023"},
      {1.5e300, 6, "1.500000E+300"},  // three digits already
      {9.99e19, 1, "99900000000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatReal(c.digits, c.value), c.text) << c.value << " with " << c.digits;
    EXPECT_EQ(written([&](std::FILE* f) { writeReal(f, c.digits, c.value); }),
              std::string(c.text) + "\r\n");
  }
}

// The fast formatting must round exactly as the C library's "%.*f" and
// "%.*E", ties and halfway cases included.
TEST(WriteRealTest, RoundsAsTheCLibraryDoes) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 24);
  std::vector<double> values = {0.5, 1.5, 2.5, 0.125, 0.0625, 1e-300, -0.0, 123456.5, 1e20, 5e-7};
  for (int i = 0; i < 20000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  char buffer[400];
  for (double v : values) {
    for (int digits = 1; digits <= 16; ++digits) {
      std::string expect;
      if (std::fabs(v) >= 1e20) {
        std::snprintf(buffer, sizeof buffer, "%0.*E", digits, v);
        expect = buffer;
        size_t e = expect.find('E') + 2;
        while (expect.size() - e < 3) expect.insert(e, "0");
      } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
        expect = buffer;
        while (digits > 1 && expect.back() == '0' && expect[expect.size() - 2] != '.') expect.pop_back();
      }
      ASSERT_EQ(formatReal(digits, v), expect) << v << " with " << digits;
    }
  }
}

TEST(WriteItemsTest, EachValueKindInItsLayout) {
  ItemList list(withText(0, "LINE"));
  list.append(withText(8, "WALLS"));
  list.append(withShort(62, 7));
  list.append(withReal(40, 1.25));
  list.append(withReal(50, M_PI / 2));  // radians, written in degrees
  list.append(withPoint(10, 1, 2, 3));
  list.append(withPoint(210, 0, 0, 1));
  Item* name = list.append(newItem(-1));
  name->value.name = {4, 1};
  list.append(withShort(-3, 1));  // extended-data marker: not written
  list.append(withText(1001, "APP"));
  list.append(withShort(1070, -5));
  list.append(withLong(1071, 100000));
  list.append(withLong(1071, -2000000000));
  list.append(withPoint(1010, 4, 5, 6));
  list.append(withReal(1040, 0.5));
  Item* chunk = list.append(newItem(1004));
  chunk->chunk = {0x0A, 0xFF};
  list.append(withText(999, "comment"));

  std::string expect =
      "  0\r\nLINE\r\n  8\r\nWALLS\r\n 62\r\n     7\r\n 40\r\n1.25\r\n 50\r\n90.0\r\n"
      " 10\r\n1.0\r\n 20\r\n2.0\r\n 30\r\n3.0\r\n210\r\n0.0\r\n220\r\n0.0\r\n230\r\n1.0\r\n"
      "1001\r\nAPP\r\n1070\r\n    -5\r\n1071\r\n100000\r\n1071\r\n-2000000000\r\n"
      "1010\r\n4.0\r\n1020\r\n5.0\r\n1030\r\n6.0\r\n1040\r\n0.5\r\n1004\r\n0AFF\r\n"
      "999\r\ncomment\r\n";
  EXPECT_EQ(written([&](std::FILE* f) { EXPECT_EQ(writeItems(list.head(), f, 3, 6), resNormal); }),
            expect);
}

TEST(WriteItemsTest, PointDimensionAndDigitsApplyToEveryCoordinate) {
  ItemList list(withPoint(11, 1.5, 2.25, 9));
  list.append(withPoint(1011, 1, 2, 3));
  EXPECT_EQ(written([&](std::FILE* f) { writeItems(list.head(), f, 2, 1); }),
            " 11\r\n1.5\r\n 21\r\n2.2\r\n1011\r\n1.0\r\n1021\r\n2.0\r\n");
  EXPECT_EQ(written([&](std::FILE* f) { writeItems(nullptr, f, 3, 6); }), "");
}

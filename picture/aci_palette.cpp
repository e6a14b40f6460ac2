#include "picture/aci_palette.h"

#include <array>
#include <cmath>

namespace picture {
namespace {

uint32_t rgb(double r, double g, double b) {
  auto c = [](double v) { return static_cast<uint32_t>(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// 1-9 are named colours; 10-249 run through 24 hues in steps of 15 degrees,
// ten shades each: five brightness levels, each at full saturation (even
// numbers) and half saturation (odd numbers); 250-255 are greys.
std::array<uint32_t, 256> makePalette() {
  std::array<uint32_t, 256> p{};
  const uint32_t named[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                              0x0000FF, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
  for (int i = 0; i < 10; ++i) p[i] = named[i];
  const double level[5] = {1.0, 0.65, 0.5, 0.3, 0.15};
  for (int i = 10; i < 250; ++i) {
    double hue = ((i / 10) - 1) * 15.0;
    int shade = (i % 10) / 2;
    bool half = (i % 2) == 1;
    // Fully saturated colour of this hue.
    double h = hue / 60.0;
    double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h) % 6) {
      case 0: r = 1, g = x; break;
      case 1: r = x, g = 1; break;
      case 2: g = 1, b = x; break;
      case 3: g = x, b = 1; break;
      case 4: r = x, b = 1; break;
      default: r = 1, b = x; break;
    }
    if (half) r = 0.5 + r / 2, g = 0.5 + g / 2, b = 0.5 + b / 2;
    double v = 255 * level[shade];
    p[i] = rgb(r * v, g * v, b * v);
  }
  const uint32_t greys[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
  for (int i = 0; i < 6; ++i) p[250 + i] = greys[i];
  return p;
}

const std::array<uint32_t, 256> palette = makePalette();

}  // namespace

uint32_t aciColour(int aci) {
  if (aci < 1 || aci > 255) return 0;
  return palette[aci];
}

}  // namespace picture

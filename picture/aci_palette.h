// The colour numbers of a drawing (1-255) as RGB, for a light background:
// colour 7, white on the CAD application's dark screen, is black here.
#pragma once
#include <cstdint>

namespace picture {

// 0xRRGGBB of colour number `aci`; numbers outside 1-255 give black.
uint32_t aciColour(int aci);

}  // namespace picture

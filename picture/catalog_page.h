// The catalogue page of a library: one static HTML file (no scripts, nothing
// fetched from elsewhere) with a grid of drawing thumbnails, each under its
// member's name, stored size, date and type, and a table of the other
// members with their sizes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace picture {

struct CatalogEntry {
  std::string name;      // the member's listed name ("PLAN.DWG")
  std::string picture;   // the SVG file beside the page (drawings only)
  uint32_t length = 0;   // original size (0: not recorded)
  uint32_t stored = 0;   // size in the library
  uint16_t dosDate = 0;  // DOS date and time words
  uint16_t dosTime = 0;
  std::string type;      // "normal", "maximum q4", "stream", ...
  std::string note;      // shown under a drawing whose picture is incomplete
};

// The page for the library `title`.
std::string catalogPage(const std::string& title, const std::vector<CatalogEntry>& drawings,
                        const std::vector<CatalogEntry>& others);

// "YYYY-MM-DD HH:MM" of DOS date and time words.
std::string dosStampText(uint16_t date, uint16_t time);

// A file name stem made of the listed name's letters, digits, "-" and "_"
// (others become "_"), unique among `taken` ignoring case (a "-2", "-3", ...
// is added); the stem is added to `taken` (upper-cased).
std::string pictureStem(const std::string& listedName, std::vector<std::string>& taken);

}  // namespace picture

/*
 * Builds the HTML catalogue of a set of drawings as a single string. catalogPage writes the head
 * with the inline style, a grid of figures from drawingFigure and, if there are any, a table of
 * the other files. pictureStem is separate from the page: it picks unique names for picture files,
 * remembering them in the caller's list.
 */
#include "picture/catalog_page.h"

#include <algorithm>
#include <cstdio>

#include "picture/picture_text.h"

namespace picture {
namespace {

// Stored names are bytes of the DOS code page; the page is UTF-8.
std::string shown(const std::string& name) { return xmlEscaped(cadText(name)); }

// Sizes are rounded to the nearest unit, and the switch comes at 10000 so that small values keep
// their digits: 9999 prints as "9999 B", 10000 as "10 KB" and 10000000 as "10 MB".
std::string sizeText(uint32_t bytes) {
  char buf[32];
  if (bytes < 10000) std::snprintf(buf, sizeof buf, "%u B", bytes);
  else if (bytes < 10000000) std::snprintf(buf, sizeof buf, "%u KB", (bytes + 512) / 1024);
  else std::snprintf(buf, sizeof buf, "%u MB", (bytes + 524288) / 1048576);
  return buf;
}

// The class names here must match those written by drawingFigure and catalogPage.
const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;background:#fafaf7;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:2em}"
    ".grid{display:flex;flex-wrap:wrap;gap:14px}"
    "figure{margin:0;width:250px;background:#fff;border:1px solid #ccc;padding:6px}"
    "figure a{display:block;height:190px;text-align:center}"
    "figure img{max-width:100%;max-height:190px;border:1px solid #eee}"
    "figcaption{font-size:12px;margin-top:4px;line-height:1.35}"
    "figcaption b{font-size:13px;word-break:break-all}"
    ".note{color:#b00000}"
    "table{border-collapse:collapse;font-size:13px}td,th{padding:2px 10px;border-bottom:1px solid #ddd;"
    "text-align:left}td.n{text-align:right}";

void drawingFigure(std::string& out, const CatalogEntry& d) {
  out += "<figure><a href=\"" + xmlEscaped(d.picture) + "\"><img src=\"" + xmlEscaped(d.picture) +
         "\" alt=\"" + shown(d.name) + "\"></a>\n<figcaption><b>" + shown(d.name) + "</b><br>";
  out += sizeText(d.stored) + " stored";
  // A length of 0 leaves out the bracketed size.
  if (d.length) out += " (" + sizeText(d.length) + ")";
  out += "<br>" + dosStampText(d.dosDate, d.dosTime) + " &middot; " + xmlEscaped(d.type);
  if (!d.note.empty()) out += "<br><span class=\"note\">" + xmlEscaped(d.note) + "</span>";
  out += "</figcaption></figure>\n";
}

}  // namespace

std::string dosStampText(uint16_t date, uint16_t time) {
  char buf[40];
  // The date packs years since 1980, month and day in 7, 4 and 5 bits: 0x1ECF is 1995-06-15. In
  // the time, 0x6BC0 is 13:30; the low five bits, the seconds, are not shown. Values are not
  // checked, so a zero date prints as 1980-00-00.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", 1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                (time >> 11) & 0x1F, (time >> 5) & 0x3F);
  return buf;
}

std::string pictureStem(const std::string& listedName, std::vector<std::string>& taken) {
  std::string stem;
  for (char c : listedName) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    stem += plain ? c : '_';
  }
  if (stem.empty()) stem = "_";
  // `taken` holds upper-case names, so two stems differing just in case cannot collide where file
  // names ignore case.
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  std::string candidate = stem;
  // Numbering starts at 2: "plan 1" gives "plan_1", and a following "PLAN_1" gives "PLAN_1-2".
  // Pass the same `taken` for all pictures that share a folder.
  for (int n = 2; std::find(taken.begin(), taken.end(), upper(candidate)) != taken.end(); ++n)
    candidate = stem + "-" + std::to_string(n);
  taken.push_back(upper(candidate));
  return candidate;
}

std::string catalogPage(const std::string& title, const std::vector<CatalogEntry>& drawings,
                        const std::vector<CatalogEntry>& others) {
  std::string out;
  // A rough size estimate that saves reallocations; a longer page still grows as needed.
  out.reserve(600 * (drawings.size() + others.size()) + 2048);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" + shown(title) +
         "</title>\n<style>";
  out += kStyle;
  out += "</style></head>\n<body>\n<h1>" + shown(title) + "</h1>\n<p>" + std::to_string(drawings.size()) +
         " drawings, " + std::to_string(others.size()) + " other files.</p>\n<div class=\"grid\">\n";
  for (const CatalogEntry& d : drawings) drawingFigure(out, d);
  out += "</div>\n";
  if (!others.empty()) {
    out += "<h2>Other files</h2>\n<table><tr><th>File</th><th>Size</th><th>Stored</th><th>Date</th></tr>\n";
    for (const CatalogEntry& o : others) {
      // A length of 0 gives an empty cell instead of "0 B".
      out += "<tr><td>" + shown(o.name) + "</td><td class=\"n\">" + (o.length ? sizeText(o.length) : "") +
             "</td><td class=\"n\">" + sizeText(o.stored) + "</td><td>" + dosStampText(o.dosDate, o.dosTime) +
             "</td></tr>\n";
    }
    out += "</table>\n";
  }
  out += "</body></html>\n";
  return out;
}

}  // namespace picture

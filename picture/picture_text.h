// Texts of a drawing as a picture shows them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace picture {

// A drawing's text as UTF-8: the control codes "%%d" (degree), "%%p"
// (plus-minus), "%%c" (diameter), "%%%" (percent) and "%%nnn" (character
// nnn, where the text fonts put degree, plus-minus and diameter at 127-129)
// resolved, "%%o" and "%%u" (over- and underline switches) dropped,
// bytes above 127 read as Windows-1252 and control characters left out.
std::string cadText(const std::string& text);

// A drawing's text as the shape numbers of a shape font: its bytes, the
// control codes "%%d", "%%p" and "%%c" as the font's 127, 128 and 129,
// "%%%" as "%", "%%nnn" as nnn, "%%o" and "%%u" dropped, control
// characters left out.
std::vector<int> fontCodes(const std::string& text);

// The number of characters (not bytes) of a UTF-8 text.
size_t textWidthUnits(const std::string& utf8);

// Text for XML character data and attribute values ("&", "<", ">", '"').
std::string xmlEscaped(const std::string& text);

}  // namespace picture

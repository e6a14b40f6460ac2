// Texts of a drawing as a picture shows them.
#pragma once
#include <cstddef>
#include <string>

namespace picture {

// A drawing's text as UTF-8: the control codes "%%d" (degree), "%%p"
// (plus-minus), "%%c" (diameter), "%%%" (percent) and "%%nnn" (character
// nnn, where the text fonts put degree, plus-minus and diameter at 127-129)
// resolved, "%%o" and "%%u" (over- and underline switches) dropped,
// bytes above 127 read as Windows-1252 and control characters left out.
std::string cadText(const std::string& text);

// The number of characters (not bytes) of a UTF-8 text.
size_t textWidthUnits(const std::string& utf8);

// Text for XML character data and attribute values ("&", "<", ">", '"').
std::string xmlEscaped(const std::string& text);

}  // namespace picture

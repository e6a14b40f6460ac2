// The shape files a picture draws SHAPEs (and shape-font texts) with, found
// as the product finds a text style's font file: the name as the style
// stores it (".SHX" added when it has no extension), then that name in the
// drawing's folder, then its base name with ".SHX" in the drawing's folder
// and in the current directory. Each file is read once.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "picture/shape_file.h"

namespace picture {

class ShapeFonts {
 public:
  // `drawingFolder`: the folder of the drawing, with its trailing
  // separator ("" for none).
  explicit ShapeFonts(std::string drawingFolder = {}) : folder_(std::move(drawingFolder)) {}

  // The shape file of a style's font file name; nullptr when none is found
  // or the one found is not a shape file.
  const ShapeFile* find(const std::string& fontFile);

  // The files tried for a font file name, in order.
  std::vector<std::string> candidates(const std::string& fontFile) const;

 private:
  std::string folder_;
  std::map<std::string, std::unique_ptr<ShapeFile>> loaded_;  // by font file name, upper case
};

}  // namespace picture

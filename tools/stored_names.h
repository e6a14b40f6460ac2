// The names one compress run has stored in each library. Two input files
// that end up under one member name (extensions cut to three characters,
// or two directories' files of one name stored without their paths) would
// make the second replace the first without a word; the second is refused
// instead.
#pragma once
#include <map>
#include <string>
#include <utility>

class StoredNames {
 public:
  // The message that refuses `path` when it cannot be stored in `library`
  // as `displayName` ("" when it may): the name is already taken in this run
  // by another file, or a longer extension would be cut to "DWG" and the file
  // taken for a drawing. A file that may be stored takes the name.
  [[nodiscard]] std::string claim(const std::string& library, const std::string& displayName, const std::string& path,
                                  const std::string& extension);

  // How many files claim refused.
  unsigned refused() const { return refused_; }

 private:
  unsigned refused_ = 0;
  std::map<std::pair<std::string, std::string>, std::string> taken_;  // (library, name) -> path
};

#include "platform/fatal.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/console.h"

namespace {
std::vector<std::string>& tempFiles() {
  static std::vector<std::string> files;
  return files;
}
}  // namespace

void fatalExit(int code) { throw RunExit{code}; }

int exitStatus(int code) { return code & 0xFF; }

void registerTempFile(const std::string& posixPath) {
  auto& files = tempFiles();
  if (std::find(files.begin(), files.end(), posixPath) == files.end()) files.push_back(posixPath);
}

void unregisterTempFile(const std::string& posixPath) {
  auto& files = tempFiles();
  files.erase(std::remove(files.begin(), files.end(), posixPath), files.end());
}

void removeTempFiles() {
  for (const auto& f : tempFiles()) std::remove(f.c_str());
  tempFiles().clear();
}

int runProgram(const std::function<int()>& body) {
  int code = 0;
  try {
    code = body();
  } catch (const RunExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    conPrintf("\nSorry, Memory exhausted.");
    conPrintf("\nPlease increase the available memory or use the 386 version.");
    code = -1;
  }
  conFlush();
  removeTempFiles();
  return exitStatus(code);
}

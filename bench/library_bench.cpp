// Library container benchmark: stores N small stream members one by one (the
// library opened and closed for each, as the compress tool does), then
// measures collecting and sorting the names, looking every member up through
// the name tree, and extracting one member. Prints one table.
//
//   library_bench [members]   (default 10000; runs in a scratch directory)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/lib_format.h"
#include "library/lib_session.h"
#include "tools/library_open.h"
#include "library/record_access.h"
#include "platform/console.h"
#include "base/run_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The name depends on i alone, so main rebuilds it for the lookups instead of keeping a list.
// Members spread over 97 directory prefixes: i = 100 gives DIR003\FILE00100.TXT.
std::string memberName(int i) {
  char n[32];
  std::snprintf(n, sizeof n, "DIR%03d\\FILE%05d.TXT", i % 97, i);
  return n;
}

bool store(const std::string& name, const std::string& data) {
  libSession.mode = kModeAdding;
  if (!openLibraryForRun("BENCH", false)) return false;
  libSession.memberSize = uint32_t(data.size());
  // Emptied here and again after the store, so the record list holds just this one name each time.
  freeRecordList();
  addRecordItem(recMember, name);
  std::FILE* in = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), in);
  // Writing leaves the position at the end of the file; without the rewind the store would start
  // reading there and get no data.
  std::rewind(in);
  bool ok = storeRecordListFrom(in, false).isOk();
  std::fclose(in);
  freeRecordList();
  closeWrittenLibrary().ignore();  // the figures are of the writing before
  return ok;
}

// Depth of every member in the name tree (root = 1), from the file itself.
void treeDepths(const std::vector<uint8_t>& f, uint32_t at, int depth, long& sum, int& max, long& count) {
  // A link of 0 ends the branch, so an empty tree adds nothing to the totals.
  while (at != 0 && at + 2 < f.size()) {
    uint8_t n = f[at + 1];
    // The links follow the entry's two leading bytes, n bytes and one more: with at = 100 and n =
    // 20 they start at 123, each 4 bytes long.
    const uint8_t* links = &f[at + 2 + n + 1];
    sum += depth;
    max = std::max(max, depth);
    ++count;
    treeDepths(f, getU32(links), depth + 1, sum, max, count);      // greater
    treeDepths(f, getU32(links + 4), depth + 1, sum, max, count);  // smaller
    // Followed by the loop, not by a call, so a long chain of equal hashes does not deepen the
    // recursion. Depth is raised only after both subtrees were visited, since they count from this
    // entry's own level.
    at = getU32(links + 8);                                         // same hash: one level down
    ++depth;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int members = argc > 1 ? std::atoi(argv[1]) : 10000;
  // A writable array, because mkdtemp replaces the X's in place; the result names the directory
  // removed at the end.
  char tmpl[] = "/tmp/qorlibbench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(tmpl);
  unsetenv("TEMP");

  // The library layer prints nothing on success; stray output stays out of the table.
  std::optional<ConsoleCapture> quiet;
  quiet.emplace();
  // Creating the library counts towards the store time too.
  auto t0 = Clock::now();
  if (createLibrary("BENCH", newLibraryFor(runSettings, kindArchive)).failed()) return 1;
  for (int i = 0; i < members; ++i) store(memberName(i), "contents of member " + std::to_string(i) + "\n");
  double storeTime = secondsSince(t0);

  libSession.mode = kModeReading;
  openLibraryForRun("BENCH", true);
  t0 = Clock::now();
  Result<ItemList> arrivals = listNames(recArrival, "*");
  // A failed listing becomes an empty list, which shows up as "listed 0" in the table.
  ItemList names = arrivals.isOk() ? arrivals.take() : ItemList();
  if (!sortNames(names)) conPrintf("%s", kSortRefused);
  double listTime = secondsSince(t0);
  // Counted after the clock was read, so that counting stays out of the list time.
  int listed = countItems(names.head());

  t0 = Clock::now();
  int found = 0;
  for (int i = 0; i < members; ++i) {
    Result<uint32_t> at = lookupRecord(recMember, memberName(i));
    // A lookup can succeed and still yield 0, which does not count as found.
    found += at.isOk() && at.value() != 0;
  }
  double lookupTime = secondsSince(t0);
  closeLibrary();

  // This figure covers the whole cycle from opening to closing, so the library was closed just
  // before.
  t0 = Clock::now();
  // With 10000 members this is number 5000, DIR053\FILE05000.TXT.
  std::string target = memberName(members / 2);
  openLibraryForRun("BENCH", true);
  addRecordItem(recMember, target)->flags |= itemTarget;
  std::FILE* out = std::tmpfile();
  bool extracted = loadRecordListInto(out).isOk();
  std::fclose(out);
  freeRecordList();
  closeLibrary();
  double extractTime = secondsSince(t0);

  std::vector<uint8_t> bytes;
  {
    std::FILE* f = std::fopen("BENCH.QOR", "rb");
    // An int, so that EOF stays distinct from a 0xFF byte.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
  }
  long depthSum = 0, depthCount = 0;
  int depthMax = 0;
  treeDepths(bytes, getU32(&bytes[kTableHeadsOffset + 1]), 1, depthSum, depthMax, depthCount);

  std::string report;
  char line[160];
  std::snprintf(line, sizeof line, "library benchmark, %d stream members, library %zu bytes\n", members, bytes.size());
  report += line;
  std::snprintf(line, sizeof line, "%-44s %12s\n", "measure", "value");
  report += line;
  auto row = [&](const char* what, double v, const char* unit) {
    std::snprintf(line, sizeof line, "%-44s %12.3f %s\n", what, v, unit);
    report += line;
  };
  row("store all (open/add/close per member)", storeTime, "s");
  // Seconds to microseconds per member: 2 s for 10000 members gives 200.
  row("store, per member", storeTime / members * 1e6, "us");
  row("listNames + sortNames", listTime * 1e3, "ms");
  row("lookupRecord, per lookup", lookupTime / members * 1e6, "us");
  row("open + find + extract one member + close", extractTime * 1e3, "ms");
  row("name tree depth, mean", depthCount ? double(depthSum) / double(depthCount) : 0, "");
  row("name tree depth, max", depthMax, "");
  std::snprintf(line, sizeof line, "listed %d, found %d of %d, extracted %s\n", listed, found, members,
                extracted ? "yes" : "NO");
  report += line;

  // The capture has to end before the report is printed, or the table would be caught as well.
  quiet.reset();
  conPrintf("%s", report.c_str());
  conFlush();
  // Leaves the scratch directory before it is deleted.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(tmpl);
  return found == members && extracted ? 0 : 1;
}

/*
 * Takes either tool from its raw arguments to an exit code. runTool resets the global runSettings,
 * answers help, version and catalogue requests, and then lets scanArguments fill the settings and
 * checkSettings refuse combinations that do not fit. After a memory check it goes either to
 * readLibraries, for listing and extracting, or to compressPatterns, for adding. The order
 * matters: options write over the reset values, and the drivers read runSettings afterwards.
 * Checks report by message, with an empty string meaning success.
 */
#include "tools/command_line.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory.h"
#include "highratio/hr_add.h"
#include "highratio/hr_library.h"
#include "library/lib_session.h"
#include "tools/catalog.h"
#include "tools/drivers.h"
#include "tools/listing.h"
#include "tools/parallel_add.h"
#include "tools/run_failure.h"
#include "tools/usage_text.h"
#include "base/utils.h"

namespace {
constexpr const char* kToolVersion = "1.21";

std::string unrecognized(const std::string& arg) { return "\nUnrecognized parameter: " + arg; }

bool contains(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// The decimal value after "-F": blanks skipped, optional sign, digits up to
// the first non-digit; no digits read as 0. Saturates instead of overflowing.
long readDecimal(const std::string& text, size_t pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  // The sign is consumed here, so "-F-3" reads as -3 and is refused by the caller's range check,
  // while "-F12AB" reads as 12.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  long value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // Further digits are dropped once the value has six, so 1234567 reads as 123456. That cannot
    // overflow a 32-bit long and still lies far above the limits of 16 and 256 that the callers
    // set.
    if (value < 100000) value = value * 10 + (text[pos] - '0');
  }
  return negative ? -value : value;
}

void setMaximum(RunSettings& s) {
  s.rbufSize = 225;
  s.compressionType = 1;
  s.lowMemoryStream = false;
}

// Removing tables has to go with the rest: checkSettings refuses to purge layers, linetypes or
// styles, or to remove system variables, while the tables are kept.
void setPurge(RunSettings& s) {
  setMaximum(s);
  s.removeSysvars = s.removeTables = true;
  s.purgeBlocks = s.purgeLayers = s.purgeLinetypes = s.purgeStyles = true;
}

// "-E?": the drawing encoding.
bool applyEncodingOption(RunSettings& s, char next) {
  // Each choice writes only its own fields, so options add up from left to right: "-EZ -EM" ends
  // with an rbufSize of 30, but the purge and remove flags of "-EZ" stay on.
  switch (next) {
    case 'M':
      s.rbufSize = 30;
      s.compressionType = 1;
      s.lowMemoryStream = true;
      return true;
    case 'X':
      setMaximum(s);
      return true;
    case 'Z':
      setPurge(s);
      return true;
    case 'Y':
      s.newLibraryKind = 0;
      setPurge(s);
      return true;
    case 'H':
      s.highRatio = true;
      return true;
    case 'S':
    case 'T':
      s.encodeDrawings = false;
      s.compressionType = 1;
      // The two letters differ only here: S turns the low-memory stream on, T turns it off.
      s.lowMemoryStream = next == 'S';
      return true;
    default:
      return false;
  }
}

// "-G[l][t][s][b]" and "-K[h][x][s][t][p]": purging and removing.
void applyPurgeOption(RunSettings& s, const std::string& rest) {
  // Without letters all four purges are switched on. With letters only those named are, and a
  // letter not listed here is ignored without an error.
  if (rest.empty()) {
    s.purgeBlocks = s.purgeLayers = s.purgeLinetypes = s.purgeStyles = true;
    return;
  }
  if (contains(rest, 'B')) s.purgeBlocks = true;
  if (contains(rest, 'L')) s.purgeLayers = true;
  if (contains(rest, 'T')) s.purgeLinetypes = true;
  if (contains(rest, 'S')) s.purgeStyles = true;
}
void applyRemoveOption(RunSettings& s, const std::string& rest) {
  if (rest.empty()) {
    // The bare option leaves handles, xdata and paper space as they are; those have to be asked
    // for by letter.
    s.removeSysvars = s.removeTables = true;
  } else {
    if (contains(rest, 'H')) s.removeHandles = true;
    if (contains(rest, 'X')) s.removeXdata = true;
    if (contains(rest, 'S')) s.removeSysvars = true;
    if (contains(rest, 'T')) s.removeTables = true;
    if (contains(rest, 'P')) s.keepPaperspace = false;
  }
  // Removing xdata takes paper space with it, even when P was not given: "-KX" alone leaves
  // keepPaperspace false.
  if (s.removeXdata) s.keepPaperspace = false;
}

// One option argument (converted, beginning with "-"); false when it is not
// recognized.
bool applyOption(const std::string& arg) {
  RunSettings& s = runSettings;
  // A missing letter becomes a zero character, which matches no case, so a lone "-" and a bare
  // "-E" are reported as unrecognized.
  const char letter = arg.size() > 1 ? arg[1] : '\0';
  const char next = arg.size() > 2 ? arg[2] : '\0';
  const std::string rest = arg.size() > 2 ? arg.substr(2) : std::string();
  switch (letter) {
    case 'A':
      s.addFiles = true;
      return true;
    case 'D':
    case 'P':
      s.usePaths = true;
      return true;
    case 'S':
      s.recurseSubdirs = s.usePaths = true;
      return true;
    case 'E':
      return applyEncodingOption(s, next);
    case 'F': {
      // A value other than 0 also records that the option was given; checkSettings uses that to
      // refuse it when compressing.
      s.dxfDigits = 6;
      if (rest.empty()) return true;
      long digits = readDecimal(arg, 2);
      if (digits < 1 || digits > 16) return false;
      s.dxfDigits = static_cast<int16_t>(digits);
      return true;
    }
    case 'G':
      applyPurgeOption(s, rest);
      return true;
    case 'J': {
      // 0 stands for no count given; an explicit count has to lie between 1 and 256.
      s.workers = 0;
      if (rest.empty()) return true;
      long count = readDecimal(arg, 2);
      if (count < 1 || count > 256) return false;
      s.workers = static_cast<int16_t>(count);
      return true;
    }
    case 'K':
      applyRemoveOption(s, rest);
      return true;
    case 'N':
      s.newerOnly = s.noOverwritePrompt = true;
      return true;
    case 'O':
    case 'X':
      s.noOverwritePrompt = true;
      return true;
    case 'Q':
      // Only one character is looked at, so "-Q45" counts as 4. The bare option is refused because
      // its zero character sorts below '0'.
      if (next < '0' || next > '8') return false;
      s.quantize = true;
      s.quantizeDigits = static_cast<int16_t>(next - '0');
      return true;
    case 'R':
      if (next != '4' && next != '8') return false;
      s.realSize = static_cast<int16_t>(next - '0');
      return true;
    case 'T':
      s.releaseCode = 3;
      return true;
    case 'U':
      s.extractMode = true;
      return true;
    case 'V':
      // Listing counts as a form of extracting, so checkSettings refuses it together with the
      // adding, purging and removing options.
      s.viewOnly = s.usePaths = s.extractMode = true;
      return true;
    default:
      return false;
  }
}

// The second non-option argument names the output directory when it has a
// directory part and neither a base name nor an extension.
bool namesOnlyDirectory(const std::string& arg) {
  // "OUT\" passes; "OUT" does not, since its last part is a base name, and it is then taken as a
  // file pattern.
  PathParts parts = splitPath(arg);
  return parts.dir && !parts.base && !parts.ext;
}

// Allocates and frees the blocks the drivers need later, so that a run short
// of memory stops before any file is written.
void probeMemory(size_t blockSize, int blocks) {
  // The blocks are held together until the function returns, so their sum has to be available at
  // once: three blocks of 36000 need 108000 bytes. The array has room for three, which is the
  // largest count runTool asks for.
  std::unique_ptr<char[]> held[3];
  for (int i = 0; i < blocks; ++i) {
    held[i].reset(new (std::nothrow) char[blockSize]);
    if (!held[i]) outOfMemory();
    // Touch the block so that the allocation is real.
    held[i][0] = held[i][blockSize - 1] = 0;
  }
}

// The prefix is a directory part as splitPath returns it; an empty one puts the temporary files in
// the current directory.
void setTempNames(const std::string& prefix) {
  runSettings.tempScratch = prefix + "$orlib.sb$";
  runSettings.tempDrawing = prefix + "$orlib.dwg";
  runSettings.tempScratch2 = prefix + "$orlib.sp$";
}

// The callers carry on after this as if the check had passed, so they depend on commandLineError
// not returning.
void failIf(const std::string& error, bool extractTool) {
  if (!error.empty()) commandLineError(error, extractTool);
}

// -v and -u (always in the extract tool): list or extract the libraries the
// name matches.
int readLibraries(RunState& runState, bool extractTool) {
  if (runSettings.filePatterns.empty()) runSettings.filePatterns.push_back("*.*");
  setTempNames("");
  failIf(checkLibraryName(), extractTool);
  // The exit code is 1 as soon as one of the matching libraries gave no files.
  return processLibraries(runState, runSettings.libraryName).everyLibraryGaveFiles ? 0 : 1;
}

// A high-ratio run: the library is named and its header line printed here,
// since the additions go into the scratch library.
void startHighRatio(HighRatioAdd& run) {
  if (Status s = beginHighRatioAdd(run, runSettings); s.failed()) endRun(s);
  // The additions go into the scratch library, which exists now.
  runSettings.highRatio = true;
  // From here on libraryName names the scratch library, so the real name is kept apart;
  // finishHighRatio puts it back.
  runSettings.highRatioTarget = run.target;
  runSettings.libraryName = run.scratch;
  runSettings.addFiles = true;
  conPrintf("\n%s:", run.target.c_str());
  printHeader();
}

// Undoes the name switch of startHighRatio before packing. The space returned is that of the
// packed result, and compressPatterns puts it in place of the sum measured while filling the
// scratch library.
uint32_t finishHighRatio(HighRatioAdd& run) {
  runSettings.libraryName = run.target;
  runSettings.highRatioTarget.clear();
  if (Status s = finishHighRatioAdd(run); s.failed()) endRun(s);
  return run.packedSpace;
}

int compressPatterns(RunState& runState, bool extractTool) {
  FileTotals run;
  StoredNames names;
  ParallelAddingRun parallelAdding;  // workers encoding the drawings ahead
  HighRatioAdd highRatio;  // -eh: the additions go into a scratch library first
  // A wildcard name is left unchecked for now: checkLibraryName would turn "*" into "*.QOR", and
  // the comparison with "*" in the loop would then fail. A plain name needs its extension already
  // here, because startHighRatio takes it from the settings.
  if (!runSettings.perFileLibrary && !contains(runSettings.libraryName, '*')) failIf(checkLibraryName(), extractTool);
  if (runSettings.highRatio && contains(runSettings.libraryName, '*'))
    commandLineError("\nInvalid option combination.\n", extractTool);
  const bool toHighRatio = wantsHighRatio(runSettings) && !contains(runSettings.libraryName, '*');
  if (toHighRatio) startHighRatio(highRatio);
  for (std::string& pattern : runSettings.filePatterns) {
    releaseFreeMemory();
    PathParts parts = splitPath(pattern);
    if (!parts.ext) pattern += ".DWG";
    // Set anew for each pattern, so the temporary files lie in the directory of the files being
    // added.
    setTempNames(parts.dir.value_or(""));
    // Once one library per file is chosen, the driver puts each file's own
    // library name in libraryName; only the command line's name is checked.
    if (!runSettings.perFileLibrary && contains(runSettings.libraryName, '*')) {
      // Only a lone star is accepted; a name such as "A*" ends the run. Once perFileLibrary is
      // set, this test is skipped for the patterns that follow.
      if (runSettings.libraryName != "*") {
        commandLineError("\nERROR: Only \"*\" allowed as library wildcard filename when compressing.",
                         extractTool);
      }
      runSettings.perFileLibrary = true;
    }
    failIf(checkLibraryName(), extractTool);
    // The refusals are counted over the whole run, so the count from before this pattern is needed
    // to tell whether it added any.
    const unsigned refusedBefore = names.refused();
    FileTotals found = addPattern(runState, pattern, names);
    // A pattern whose files were all refused found files all the same (the
    // warnings said why they were not stored).
    if (found.files == 0 && names.refused() == refusedBefore) {
      // The first pattern without files ends the run: later patterns are not tried and the totals
      // line is not printed.
      conPrintf("\nNo files found for %s.\n", pattern.c_str());
      if (toHighRatio && run.files > 0) finishHighRatio(highRatio);  // what the earlier patterns stored
      return 1;
    }
    run.length += found.length;
    run.space += found.space;
    run.files += found.files;
  }
  if (toHighRatio) run.space = finishHighRatio(highRatio);
  printRunTotals(run);
  return names.refused() == 0 ? 0 : 1;  // a file given was not stored
}
}  // namespace

void resetForRun(bool extractTool) {
  resetRunSettings();
  runSettings.extractTool = extractTool;
  runSettings.extractMode = extractTool;
}

std::string convertArgument(const std::string& arg) {
  std::string converted = arg;
  for (char& c : converted) {
    // Only ASCII letters change, so the bytes of accented characters pass through as they came.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  toBackslashes(converted);
  return converted;
}

ScanResult scanArguments(const std::vector<std::string>& args) {
  ScanResult result;
  for (const std::string& raw : args) {
    const std::string arg = convertArgument(raw);
    if (!arg.empty() && arg[0] == '-') {
      if (!applyOption(arg)) {
        // Options before the bad one have already been written to runSettings; the caller has to
        // stop on the error and not use them.
        result.error = unrecognized(arg);
        return result;
      }
      continue;
    }
    ++result.nonOptions;
    if (result.nonOptions == 1) {
      runSettings.libraryName = arg;
    } else if (result.nonOptions == 2 && namesOnlyDirectory(arg)) {
      runSettings.outpath = arg;
    } else {
      runSettings.filePatterns.push_back(arg);  // every pattern, however many
    }
  }
  return result;
}

std::string checkSettings(int nonOptions) {
  RunSettings& s = runSettings;
  if (nonOptions == 0) return "\nNo QOR name indicated.\n";
  // When compressing, a lone directory argument serves as the source: "DWG\" gives the pattern
  // "DWG\*.DWG". With no directory the pattern covers the current one.
  if (!s.extractMode && s.filePatterns.empty()) s.filePatterns.push_back(s.outpath + "*.DWG");
  s.xdataApps = ItemList();
  // Keeping xdata is expressed as a list with the single entry "*"; when xdata is removed the list
  // stays empty.
  if (!s.removeXdata) {
    Item* all = newItem(ctString);
    all->text.assign(1, '*');
    s.xdataApps.append(all);
  }
  const bool anyPurge = s.purgeBlocks || s.purgeLayers || s.purgeLinetypes || s.purgeStyles;
  // Reading a library cannot be combined with options that change what gets stored.
  if (s.extractMode && (s.addFiles || anyPurge || s.removeHandles || s.removeSysvars || s.removeTables ||
                        s.removeXdata || !s.keepPaperspace || s.quantize)) {
    return "\nInvalid option combination.\n";
  }
  if (!s.extractMode && s.dxfDigits != 0) return "\nInvalid option combination.\n";
  // The bare "-G" is therefore refused unless "-K" or "-KT" comes with it, while "-GB" passes,
  // since purging blocks does not depend on the tables.
  if ((s.purgeLayers || s.purgeLinetypes || s.purgeStyles) && !s.removeTables) {
    return "\nYou must remove tables (-kt) to purge layers, linetypes, or styles.\n";
  }
  // This stops "-KS" on its own; the bare "-K" sets both flags and passes.
  if (s.removeSysvars && !s.removeTables) {
    return "\nYou must remove tables (-kt) to remove system variables.\n";
  }
  return "";
}

std::string checkLibraryName() {
  std::string& name = runSettings.libraryName;
  PathParts parts = splitPath(name);
  if (!parts.base) return "\nInvalid file name: " + name + ". ";
  // Compared in upper case, which convertArgument has already given to names from the command
  // line. Checking a name again is harmless: it has its extension by then, so nothing more is
  // appended.
  if (parts.ext && *parts.ext != "QOR") return "\nInvalid file extension: " + name + ". ";
  if (!parts.ext) name += ".QOR";
  name = convertArgument(name);
  return "";
}

void printRunTotals(const FileTotals& totals) {
  conPrintf("--------  -------                                    --------------------------");
  conPrintf("\n%8lu %8lu %3llu%%                               %lu", static_cast<unsigned long>(totals.length),
            static_cast<unsigned long>(totals.space),
            static_cast<unsigned long long>(savingPercent(totals.length, totals.space)),
            static_cast<unsigned long>(totals.files));
}

// "QORFILE --catalog DIR/" (either tool): the library's catalogue. The
// directory keeps the case it was given in, since it is created as named.
static int runCatalog(RunState& runState, const std::vector<std::string>& args, size_t option, bool extractTool) {
  std::string dir;
  int libraries = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // The argument straight after the option is the directory. Whatever else is given counts as a
    // library name, other options included, so "LIB -X --catalog OUT" is refused for having two.
    if (i == option) continue;
    if (i == option + 1) {
      dir = args[i];
      toBackslashes(dir);
      continue;
    }
    runSettings.libraryName = convertArgument(args[i]);
    ++libraries;
  }
  if (libraries != 1) commandLineError("\nNo QOR name indicated.\n", extractTool);
  if (dir.empty()) commandLineError("\nNo catalogue directory indicated.\n", extractTool);
  setTempNames("");
  failIf(checkLibraryName(), extractTool);
  Result<std::string> present = presentLibraryFor(runSettings.libraryName, true);  // a high-ratio library rebuilt
  if (present.failed()) endRun(present.status());
  return writeCatalog(runState, present.value(), dir);
}

namespace {
// -h, --help, -? anywhere: the usage text; --version: the version line.
// Both end the run with status 0 before anything else is looked at.
void answerInfoRequests(const std::vector<std::string>& args, bool extractTool) {
  // The whole list is searched before any scanning, so a help request is answered even when an
  // argument before it is not valid.
  for (const std::string& raw : args) {
    const std::string arg = convertArgument(raw);
    if (arg == "-H" || arg == "--HELP" || arg == "-?") showHelp(extractTool);
    if (arg == "--VERSION") {
      conPrintf("%s(tm) Version %s\n", extractTool ? "QORUNPAK" : "QORPAK", kToolVersion);
      fatalExit(0);
    }
  }
}
}  // namespace

int runTool(const std::vector<std::string>& args, bool extractTool, RunState& runState) {
  // A handler that cannot be installed is only reported; the run goes on without it.
  if (!installFpHandler()) conPrintf("\nCan't set matherr handler!");
  resetForRun(extractTool);
  libSession.notices = printNotice;
  if (args.empty()) showUsage(extractTool);
  answerInfoRequests(args, extractTool);
  // Has to come before the scan, which would reject "--CATALOG" as an unrecognized parameter.
  for (size_t i = 0; i < args.size(); ++i)
    if (convertArgument(args[i]) == "--CATALOG") return runCatalog(runState, args, i, extractTool);

  ScanResult scan = scanArguments(args);
  failIf(scan.error, extractTool);
  failIf(checkSettings(scan.nonOptions), extractTool);

  const char* toolName = extractTool ? "QORUNPAK" : "QORPAK";
  if (!runSettings.viewOnly) conErrPrintf("\n%s(tm) Version %s", toolName, kToolVersion);

  if (extractTool) {
    probeMemory(32000, 2);
  } else {
    // Adding files needs a third block; listing and extracting with this tool get by with two.
    probeMemory(36000, runSettings.viewOnly || runSettings.extractMode ? 2 : 3);
  }

  if (extractTool || runSettings.extractMode || runSettings.viewOnly) return readLibraries(runState, extractTool);
  return compressPatterns(runState, extractTool);
}

// The state made here lives only for this run; a caller that wants to look at it afterwards passes
// its own to the other form.
int runTool(const std::vector<std::string>& args, bool extractTool) {
  RunState runState;
  return runTool(args, extractTool, runState);
}

namespace {
std::vector<std::string> argumentList(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out the program name, so an empty list means that no arguments were
  // given.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}
}  // namespace

int runCompressTool(int argc, char** argv) { return runTool(argumentList(argc, argv), false); }

int runCompressTool(int argc, char** argv, RunState& runState) {
  return runTool(argumentList(argc, argv), false, runState);
}

int runExtractTool(int argc, char** argv) { return runTool(argumentList(argc, argv), true); }

/*
 * Prints the usage text of either tool from a table of string pieces, then ends the run. The three
 * entry points at the bottom share one printing path and differ in whether it stops for a key and
 * in the exit status. A bad command line prints its message first and then joins the usage path.
 */
#include "tools/usage_text.h"

#include <string_view>

#include "platform/console.h"
#include "platform/fatal.h"

namespace {
// A null entry marks the key press wait.
constexpr const char* kWait = nullptr;

// Each piece brings its own leading newline, since printing adds none; a lone "\n" before another
// piece therefore shows as an empty line. Adjacent literals without a comma between them, as in
// the -e text, form one piece.
const char* const kCompressUsage[] = {
    "\nUsage: QORPAK qorfile [options] [files ...]",
    "\n",
    "\nOptions are:",
    "\n -a = add files.",
    "\n -e<s,t,m,x,z,y> = compression type: s,t=fast, m=normal<default>, x=max,\n"
    "      z=purge, y=purge with table sharing.",
    "\n -p = store file pathname(s).",
    "\n -s = include subdirectory(s).",
    "\n -v = view files in existing QOR.",
    "\n -x = expert mode. No warning messages.",
    "\n",
    "\nAdditional options for DWG files when using -em ,-ex, -ez, and -ey:",
    "\n -q<0-8> = quantize drawing coordinate (x,y,z) information: -q0=1.0, -q1=.5,",
    "\n    -q2=.25, -q3=.125, -q4=.0625, -q5=.031, -q6=.015, -q7=.008, -q8=.004.",
    "\n -r<4,8> = real number size: -r4=single precision, -r8=double.",
    "\n -g[l][t][s][b] = purge unused: -gl=layer, -gt=linetype, -gs=style, -gb=blocks,",
    "\n    -g=purge all ltsb, -glty=purge layer, linetype, and style.",
    "\n -k[h][x][s][t][p] = remove: -kh=handles, -kx=extended entity data,",
    "\n    -ks=sysvars, -kt=table information, -kp=paperspace, -k=-kst.",
    "\n",
    "\n qorfile = QOR library name. If qorfile='*', create one QOR for each file.",
    "\n files... = one or more files to compress. DWG extension default. Wildcards OK.",
    "\n",
    "\nPress any key to Continue...",
    "\n",
    kWait,
    "\nExamples: ",
    "\n QORPAK *, Creates one QOR file for each DWG in current directory.",
    "\n QORPAK ARCHIVE -ex, Places all DWG's in ARCHIVE.QOR. Maximum compression.",
    "\n QORPAK ARCHIVE *.DWG *.MNU, Places all drawings and menus in ARCHIVE.QOR.",
    "\n QORPAK ARCHIVE -q5, round all coordinates to nearest 1/32.",
    "\n QORPAK SHUTTLE SHUTTLE -ex -q4 -khst, produces 8k SHUTTLE.QOR from 90K DWG.",
    "\n",
};

const char* const kExtractUsage[] = {
    "\nUsage: QORUNPAK qorfile [options] [d:\\outpath\\] [files ...]",
    "\n",
    "\nOptions are:",
    "\n -d = create subdirectories.",
    "\n -f[#] = create DXF files with # digits (1-16, default 6).",
    "\n -n = extract newer files.",
    "\n -o = overwrite files.",
    "\n -t = create release 10 files (if possible).",
    "\n -v = view files.",
    "\n",
    "\n qorfile = QOR library name. Wildcards OK.",
    "\n outpath = base directory to extract files to.",
    "\n files... = one or more file names. DWG extension default. Wildcards OK.\n",
    "\n\n\n\n\n\n",
    "\n",
    "\nPress any key to Continue...",
    "\n",
    kWait,
    "\nExamples: ",
    "\n QORUNPAK ARCHIVE, Decompresses all files in ARCHIVE.QOR.",
    "\n QORUNPAK * -v, Lists the contents of all QOR files.",
    "\n QORUNPAK ARCHIVE -f, Creates DXF files rather than DWG files.",
    "\n QORUNPAK ARCHIVE -n, Overwrites older files.",
    "\n\n",
};

// Must match the prompt piece in both tables character for character: printLines finds it by
// comparing text, and a differing piece would still appear in the help, asking for a key that
// nothing waits for.
constexpr const char* kPrompt = "\nPress any key to Continue...";

// The usage text; without `wait` the key press prompt and its wait are left
// out.
template <size_t N>
void printLines(const char* const (&lines)[N], bool wait) {
  // The length comes from the array type, so a null entry can stand mid-table without ending the
  // loop.
  for (const char* line : lines) {
    // The null test has to come first, because building a string_view from a null pointer is
    // undefined.
    if (line == kWait) {
      if (wait) conReadKey();
    } else if (wait || std::string_view(line) != kPrompt) {
      conPrintf("%s", line);
    }
  }
}

void printUsage(bool extractTool, bool wait) {
  if (extractTool) {
    printLines(kExtractUsage, wait);
  } else {
    printLines(kCompressUsage, wait);
  }
}
}  // namespace

void showUsage(bool extractTool) {
  printUsage(extractTool, true);
  fatalExit(1);
}

void showHelp(bool extractTool) {
  // Only the prompt and the wait drop out; the newline pieces around them still print.
  printUsage(extractTool, false);
  fatalExit(0);
}

// The user presses a key twice on this path: once after the message, and again at the wait inside
// the usage text. Ending in showUsage, which does not return, keeps the noreturn promise and gives
// status 1.
void commandLineError(const std::string& message, bool extractTool) {
  conPrintf("%s", message.c_str());
  conPrintf("\n");
  conPrintf("%s", kPrompt);
  conReadKey();
  showUsage(extractTool);
}

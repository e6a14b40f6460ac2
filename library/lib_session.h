// The one open library of the run: its files, table heads, header
// properties, the state left by the last record lookup, and the operations
// that create, open, check and close a library, plus name collection,
// sorting and wildcard matching for listings and extraction.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/item.h"
#include "base/run_settings.h"
#include "base/status.h"
#include "library/lib_format.h"
#include "library/record_list.h"
#include "platform/file_ops.h"

// Session modes, set by the drivers before they open a library.
inline constexpr int kModeAdding = 100;   // the compress tool adds files
inline constexpr int kModeReading = 101;  // listing or extracting

// What lookupRecord (record_access.h) leaves behind.
struct SearchState {
  uint32_t linkPosition = 0;  // file position of the last tree link followed, 0 at the root
  uint32_t greater = 0;       // the found member's tree links
  uint32_t smaller = 0;
  uint32_t sameHash = 0;
  uint32_t depends = 0;        // its dependency list, 0 = none
  uint32_t prototype = 0;      // its defjam prototype (kinds 0 and 1)
  uint16_t passwordCheck = 0;  // 0 = no password
  // Archive members (kind 2), loaded in kModeReading only.
  uint16_t time = 0;  // DOS time word
  uint16_t date = 0;  // DOS date word
  uint32_t size = 0;
  uint32_t space = 0;
};

// What the session takes from the run's settings when it opens a library.
struct SessionSettings {
  bool extractTool = false;     // the extract tool: no packing side, no password notices
  bool lowMemoryStream = true;  // pack with the "normal" setting
  std::string scratch;          // the run's scratch name, "" for "$orlib.sb$"
  bool highRatio = false;       // -eh: member streams go in as stored chunks
  bool scratchInMemory = false; // the scratch file is a memory stream (platform/memory_stream.h)
};
SessionSettings sessionSettingsFrom(const RunSettings& settings);

// One of the session's two files: owned (closed by the session, at the
// latest when the session ends) or borrowed (a test's stream, left to it).
class SessionFile {
 public:
  std::FILE* get() const { return owned_ ? owned_.get() : borrowed_; }
  explicit operator bool() const { return get() != nullptr; }
  // Takes `f` over (an owned file held before is closed).
  void own(std::FILE* f) {
    borrowed_ = nullptr;
    owned_.reset(f);
  }
  void borrow(std::FILE* f) {
    drop();
    borrowed_ = f;
  }
  // Closes an owned file and forgets it; fclose's result (0 for a borrowed
  // file or none).
  int close() {
    std::FILE* f = owned_.release();
    borrowed_ = nullptr;
    return f ? std::fclose(f) : 0;
  }
  // Forgets the file without closing it: a worker process leaves the
  // parent's streams to the parent.
  void drop() {
    (void)owned_.release();
    borrowed_ = nullptr;
  }

 private:
  FileHandle owned_;
  std::FILE* borrowed_ = nullptr;
};

struct LibFiles {
  SessionFile library;  // the open library, or none
  SessionFile scratch;  // the session's scratch file, or none
};

// The session's values: everything but its files, its record list and its
// notice receiver, so that a copy of them (LibraryStart) can be taken and
// put back.
struct LibState {
  TableHead heads[kTableCount];      // held in memory while a library is open
  int version = 30;                  // two-digit format version of the open library
  int libraryKind = 2;               // the "L" property: 0 shared, 1 whole, 2 archive
  int packingMethod = 1;             // the "C" property (0 when absent)
  bool hasPackingProperty = false;   // whether "C" was present
  bool quantize = false;             // "FR" present
  int fractionBits = 0;              // "FR" value 0..8
  double quantMultiplier = 1.0;      // 2^FR
  int mode = 0;                      // kModeAdding or kModeReading
  bool readOnly = false;             // the library file is open for reading only
  // In mode 101: the first item of the record list is the extraction target
  // (its stream is copied without a length prefix). Kept in step with the
  // record list by record_access.
  bool firstRecordIsTarget = false;
  // The run's settings as the library was opened with them.
  SessionSettings settings;
  // The name the scratch file is made under (sessionScratchName).
  std::string scratchName;
  // A stream copy ran short of memory: the copies after it pack with the
  // "normal" (low-memory) setting, whatever the run asked for.
  bool streamLowMemory = false;

  // Full path of the library opened last (the name extraction messages show).
  std::string libraryPath;
  uint32_t lengthAtOpen = 0;  // library length right after opening
  uint32_t lengthAtClose = 0; // library length at the last close
  uint16_t defaultTime = 0;   // the library file's own DOS time and date
  uint16_t defaultDate = 0;
  SearchState search;
  uint32_t spaceFieldPosition = 0;  // space field of the archive member written last

  // Values written into the next member record (set by the adding driver).
  uint16_t memberTime = 0;
  uint16_t memberDate = 0;
  uint32_t memberSize = 0;
  uint32_t memberSpace = 0;     // placeholder for the space field
  uint16_t passwordValue = 0;   // never set in this system
  uint32_t prototypeOffset = 0; // defjam prototype written into kind 0/1 members

  // The stored properties of the open library (the fields above repeat
  // them for the code that reads them there).
  LibraryProperties properties;

  // The "R" value createLibrary writes (only when not 1). The other header
  // properties of a new library come from the run settings newLibraryFor is
  // given: "RBUF" rbufSize, "C" compressionType, "FR" quantizeDigits when
  // quantize is on.
  int newCodecR = 3;

  // The library opened for writing last (its full path), and its arrival
  // head at open.
  std::string writingPath;
  uint32_t arrivalAtOpen = 0;
  // Which opening of a library file the values describe (0: none), so that
  // a LibraryStart is put back only on the file it was taken from.
  uint64_t opening = 0;
};

struct LibSession : LibState {
  LibFiles files;
  RecordList records;  // the record list of the member in hand
  uint64_t openings = 0;  // library files opened so far

  // Where the session hands the notices that are no failures, in the order
  // they arise: a member refused for its password, what a stream packed
  // ahead printed while it was packed. The drivers show them on the console;
  // without a receiver they are dropped.
  std::function<void(const std::string&)> notices;

  std::FILE* libraryFile() const { return files.library.get(); }
  std::FILE* tempFile() const { return files.scratch.get(); }
};

// Hands `text` to the session's notice receiver, if it has one.
void tellNotice(const LibSession& session, const std::string& text);

extern LibSession libSession;

// Back to the start values, the files closed and the record list freed (for
// tests and the entry points).
void resetLibSession();

// The header properties a new library is written with.
struct NewLibrary {
  int kind = kindArchive;   // "L"
  int realRingSize = 30;    // "RBUF"
  int packing = packCx;     // "C"
  bool quantize = false;    // "FR" written only then
  int fractionBits = 8;
  int codecR = 3;           // "R", written unless 1
};
// The properties of a new library of `kind` for the run's settings ("RBUF"
// rbufSize, "C" compressionType, "FR" quantizeDigits when quantize is on) and
// the session's newCodecR.
NewLibrary newLibraryFor(const RunSettings& settings, int kind);

// Creates (or truncates) the library and writes an empty library with the
// header properties. A missing extension gets ".QOR". Fails with "\nCannot
// create library file: \"<path>\"." when the file cannot be created, and with
// no message when it cannot be written whole (the file is removed then).
// Leaves no library open.
Status createLibrary(const std::string& path, const NewLibrary& library);

// How a library is opened.
struct LibraryOpening {
  std::string path;       // ".QOR" added when it has no extension
  bool readOnly = true;   // listing or extracting; false to add to it
  SessionSettings settings;
};

// Opens and checks a library, loads table heads and properties into the
// session (libSession.properties), opens the scratch file. The library's
// full path becomes libSession.libraryPath in any mode but kModeAdding (the
// name that extraction messages show), even when the open fails. Fails with
// "\nCannot open library file: <path>. " or "\nCould not open temporary file
// <name>." when a file cannot be opened, and with the refusal message ("\n%s
// is not a library file." for a file that does not begin as one, the header
// messages, ...) otherwise. Opening for writing also cuts off what a killed
// addition left (library/cut_back.h) and refuses a library whose arrival
// chain is damaged ("\nCorrupted library file."). After a failed open the
// files stay open until the next closeLibrary/openLibrary. The codec
// parameters are the caller's to derive (defjam/codec_params.h).
// `fileNotOpened`, when given, tells whether a failure was one of the two
// files not opening (where the programs end the run at once) rather than a
// refusal of the file opened.
Status openLibrary(const LibraryOpening& opening, bool* fileNotOpened = nullptr);

// What openLibrary left behind. Extraction starts every member from this
// state, as if the library had been opened again, without opening the file
// again.
struct LibraryStart {
  LibState state;
};
LibraryStart libraryStart();
// Back to `start` with the same library still open read-only: the session
// as openLibrary left it (the record cache kept), the
// scratch file emptied. When the scratch file cannot be emptied the library
// is closed and opened again instead, which may fail.
Status restartLibrary(const LibraryStart& start);

// Records the length at close, closes the library and the scratch file
// (deleting it). The heads are left as they are.
void closeLibrary();
// The same for a library written to, its table heads rewritten first. When
// the heads cannot be written or the file not closed, a failure ("\nError
// closing library file.", status 255): the heads on disk then still describe
// the addition before, and what this one appended is taken back when the
// library is next opened for adding (as after a killed run).
[[nodiscard]] Status closeWrittenLibrary();

// The name the session's scratch file is made under: the run's scratch name
// ("$orlib.sb$" when it has none), rebuilt under TEMP when that is set.
std::string sessionScratchName(const SessionSettings& settings);

// The session's scratch file: created exclusively under a name unique to
// the run ("$orlib<unique>.sb$" beside libSession.scratchName); fails with
// "\nCould not open temporary file <name>.".
Status openTempFile();
// Closes it; the notice "Error closing temporary file." goes to the session's
// receiver when its writes failed.
void closeTempFile();

// The scratch-file names as rebuilt for a TEMP value: TEMP, a backslash unless
// it ends in one, and the name's own file name and extension.
std::string tempNameUnder(std::string_view tempDir, std::string_view name);

// Names of the records of one table (type 18: every member record along the
// arrival chain) that match the pattern, leaving out names beginning with
// "*" or "_QORLIB"; one text item (code ctString) per name. Fails with
// "\nCannot read library file." when the chain cannot be walked (or the type
// has no chain of names). `offsets`, when given, receives the offsets of the
// records walked, ascending.
Result<ItemList> listNames(int type, std::string_view pattern, std::vector<uint32_t>* offsets = nullptr);

// Sorts the texts of the list in ascending byte order (in place); with
// 16,380 items or more leaves it as it is and returns false (the drivers then
// show kSortRefused).
[[nodiscard]] bool sortNames(ItemList& names);
inline constexpr int kMaxSortNames = 16379;
inline constexpr char kSortRefused[] = "Library too large to sort.";

// Wildcard match with "*" (rest matches) and "?" (any one character).
bool matchName(std::string_view name, std::string_view pattern);

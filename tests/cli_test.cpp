// The command lines of qorpak and qorunpak: the real programs run in an empty
// temporary directory with given arguments and standard input; standard
// output, standard error and the exit status are compared exactly. The
// scanner is also called directly for settings that leave no trace in the
// output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/test_support.h"
#include "tools/command_line.h"
#include "base/run_settings.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Expected texts

const std::string kPrompt = "\nPress any key to Continue...";

const std::string kPakUsage =
    "\nUsage: QORPAK qorfile [options] [files ...]"
    "\n"
    "\nOptions are:"
    "\n -a = add files."
    "\n -e<s,t,m,x,z,y> = compression type: s,t=fast, m=normal<default>, x=max,\n"
    "      z=purge, y=purge with table sharing."
    "\n -p = store file pathname(s)."
    "\n -s = include subdirectory(s)."
    "\n -v = view files in existing QOR."
    "\n -x = expert mode. No warning messages."
    "\n"
    "\nAdditional options for DWG files when using -em ,-ex, -ez, and -ey:"
    "\n -q<0-8> = quantize drawing coordinate (x,y,z) information: -q0=1.0, -q1=.5,"
    "\n    -q2=.25, -q3=.125, -q4=.0625, -q5=.031, -q6=.015, -q7=.008, -q8=.004."
    "\n -r<4,8> = real number size: -r4=single precision, -r8=double."
    "\n -g[l][t][s][b] = purge unused: -gl=layer, -gt=linetype, -gs=style, -gb=blocks,"
    "\n    -g=purge all ltsb, -glty=purge layer, linetype, and style."
    "\n -k[h][x][s][t][p] = remove: -kh=handles, -kx=extended entity data,"
    "\n    -ks=sysvars, -kt=table information, -kp=paperspace, -k=-kst."
    "\n"
    "\n qorfile = QOR library name. If qorfile='*', create one QOR for each file."
    "\n files... = one or more files to compress. DWG extension default. Wildcards OK."
    "\n"
    "\nPress any key to Continue..."
    "\n"
    "\nExamples: "
    "\n QORPAK *, Creates one QOR file for each DWG in current directory."
    "\n QORPAK ARCHIVE -ex, Places all DWG's in ARCHIVE.QOR. Maximum compression."
    "\n QORPAK ARCHIVE *.DWG *.MNU, Places all drawings and menus in ARCHIVE.QOR."
    "\n QORPAK ARCHIVE -q5, round all coordinates to nearest 1/32."
    "\n QORPAK SHUTTLE SHUTTLE -ex -q4 -khst, produces 8k SHUTTLE.QOR from 90K DWG."
    "\n";

const std::string kUnpakUsage =
    "\nUsage: QORUNPAK qorfile [options] [d:\\outpath\\] [files ...]"
    "\n"
    "\nOptions are:"
    "\n -d = create subdirectories."
    "\n -f[#] = create DXF files with # digits (1-16, default 6)."
    "\n -n = extract newer files."
    "\n -o = overwrite files."
    "\n -t = create release 10 files (if possible)."
    "\n -v = view files."
    "\n"
    "\n qorfile = QOR library name. Wildcards OK."
    "\n outpath = base directory to extract files to."
    "\n files... = one or more file names. DWG extension default. Wildcards OK.\n"
    "\n\n\n\n\n\n"
    "\n"
    "\nPress any key to Continue..."
    "\n"
    "\nExamples: "
    "\n QORUNPAK ARCHIVE, Decompresses all files in ARCHIVE.QOR."
    "\n QORUNPAK * -v, Lists the contents of all QOR files."
    "\n QORUNPAK ARCHIVE -f, Creates DXF files rather than DWG files."
    "\n QORUNPAK ARCHIVE -n, Overwrites older files."
    "\n\n";

const std::string kPakBanner = "\nQORPAK(tm) Version 1.21";
const std::string kUnpakBanner = "\nQORUNPAK(tm) Version 1.21";

// What a command-line error prints before the usage text.
std::string errorText(const std::string& message, const std::string& usage) {
  return message + "\n" + kPrompt + usage;
}

// ---------------------------------------------------------------------------
// Running the real programs

enum class Input {
  kPromptKeys,  // an open pipe; one key is written each time a prompt appears
  kPipe,        // a pipe holding the given bytes, then end of input
  kDevNull,     // end of input at once
  kClosed,      // no standard input at all
};

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
  size_t keysUnread = 0;  // bytes of a kPromptKeys pipe the program never read
  bool hung = false;      // waited for a key no prompt had asked for
};

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

// Runs tools/<prog> with args in dir. Keys for kPromptKeys are taken from
// `keys` in order ("k" repeated when it runs out).
ProgramRun runProgramIn(const std::string& dir, const std::string& prog, const std::vector<std::string>& args,
                 Input input, const std::string& bytes = "") {
  ProgramRun run;
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
  if (input == Input::kPromptKeys || input == Input::kPipe) {
    if (pipe(inPipe) != 0) return run;
  }
  if (input == Input::kPipe) {
    // Small enough for the pipe buffer; end of input follows.
    if (write(inPipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return run;
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  const std::string exe = binDir() + "/" + prog;
  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (input == Input::kDevNull) {
      int fd = open("/dev/null", O_RDONLY);
      dup2(fd, 0);
      close(fd);
    } else if (input == Input::kClosed) {
      close(0);
    } else {
      dup2(inPipe[0], 0);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execv(exe.c_str(), argv.data());
    _exit(121);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  size_t keysWritten = 0;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    // A program that waits for a key without having asked for one never
    // ends; give up on it after a generous pause.
    int ready = poll(fds, 2, 30000);
    if (ready == 0) {
      run.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
    }
    if (input == Input::kPromptKeys) {
      while (keysWritten < countOf(run.out, kPrompt)) {
        char key = bytes.size() > keysWritten ? bytes[keysWritten] : 'k';
        if (write(inPipe[1], &key, 1) != 1) break;
        ++keysWritten;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  if (inPipe[0] >= 0) {
    // Whatever is still in the pipe was never read as a key.
    fcntl(inPipe[0], F_SETFL, O_NONBLOCK);
    char buf[64];
    ssize_t n;
    while ((n = read(inPipe[0], buf, sizeof buf)) > 0) run.keysUnread += static_cast<size_t>(n);
    close(inPipe[0]);
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  return run;
}

ProgramRun runIn(const std::string& prog, const std::vector<std::string>& args, Input input = Input::kPromptKeys,
          const std::string& bytes = "") {
  TempDir dir("qor_cli_");
  return runProgramIn(dir.path(), prog, args, input, bytes);
}

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "] ";
  return text;
}

// ---------------------------------------------------------------------------
// Command-line errors: message, key wait, usage (with its own wait), status 1

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;  // "" for the usage text alone
  bool banner;          // the error comes after the banner line
};

void expectRefused(const std::string& prog, const ErrorCase& c) {
  const bool unpak = prog == "qorunpak";
  const std::string& usage = unpak ? kUnpakUsage : kPakUsage;
  const std::string expectedOut = c.message.empty() ? usage : errorText(c.message, usage);
  ProgramRun run = runIn(prog, c.args);
  SCOPED_TRACE(prog + " " + describe(c.args));
  ASSERT_FALSE(run.hung) << "waited for a key without a prompt; output so far:\n" << run.out;
  EXPECT_EQ(run.out, expectedOut);
  EXPECT_EQ(run.err, c.banner ? (unpak ? kUnpakBanner : kPakBanner) : "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.keysUnread, 0u) << "a prompt went without its key wait";
}

TEST(CompressCommandLine, RefusedCommandLines) {
  const std::string combination = "\nInvalid option combination.\n";
  const std::string purgeNeedsTables =
      "\nYou must remove tables (-kt) to purge layers, linetypes, or styles.\n";
  const std::string sysvarsNeedTables = "\nYou must remove tables (-kt) to remove system variables.\n";
  const std::vector<ErrorCase> cases = {
      {{}, "", false},
      // Unrecognized parameters, named in their converted form.
      {{"ARCH", "-w"}, "\nUnrecognized parameter: -W", false},
      {{"ARCH", "-q9"}, "\nUnrecognized parameter: -Q9", false},
      {{"ARCH", "-q"}, "\nUnrecognized parameter: -Q", false},
      {{"ARCH", "-r2"}, "\nUnrecognized parameter: -R2", false},
      {{"ARCH", "-r"}, "\nUnrecognized parameter: -R", false},
      {{"ARCH", "-e"}, "\nUnrecognized parameter: -E", false},
      {{"ARCH", "-ea"}, "\nUnrecognized parameter: -EA", false},
      {{"ARCH", "-f0"}, "\nUnrecognized parameter: -F0", false},
      {{"ARCH", "-f17"}, "\nUnrecognized parameter: -F17", false},
      {{"ARCH", "-f-3"}, "\nUnrecognized parameter: -F-3", false},
      {{"ARCH", "-fx"}, "\nUnrecognized parameter: -FX", false},
      {{"ARCH", "-f4294967302"}, "\nUnrecognized parameter: -F4294967302", false},  // no wrap-around to 6
      {{"ARCH", "-"}, "\nUnrecognized parameter: -", false},
      {{"ARCH", "-w/x"}, "\nUnrecognized parameter: -W\\X", false},
      // The first error wins: the scan stops before later arguments.
      {{"-q9", "-w"}, "\nUnrecognized parameter: -Q9", false},
      {{"-gl", "-w"}, "\nUnrecognized parameter: -W", false},
      // No library name, before any combination check.
      {{"-a"}, "\nNo QOR name indicated.\n", false},
      {{"-gl", "-v"}, "\nNo QOR name indicated.\n", false},
      {{"/V/"}, "\nInvalid file name: \\V\\. ", true},  // "/" starts a name, not an option
      // -f is accepted by the scan (alone, in range, digits then letters, blanks
      // before the digits) but needs -u or -v.
      {{"ARCH", "-f"}, combination, false},
      {{"ARCH", "-f16"}, combination, false},
      {{"ARCH", "-f3abc"}, combination, false},
      {{"ARCH", "-f 5"}, combination, false},
      // Reading modes refuse every compress-only option.
      {{"ARCH", "-u", "-kh"}, combination, false},
      {{"ARCH", "-v", "-a"}, combination, false},
      {{"ARCH", "-v", "-q3"}, combination, false},
      {{"ARCH", "-v", "-kp"}, combination, false},
      {{"ARCH", "-v", "-gb"}, combination, false},
      {{"ARCH", "-u", "-ez"}, combination, false},
      // Purging and removing system variables need -kt; combination errors first.
      {{"ARCH", "-gl"}, purgeNeedsTables, false},
      {{"ARCH", "-g"}, purgeNeedsTables, false},
      {{"ARCH", "-glty"}, purgeNeedsTables, false},
      {{"ARCH", "-ks"}, sysvarsNeedTables, false},
      {{"ARCH", "-gs", "-ks"}, purgeNeedsTables, false},
      {{"ARCH", "-gt", "-u", "-kt"}, combination, false},
      // The library name is checked after the banner.
      {{"arch.dwg"}, "\nInvalid file extension: ARCH.DWG. ", true},
      {{"ARCH.QO"}, "\nInvalid file extension: ARCH.QO. ", true},
      {{"SUB\\"}, "\nInvalid file name: SUB\\. ", true},
      {{"A*B"}, "\nERROR: Only \"*\" allowed as library wildcard filename when compressing.", true},
      {{"*.QOR"}, "\nERROR: Only \"*\" allowed as library wildcard filename when compressing.", true},
      {{"ARCH.DWG", "-v"}, "\nInvalid file extension: ARCH.DWG. ", false},
      {{"ARCH.DWG", "-u"}, "\nInvalid file extension: ARCH.DWG. ", true},
  };
  for (const auto& c : cases) expectRefused("qorpak", c);
}

TEST(ExtractCommandLine, RefusedCommandLines) {
  const std::string combination = "\nInvalid option combination.\n";
  const std::vector<ErrorCase> cases = {
      {{}, "", false},
      {{"ARCH", "-w"}, "\nUnrecognized parameter: -W", false},
      {{"ARCH", "-f17"}, "\nUnrecognized parameter: -F17", false},
      {{"ARCH", "-q"}, "\nUnrecognized parameter: -Q", false},
      {{"-o"}, "\nNo QOR name indicated.\n", false},
      // extractMode is always on: every compress-only option is refused.
      {{"ARCH", "-a"}, combination, false},
      {{"ARCH", "-g"}, combination, false},
      {{"ARCH", "-gb"}, combination, false},
      {{"ARCH", "-k"}, combination, false},
      {{"ARCH", "-kp"}, combination, false},
      {{"ARCH", "-q3"}, combination, false},
      {{"ARCH", "-ez"}, combination, false},
      {{"ARCH", "-ey"}, combination, false},
      {{"arch.txt"}, "\nInvalid file extension: ARCH.TXT. ", true},
      {{"arch.txt", "-v"}, "\nInvalid file extension: ARCH.TXT. ", false},
      {{"C:"}, "\nInvalid file name: C:. ", true},
  };
  for (const auto& c : cases) expectRefused("qorunpak", c);
}

// ---------------------------------------------------------------------------
// Key presses: every prompt waits for exactly one key, whatever standard
// input is.

TEST(KeyPresses, AnyInputEndsEachWait) {
  struct Case {
    Input input;
    std::string bytes;
  };
  const std::vector<Case> inputs = {
      {Input::kPipe, "yz"},  // more bytes than waits
      {Input::kPipe, "\n"},  // fewer bytes than waits: end of input is a key
      {Input::kPipe, ""},
      {Input::kDevNull, ""},
      {Input::kClosed, ""},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE("input bytes [" + in.bytes + "] mode " + std::to_string(static_cast<int>(in.input)));
    ProgramRun usage = runIn("qorpak", {}, in.input, in.bytes);
    EXPECT_EQ(usage.out, kPakUsage);
    EXPECT_EQ(usage.status, 1);
    ProgramRun refused = runIn("qorunpak", {"ARCH", "-a"}, in.input, in.bytes);
    EXPECT_EQ(refused.out, errorText("\nInvalid option combination.\n", kUnpakUsage));
    EXPECT_EQ(refused.status, 1);
  }
}

TEST(KeyPresses, EachPromptReadsOneByteOnly) {
  // With an open pipe the program must read exactly one byte at each prompt:
  // an extra wait never ends, a missing one leaves a key unread.
  ProgramRun run = runIn("qorpak", {"ARCH", "-w"}, Input::kPromptKeys, "ab");
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(countOf(run.out, kPrompt), 2u);
  EXPECT_EQ(run.keysUnread, 0u);
  EXPECT_EQ(run.status, 1);
}

// Asked-for help and the version: status 0, no key read (an open pipe that
// never delivers a key would hang a wait), no banner.
TEST(HelpAndVersion, AnsweredAtOnce) {
  auto withoutPrompt = [](std::string usage) {
    return usage.erase(usage.find(kPrompt), kPrompt.size());
  };
  struct Case {
    std::string prog;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"qorpak", {"-h"}, withoutPrompt(kPakUsage)},
      {"qorpak", {"--help"}, withoutPrompt(kPakUsage)},
      {"qorpak", {"-?"}, withoutPrompt(kPakUsage)},
      {"qorpak", {"ARCH", "-a", "-H"}, withoutPrompt(kPakUsage)},  // anywhere, before any other check
      {"qorunpak", {"--HELP"}, withoutPrompt(kUnpakUsage)},
      {"qorunpak", {"-w", "-?"}, withoutPrompt(kUnpakUsage)},
      {"qorpak", {"--version"}, "QORPAK(tm) Version 1.21\n"},
      {"qorunpak", {"ARCH", "--version"}, "QORUNPAK(tm) Version 1.21\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prog + " " + describe(c.args));
    ProgramRun run = runIn(c.prog, c.args, Input::kPromptKeys, "");
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// ---------------------------------------------------------------------------
// Accepted command lines reach the drivers. These need the real drivers; the
// placeholders of an unfinished build are reported as skipped, never passed.

struct AcceptedCase {
  std::string prog;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

TEST(AcceptedCommandLines, ReachTheDrivers) {
  const std::vector<AcceptedCase> cases = {
      // Compressing an empty directory: the default pattern, or the patterns given.
      {"qorpak", {"arch"}, "\nNo files found for *.DWG.\n", kPakBanner, 1},
      {"qorpak", {"ARCH.QOR", "-gb"}, "\nNo files found for *.DWG.\n", kPakBanner, 1},
      {"qorpak", {"ARCH", "-gl", "-kt"}, "\nNo files found for *.DWG.\n", kPakBanner, 1},
      {"qorpak", {"ARCH", "-k", "-g", "-kh", "-kx", "-q0", "-r8", "-ex", "-es"},
       "\nNo files found for *.DWG.\n", kPakBanner, 1},
      {"qorpak", {"*"}, "\nNo files found for *.DWG.\n", kPakBanner, 1},
      // A directory as second argument builds the default pattern...
      {"qorpak", {"ARCH", "sub/"}, "\nNo files found for SUB\\*.DWG.\n", kPakBanner, 1},
      // ...but is not used once a pattern is given; the first empty pattern stops the run.
      {"qorpak", {"ARCH", "sub/", "plan", "*.mnu"}, "\nNo files found for PLAN.DWG.\n", kPakBanner, 1},
      {"qorpak", {"ARCH", "PLAN.", "X"}, "\nNo files found for PLAN..\n", kPakBanner, 1},
      {"qorpak", {"ARCH", "/x"}, "\nNo files found for \\X.DWG.\n", kPakBanner, 1},
      // Reading modes: no library matches, a failed run; -v prints no banner.
      {"qorpak", {"arch", "-v"}, "\nNo files found for ARCH.QOR.\n", "", 1},
      {"qorpak", {"arch", "-u", "-f"}, "\nNo files found for ARCH.QOR.\n", kPakBanner, 1},
      {"qorunpak", {"arch"}, "\nNo files found for ARCH.QOR.\n", kUnpakBanner, 1},
      {"qorunpak", {"*", "-v"}, "\nNo files found for *.QOR.\n", "", 1},
      {"qorunpak", {"ARCH.QOR", "-es", "-ex", "-em", "-et", "-r8", "-u", "-s", "-f", "-n", "-t", "out/"},
       "\nNo files found for ARCH.QOR.\n", kUnpakBanner, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prog + " " + describe(c.args));
    ProgramRun run = runIn(c.prog, c.args, Input::kDevNull);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

// ---------------------------------------------------------------------------
// The scanner on its own: settings that the output does not show.

struct ScanCase {
  std::vector<std::string> args;
  void (*expect)(const RunSettings&);
};

ScanResult scan(const std::vector<std::string>& args, bool extractTool = false) {
  resetForRun(extractTool);
  return scanArguments(args);
}

TEST(Scanner, OptionEffects) {
  const std::vector<ScanCase> cases = {
      {{"-glty"},
       [](const RunSettings& s) {
         EXPECT_TRUE(s.purgeLayers && s.purgeLinetypes);
         EXPECT_FALSE(s.purgeStyles || s.purgeBlocks);
       }},
      {{"-g"}, [](const RunSettings& s) { EXPECT_TRUE(s.purgeLayers && s.purgeLinetypes && s.purgeStyles && s.purgeBlocks); }},
      {{"-gx"},
       [](const RunSettings& s) { EXPECT_FALSE(s.purgeLayers || s.purgeLinetypes || s.purgeStyles || s.purgeBlocks); }},
      {{"-k"},
       [](const RunSettings& s) {
         EXPECT_TRUE(s.removeSysvars && s.removeTables);
         EXPECT_FALSE(s.removeHandles || s.removeXdata);
         EXPECT_TRUE(s.keepPaperspace);
       }},
      {{"-kst"},
       [](const RunSettings& s) {
         EXPECT_TRUE(s.removeSysvars && s.removeTables && s.keepPaperspace);
         EXPECT_FALSE(s.removeHandles || s.removeXdata);
       }},
      {{"-kx"}, [](const RunSettings& s) { EXPECT_TRUE(s.removeXdata && !s.keepPaperspace && !s.removeTables); }},
      {{"-kp"}, [](const RunSettings& s) { EXPECT_TRUE(!s.keepPaperspace && !s.removeXdata); }},
      {{"-khst"}, [](const RunSettings& s) { EXPECT_TRUE(s.removeHandles && s.removeSysvars && s.removeTables); }},
      {{"-ex", "-es"},
       [](const RunSettings& s) {
         EXPECT_FALSE(s.encodeDrawings);
         EXPECT_EQ(s.rbufSize, 225);
         EXPECT_TRUE(s.lowMemoryStream);
         EXPECT_EQ(s.compressionType, 1);
       }},
      {{"-et"}, [](const RunSettings& s) { EXPECT_TRUE(!s.encodeDrawings && !s.lowMemoryStream && s.rbufSize == 30); }},
      {{"-ex", "-em"}, [](const RunSettings& s) { EXPECT_TRUE(s.rbufSize == 30 && s.lowMemoryStream && s.encodeDrawings); }},
      {{"-ez"},
       [](const RunSettings& s) {
         EXPECT_TRUE(s.removeSysvars && s.removeTables && s.purgeBlocks && s.purgeLayers && s.purgeLinetypes &&
                     s.purgeStyles);
         EXPECT_EQ(s.rbufSize, 225);
         EXPECT_FALSE(s.lowMemoryStream);
         EXPECT_EQ(s.newLibraryKind, 2);
       }},
      {{"-ey"},
       [](const RunSettings& s) {
         EXPECT_TRUE(s.removeSysvars && s.removeTables && s.purgeBlocks && s.purgeStyles);
         EXPECT_EQ(s.rbufSize, 225);
         EXPECT_EQ(s.newLibraryKind, 0);
         EXPECT_FALSE(s.removeHandles);
       }},
      {{"-f"}, [](const RunSettings& s) { EXPECT_EQ(s.dxfDigits, 6); }},
      {{"-f16"}, [](const RunSettings& s) { EXPECT_EQ(s.dxfDigits, 16); }},
      {{"-f3abc"}, [](const RunSettings& s) { EXPECT_EQ(s.dxfDigits, 3); }},
      {{"-F +2"}, [](const RunSettings& s) { EXPECT_EQ(s.dxfDigits, 2); }},
      {{"-q0"}, [](const RunSettings& s) { EXPECT_TRUE(s.quantize && s.quantizeDigits == 0); }},
      {{"-Q8"}, [](const RunSettings& s) { EXPECT_TRUE(s.quantize && s.quantizeDigits == 8); }},
      {{"-r8"}, [](const RunSettings& s) { EXPECT_EQ(s.realSize, 8); }},
      {{}, [](const RunSettings& s) { EXPECT_TRUE(s.realSize == 4 && s.releaseCode == 4 && !s.quantize); }},
      {{"-t"}, [](const RunSettings& s) { EXPECT_EQ(s.releaseCode, 3); }},
      {{"-n"}, [](const RunSettings& s) { EXPECT_TRUE(s.newerOnly && s.noOverwritePrompt); }},
      {{"-o"}, [](const RunSettings& s) { EXPECT_TRUE(s.noOverwritePrompt && !s.newerOnly); }},
      {{"-x"}, [](const RunSettings& s) { EXPECT_TRUE(s.noOverwritePrompt && !s.newerOnly); }},
      {{"-s"}, [](const RunSettings& s) { EXPECT_TRUE(s.recurseSubdirs && s.usePaths); }},
      {{"-d"}, [](const RunSettings& s) { EXPECT_TRUE(s.usePaths && !s.recurseSubdirs); }},
      {{"-v"}, [](const RunSettings& s) { EXPECT_TRUE(s.viewOnly && s.usePaths && s.extractMode); }},
      {{"-u"}, [](const RunSettings& s) { EXPECT_TRUE(s.extractMode && !s.viewOnly && !s.usePaths); }},
      {{"-a"}, [](const RunSettings& s) { EXPECT_TRUE(s.addFiles); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    ScanResult r = scan(c.args);
    EXPECT_EQ(r.error, "");
    c.expect(runSettings);
  }
}

TEST(Scanner, NonOptionArguments) {
  // Library name, directory-only second argument, every pattern in order.
  std::vector<std::string> args = {"lib", "-a", "c:/out/"};
  for (int i = 1; i <= 30; ++i) args.push_back("p" + std::to_string(i));
  ScanResult r = scan(args);
  EXPECT_EQ(r.nonOptions, 32);
  EXPECT_EQ(runSettings.libraryName, "LIB");
  EXPECT_EQ(runSettings.outpath, "C:\\OUT\\");
  ASSERT_EQ(runSettings.filePatterns.size(), 30u);
  EXPECT_EQ(runSettings.filePatterns.front(), "P1");
  EXPECT_EQ(runSettings.filePatterns.back(), "P30");

  // A second argument that is more than a directory is the first pattern; a
  // later directory is a pattern too.
  scan({"LIB", "SUB\\X", "D:"});
  EXPECT_EQ(runSettings.outpath, "");
  EXPECT_EQ(runSettings.filePatterns, (std::vector<std::string>{"SUB\\X", "D:"}));
  scan({"LIB", "D:"});
  EXPECT_EQ(runSettings.outpath, "D:");
  EXPECT_TRUE(runSettings.filePatterns.empty());
  scan({"LIB", "DIR.OLD\\"});
  EXPECT_EQ(runSettings.outpath, "DIR.OLD\\");

  // No pattern is dropped, however long the command line (a batch built by
  // xargs), also when the second argument is one.
  std::vector<std::string> many = {"LIB"};
  for (int i = 1; i <= 500; ++i) many.push_back("F" + std::to_string(i));
  scan(many);
  ASSERT_EQ(runSettings.filePatterns.size(), 500u);
  EXPECT_EQ(runSettings.filePatterns[22], "F23");
  EXPECT_EQ(runSettings.filePatterns.back(), "F500");
}

TEST(Scanner, ChecksAfterTheScan) {
  // Default pattern from outpath; xdata applications follow -kx.
  ScanResult r = scan({"LIB", "OUT\\"});
  EXPECT_EQ(checkSettings(r.nonOptions), "");
  EXPECT_EQ(runSettings.filePatterns, std::vector<std::string>{"OUT\\*.DWG"});
  ASSERT_NE(runSettings.xdataApps.head(), nullptr);
  EXPECT_EQ(runSettings.xdataApps.head()->text, "*");
  EXPECT_EQ(runSettings.xdataApps.head()->next, nullptr);

  r = scan({"LIB", "-kx"});
  EXPECT_EQ(checkSettings(r.nonOptions), "");
  EXPECT_TRUE(runSettings.xdataApps.empty());

  // The extract tool never builds the default pattern and accepts -f.
  r = scan({"LIB", "-f"}, true);
  EXPECT_EQ(checkSettings(r.nonOptions), "");
  EXPECT_TRUE(runSettings.filePatterns.empty());
  EXPECT_TRUE(runSettings.extractMode);

  // The library-name check appends the extension and keeps upper case.
  struct NameCase {
    std::string name, error, result;
  };
  const std::vector<NameCase> names = {
      {"ARCH", "", "ARCH.QOR"},
      {"ARCH.QOR", "", "ARCH.QOR"},
      {"C:\\DIR\\ARCH", "", "C:\\DIR\\ARCH.QOR"},
      {"*", "", "*.QOR"},
      {"DIR.OLD\\ARCH", "", "DIR.OLD\\ARCH.QOR"},
      {"ARCH.", "\nInvalid file extension: ARCH.. ", "ARCH."},
      {".QOR", "\nInvalid file name: .QOR. ", ".QOR"},
      {"", "\nInvalid file name: . ", ""},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    runSettings.libraryName = n.name;
    EXPECT_EQ(checkLibraryName(), n.error);
    EXPECT_EQ(runSettings.libraryName, n.result);
  }
}

// ---------------------------------------------------------------------------
// The closing totals line of a compress run.

TEST(RunTotals, Line) {
  struct Case {
    FileTotals totals;
    std::string line;
  };
  const std::string dashes = "--------  -------                                    --------------------------";
  const std::vector<Case> cases = {
      {{1000, 250, 3}, "\n    1000      250  75%                               3"},
      {{100, 150, 1}, "\n     100      150  50%                               1"},  // grown, shown positive
      {{0, 40, 2}, "\n       0       40   0%                               2"},
      // Large runs: no wrap-around in the ratio, no negative lengths.
      {{4000000000u, 1000000000u, 7}, "\n4000000000 1000000000  75%                               7"},
  };
  for (const auto& c : cases) {
    ConsoleCapture capture;
    printRunTotals(c.totals);
    EXPECT_EQ(capture.out, dashes + c.line);
  }
}

}  // namespace

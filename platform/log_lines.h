// Console output for a log (standard output that is no terminal). On a
// terminal, progress text is rewritten in place: a carriage return goes back
// to the start of the line, backspaces take back a percentage. Written to a
// file the same bytes pile up on one line. LogLines turns them into lines:
//   - a carriage return after visible text ends that text's line (trailing
//     blanks dropped) and keeps its own byte at the start of the next line, so
//     "\rCreating X...\rX      \n" becomes "\rCreating X...\n\rX      \n";
//   - blanks that only clear a line ("\r%70s\r") are dropped;
//   - a backspace takes back the last character of the unfinished line, so a
//     percentage counts up in place and only its last value is written;
//   - of consecutive progress lines that differ only in their digits
//     ("PLAN: 100 Entities", "PLAN: 200 Entities") only the last is kept.
// Every finished line ends with a line break.
#pragma once
#include <string>
#include <string_view>

class LogLines {
 public:
  // The text to write for `text`; an unfinished line is kept back.
  [[nodiscard]] std::string feed(std::string_view text);
  // Everything kept back, as it stands (before a key prompt, at the end).
  [[nodiscard]] std::string flush();

 private:
  void endProgressLine(std::string& out);
  std::string pending_;  // the unfinished line, with its leading "\r"
  std::string held_;     // the last progress line, until one of another kind follows
  bool lineOpen_ = false;  // part of the current line was written by flush
};

#include "platform/log_lines.h"

#include <algorithm>

namespace {
bool visible(std::string_view line) {
  return line.find_first_not_of(" \r") != std::string_view::npos;
}

std::string trimmed(const std::string& line) {
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

void emitLine(std::string& out, const std::string& line) {
  out.append(line);
  out.push_back('\n');
}

// A progress line without its counts: digit runs standing alone (not part
// of a name such as "B1") are dropped.
std::string skeleton(std::string_view line) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  for (size_t i = 0; i < line.size();) {
    if (!digit(line[i])) {
      out += line[i++];
      continue;
    }
    size_t end = i;
    while (end < line.size() && digit(line[end])) ++end;
    const bool partOfName = (i > 0 && letter(line[i - 1])) || (end < line.size() && letter(line[end]));
    if (partOfName) out.append(line.substr(i, end - i));
    i = end;
  }
  return out;
}
}  // namespace

void LogLines::endProgressLine(std::string& out) {
  if (lineOpen_) {
    // The line was started by flush: end it where it stands.
    emitLine(out, visible(pending_) ? trimmed(pending_) : std::string());
    lineOpen_ = false;
  } else if (visible(pending_)) {
    std::string line = trimmed(pending_);
    if (!held_.empty() && skeleton(held_) != skeleton(line)) emitLine(out, held_);
    held_ = std::move(line);
  }
  pending_.assign(1, '\r');
}

std::string LogLines::feed(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\r':
        endProgressLine(out);
        break;
      case '\n':
        if (!held_.empty()) emitLine(out, held_);
        // A carriage return alone before the break only ended the held line.
        if (held_.empty() || lineOpen_ || visible(pending_)) emitLine(out, pending_);
        held_.clear();
        pending_.clear();
        lineOpen_ = false;
        break;
      case '\b':
        if (!pending_.empty() && pending_ != "\r") pending_.pop_back();
        break;
      default: {
        // The run of ordinary characters up to the next control one at once.
        size_t end = i + 1;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\b') ++end;
        pending_.append(text, i, end - i);
        i = end - 1;
      }
    }
  }
  return out;
}

std::string LogLines::flush() {
  std::string out;
  if (!held_.empty()) emitLine(out, held_);
  held_.clear();
  if (visible(pending_)) {
    out += pending_;
    lineOpen_ = true;
  }
  pending_.clear();
  return out;
}

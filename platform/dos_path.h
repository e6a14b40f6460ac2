// Internal paths are DOS-style: upper case, backslashes, an optional "X:"
// drive prefix. This is the one place that turns them into POSIX paths.
//
//   - every "\" becomes "/"; a leading "\" names the root directory;
//   - a drive prefix ("C:") is dropped, so "C:PLAN.DWG" and "C:\DWG" are
//     relative to the current directory and the root respectively;
//   - each component is looked up in its directory: an exact match wins;
//     otherwise the first name (in byte order) that equals it ignoring ASCII
//     letter case is used; a component that matches nothing (a new file or
//     directory) is kept as given.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// The POSIX path for an internal path. An empty result names the current
// directory (for "" and for a bare drive "C:").
std::string toPosixPath(std::string_view dosPath);

// The entry of POSIX directory `dir` ("" = current directory) that the DOS
// name `component` resolves to, by the rules above; nullopt when none
// matches, not even ignoring case.
std::optional<std::string> resolveComponent(const std::string& dir, std::string_view component);

// ASCII upper case (the DOS file system's view of a name).
std::string toUpperAscii(std::string_view text);

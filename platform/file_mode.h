// Access permissions of files the programs create.
#pragma once
#include <cstdio>
#include <string>

// Gives a file the permissions an ordinary new file gets (0666 less the
// process's umask). Extracted files are built in temporary files that are
// created private (0600) and keep that mode through the final rename.
bool giveOrdinaryPermissions(const std::string& dosName);
// The same for an open file.
bool giveOrdinaryPermissions(std::FILE* file);

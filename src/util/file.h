#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::util {

// Reads a whole file. Errors read like Go's: "open PATH: no such file or directory".
Result<std::string> ReadFile(const std::string& path);

// Writes data to path, creating it with mode (0600 by default) or truncating
// an existing file, whose mode is left alone.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode = 0600);

// Appends data, creating the file with mode when missing.
Status AppendFile(const std::string& path, std::string_view data, unsigned mode = 0600);

// Creates the directory and its parents with mode when missing.
Status MkdirAll(const std::string& path, unsigned mode = 0700);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
std::string JoinPath(std::string_view a, std::string_view b);
std::string HomeDir();

// The text Go gives for an errno value ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace drel::util

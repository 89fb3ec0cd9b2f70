#pragma once

#include <string>
#include <string_view>

namespace drel::cli {

// Removes trailing Unicode white space.
std::string TrimTrailingWhitespaces(std::string_view s);

// Left-justifies s in a field of width runes; never truncates.
std::string RightPad(std::string_view s, size_t width);

}  // namespace drel::cli

#pragma once

#include <functional>
#include <string>

#include "cli/command.h"
#include "util/error.h"

namespace drel::cli {

using LinkHandler = std::function<std::string(const std::string&)>;

// The Markdown reference page of one command.
std::string GenMarkdown(Command& cmd, const LinkHandler& link);

// Writes one page per available command of the tree under cmd, children
// before parents, into dir as "<command path with _ for spaces>.md".
util::Status GenMarkdownTree(Command& cmd, const std::string& dir, const LinkHandler& link);

}  // namespace drel::cli

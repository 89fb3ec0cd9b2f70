#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::util {

// Replaces the contents of an existing file at once: the data goes to a
// temporary file beside it (given the file's mode), which is then renamed over
// it, so a reader sees the old or the new contents, never a part. A symbolic
// link is followed: the file it points to is replaced, the link stays.
Status ReplaceFile(const std::string& path, std::string_view data);

}  // namespace drel::util

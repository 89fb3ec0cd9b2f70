#pragma once

#include <string_view>

#include "util/error.h"

namespace drel::kube {

// Parse errors of documents that may hold credentials (exec plugin output,
// kubeconfigs, API responses such as a Secret). The parsers quote the input
// near the fault; these keep what is wrong and where, never the bytes.

// From util::ParseJSON's error: the position and the parser's description,
// without its excerpt of the input.
util::Error JSONErrorWithoutInput(const util::Error& parserError);

// From a YAML parser error: the line (and column, when known) and a
// description only when it cannot carry input text.
util::Error YAMLErrorWithoutInput(const util::Error& parserError);

}  // namespace drel::kube

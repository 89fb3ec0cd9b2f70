#pragma once

#include <string>

#include "types.h"

namespace drel::emulator {

// The Table (meta.k8s.io/v1) that kubectl asks for when it prints a kind:
// the columns a real server prints for the built-in kinds, the
// additionalPrinterColumns of a CRD (Age by default).
Json ToTable(const ResourceType& t, const Json& objectOrList, bool isList);

// kubectl's short ages: "45s", "3m20s", "5h", "12d".
std::string HumanDuration(long long seconds);

// The subset of JSONPath that printer columns use: .a.b, [0], [*],
// [?(@.type=="Ready")]. Returns null when nothing matches.
Json EvalJSONPath(const Json& obj, const std::string& path);

}  // namespace drel::emulator

#pragma once

#include <functional>
#include <string>

#include "types.h"

namespace drel::emulator {

// RFC 7386: objects merge, null deletes, anything else replaces.
Json MergePatch(const Json& target, const Json& patch);

// RFC 6902. Errors read like the Kubernetes server's.
Result<Json> JSONPatch(const Json& target, const Json& ops);

// How a list field merges in a strategic merge patch: "" replaces the list,
// "$primitive" merges primitive values, anything else is the merge key.
using MergeKeyFunc = std::function<std::string(const std::string& path)>;

// The strategic merge patch that kubectl sends for built-in kinds: merge patch
// semantics plus list merging by key and the $patch, $retainKeys,
// $setElementOrder/ and $deleteFromPrimitiveList/ directives.
Result<Json> StrategicMergePatch(const Json& target, const Json& patch, const MergeKeyFunc& keys);

// Merge keys of the built-in kinds this server serves.
std::string BuiltinMergeKey(const std::string& kind, const std::string& path);

}  // namespace drel::emulator

#pragma once

#include <functional>
#include <optional>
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

// The media type of a Content-Type header, without its parameters.
std::string MediaType(const std::string& contentType);

// The 415 for a patch type the kind does not take (strategic merge: built-in
// kinds only). Server-side apply is not supported by this server, and says so.
std::optional<APIError> RefusedPatchType(const ResourceType& t, const std::string& mediaType);

// Merge keys of the built-in kinds this server serves.
std::string BuiltinMergeKey(const std::string& kind, const std::string& path);

}  // namespace drel::emulator

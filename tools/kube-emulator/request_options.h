#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace drel::emulator {

// The options of a resource request, decoded from its query and (for
// deletes) its body as the API server decodes them.

std::string Param(const httplib::Request& req, const char* key);
// A boolean query parameter as Go's strconv.ParseBool reads it; false when absent or malformed.
bool BoolParam(const httplib::Request& req, const char* key);

// A malformed boolean or number among the options is a 400.
std::optional<APIError> BadParams(const httplib::Request& req);

// Whether a write is a dry run, for every verb alike: the dryRun query
// parameter, and for deletes also the dryRun of the DeleteOptions body. "All"
// is the one mode; anything else is refused as the verb's options kind does.
Result<bool> ParseDryRun(const httplib::Request& req, const std::string& verb,
                         const Json& deleteBody);

// The options of a patch of this media type: force is for apply patches only.
std::optional<APIError> BadPatchOptions(const httplib::Request& req, const std::string& mediaType);

ListOptions ParseListOptions(const httplib::Request& req);

// The DeleteOptions body of a delete (an empty body is no options).
Result<Json> ParseDeleteBody(const httplib::Request& req);
DeleteOptions ToDeleteOptions(const Json& body, bool dryRun);

}  // namespace drel::emulator

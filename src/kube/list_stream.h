#pragma once

// Decoding a list response one item at a time: the whole JSON tree of a large
// list is never built, only the tree of the item at hand.

#include <functional>
#include <string_view>

#include "kube/transport.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::kube {

// Receives the items of a list in the server's order.
using ListItemFunc = std::function<void(util::Json&& item)>;

// Moves the "items" array out of a decoded list and hands its elements to
// each; the list is returned with "items" emptied. A list whose "items" is not
// an array is returned unchanged, so that decoding it reports the problem.
util::Json TakeListItems(util::Json list, const ListItemFunc& each);

// The streaming form of DecodeResponse for a list: the same result and the
// same errors as DecodeResponse followed by TakeListItems, but each item is
// parsed from the body on its own. When it fails, items already handed over
// must be dropped by the caller.
util::Result<util::Json> DecodeListResponse(const HTTPResponse& response, std::string_view request,
                                            const ListItemFunc& each);

}  // namespace drel::kube

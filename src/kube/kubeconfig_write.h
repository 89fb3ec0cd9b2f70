#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::kube {

// The kubeconfig text with the given keys set in the auth-provider config of
// the user's entry (the first entry of that name). Everything else in the
// file is kept: other users, clusters and contexts, keys this program does
// not know, the order of keys. Comments and layout are not kept (kubectl
// does not keep them either); the text is written as YAML. Errors never quote
// the text.
util::Result<std::string> SetAuthProviderConfig(std::string_view kubeconfig,
                                                const std::string& user,
                                                const std::map<std::string, std::string>& values);

// SetAuthProviderConfig on a file, which is replaced at once and keeps its
// mode; in a directory this user may not write to, the file is rewritten in
// place.
util::Status WriteAuthProviderConfig(const std::string& path, const std::string& user,
                                     const std::map<std::string, std::string>& values);

}  // namespace drel::kube

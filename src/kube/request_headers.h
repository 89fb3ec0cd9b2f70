#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kube/kubeconfig.h"

namespace drel::kube {

using HeaderField = std::pair<std::string, std::string>;  // name, value

// The Impersonate-* headers of a kubeconfig user, as the Go client sends
// them: Impersonate-User whenever anything is impersonated, Impersonate-Uid
// when given, one Impersonate-Group per group, and one
// Impersonate-Extra-<key> per extra value, the key percent-encoded where a
// header name may not hold a byte (and at "%"), names in canonical case.
std::vector<HeaderField> ImpersonationHeaders(const Impersonation& impersonate);

// Whether a value may travel in a header: no control character but tab. A
// CR or LF would end the header and start another one.
bool ValidHeaderValue(std::string_view value);

// The field as a libcurl header line ("Name: value"; an empty value as
// "Name;", which libcurl sends as "Name:").
std::string CurlHeaderLine(const HeaderField& field);

}  // namespace drel::kube

#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

#include "config/types.h"
#include "util/error.h"

namespace drel::config {

// Parses the first YAML document of data. An empty stream, or one with only
// comments and blank lines, gives a null node. Errors read "yaml: line N: ...".
util::Result<YAML::Node> ParseYAMLDocument(std::string_view data);

// Decodes a document into the host configuration record. A null node gives an
// empty record. Type mismatches and repeated mapping keys fail with
// "yaml: unmarshal errors:" and one "\n  line N: ..." per problem.
util::Result<ClientConfig> DecodeClientConfig(const YAML::Node& doc);

// Checks the product family's document: a mapping (or nothing) whose
// well-known keys hold the right kind of value. Errors as above.
util::Result<ProductClientConfig> DecodeProductClientConfig(const YAML::Node& doc);

}  // namespace drel::config

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/types.h"
#include "util/error.h"
#include "util/yaml_tree.h"

namespace drel::config {

// Parses the first YAML document of data. An empty stream, or one with only
// comments and blank lines, gives a null node. Errors read "yaml: line N: ...".
util::Result<util::YAMLNode> ParseYAMLDocument(std::string_view data);

// Decodes a document into the host configuration record. A null node gives an
// empty record. Type mismatches and repeated mapping keys fail with
// "yaml: unmarshal errors:" and one "\n  line N: ..." per problem.
util::Result<ClientConfig> DecodeClientConfig(const util::YAMLNode& doc);

// Checks the product family's document: a mapping (or nothing) whose
// well-known keys hold the right kind of value. Errors as above.
util::Result<ProductClientConfig> DecodeProductClientConfig(const util::YAMLNode& doc);

// The same for a mapping given as its entries (merged from several files).
using YAMLEntries = std::vector<std::pair<util::YAMLNode, util::YAMLNode>>;
util::Result<ProductClientConfig> DecodeProductClientConfig(const YAMLEntries& entries);

}  // namespace drel::config

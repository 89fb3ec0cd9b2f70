#pragma once

// The YAML event stream as a tree: scalars keep their text and tag untyped
// (resolution is the reader's job), aliases stay references to their anchored
// node. Built on libyaml, so a stream is accepted or refused exactly as the
// Go YAML readers of Kubernetes tooling (ports of libyaml) accept or refuse it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::util {

// Tags of untagged scalars: a plain one resolves by the YAML 1.1 rules, a
// quoted or block one is a string.
inline constexpr std::string_view kPlainTag = "?";
inline constexpr std::string_view kNonSpecificTag = "!";

struct YAMLTreeNode {
  enum class Kind : uint8_t { kScalar, kSequence, kMapping, kAlias };
  Kind kind = Kind::kScalar;
  bool open = false;             // a collection whose end has not been read yet
  int line = 0;                  // 1-based
  std::string tag;               // kPlainTag, kNonSpecificTag or the full tag
  std::string value;             // scalar text; the anchor name of an anchored collection
  std::vector<size_t> children;  // a mapping's are key, value, key, value, ...
  size_t target = 0;             // an alias's anchored node
};

struct YAMLTree {
  std::vector<YAMLTreeNode> nodes;
  std::vector<size_t> documents;  // the root of each document read
};

// The nesting a stream may reach.
inline constexpr int kMaxYAMLDepth = 500;

// Files are split into documents on lines that start with "---" before they
// are parsed, as kubectl splits them; such a line may carry only a comment
// after the marker, so "--- |" or "--- {a: 1}" are refused.
Status CheckYAMLSeparators(std::string_view yaml, int firstLine = 1);

// Reads the documents of yaml (only the first unless `all`; what follows the
// first is then not looked at). Errors read "yaml: line N: <problem>" with
// the parser's fixed description of the problem. Lines count from
// `firstLine`, for text cut from a larger file. A line that starts with
// "---" and carries more than a comment after it is refused, as kubectl's
// document splitter refuses it.
Result<YAMLTree> ReadYAMLTree(std::string_view yaml, bool all, int firstLine = 1);

// A node of a parsed document, aliases followed. A default node is
// undefined (a missing key).
class YAMLNode {
 public:
  YAMLNode() = default;

  bool IsDefined() const { return tree_ != nullptr; }
  // Undefined, or a plain scalar that resolves to null.
  bool IsNull() const;
  bool IsScalar() const { return IsDefined() && node().kind == YAMLTreeNode::Kind::kScalar; }
  bool IsMap() const { return IsDefined() && node().kind == YAMLTreeNode::Kind::kMapping; }
  bool IsSequence() const { return IsDefined() && node().kind == YAMLTreeNode::Kind::kSequence; }

  const std::string& Tag() const { return node().tag; }
  const std::string& Scalar() const { return node().value; }
  // Line of the node as written (of the alias, for an aliased node).
  int Line() const;

  std::vector<YAMLNode> Items() const;                         // a sequence's
  std::vector<std::pair<YAMLNode, YAMLNode>> Entries() const;  // a mapping's
  // The value of the first entry whose key is the plain or quoted text key.
  YAMLNode operator[](std::string_view key) const;

  // The node as YAMLToJSON converts it (non-strict).
  Result<Json> ToJSON() const;

  // The first document of yaml, checked as YAMLToJSON checks it; an empty
  // stream gives an undefined node.
  static Result<YAMLNode> Parse(std::string_view yaml);

 private:
  YAMLNode(std::shared_ptr<const YAMLTree> tree, size_t index, size_t written)
      : tree_(std::move(tree)), index_(index), written_(written) {}
  const YAMLTreeNode& node() const { return tree_->nodes[index_]; }
  YAMLNode At(size_t i) const;

  std::shared_ptr<const YAMLTree> tree_;
  size_t index_ = 0;    // the node, aliases followed
  size_t written_ = 0;  // the node as written
};

}  // namespace drel::util

#include "util/yaml.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "util/base64.h"
#include "util/json_object.h"
#include "util/strings.h"
#include "util/yaml_scalar.h"
#include "util/yaml_tree.h"

namespace drel::util {

namespace {

std::string LineError(int line, const std::string& msg) {
  return "yaml: line " + std::to_string(line) + ": " + msg;
}

using Node = YAMLTreeNode;

// Limits on alias expansion, as the Go YAML readers apply them: past 100
// aliased nodes and 1000 nodes in all, the share of nodes read through
// aliases may not exceed 99%, falling to 10% for documents of millions of
// nodes. On top, the text read through aliases is bounded by a multiple of
// the input size.
// The nesting a document may reach through aliases (the parser stops at
// kMaxYAMLDepth without them); it keeps the recursive conversion well within
// the stack.
constexpr int kMaxExpandedDepth = 1000;

constexpr double kAliasRatioRangeLow = 400000;
constexpr double kAliasRatioRangeHigh = 4000000;
constexpr size_t kAliasBytesFloor = 16 << 20;
constexpr size_t kAliasBytesPerInputByte = 64;

double AllowedAliasRatio(double decodeCount) {
  if (decodeCount <= kAliasRatioRangeLow) return 0.99;
  if (decodeCount >= kAliasRatioRangeHigh) return 0.10;
  return 0.99 - 0.89 * ((decodeCount - kAliasRatioRangeLow) /
                        (kAliasRatioRangeHigh - kAliasRatioRangeLow));
}

class Converter {
 public:
  // `json`: refuse values JSON cannot hold (infinities and NaN).
  Converter(const std::vector<Node>& nodes, bool strict, size_t inputSize, bool json = true)
      : nodes_(nodes),
        strict_(strict),
        json_(json),
        aliasBytesLimit_(std::max(kAliasBytesFloor, kAliasBytesPerInputByte * inputSize)) {}

  // Set when the failure is a value JSON cannot hold rather than bad YAML.
  bool unsupportedValue() const { return unsupportedValue_; }

  Result<Json> Convert(size_t root) { return Convert(root, 0); }

 private:
  const Node& Deref(size_t i) const {
    const Node& n = nodes_[i];
    return n.kind == Node::Kind::kAlias ? nodes_[n.target] : n;
  }

  Status Count(const Node& n) {
    ++decodeCount_;
    if (aliasDepth_ > 0) {
      ++aliasCount_;
      aliasBytes_ += 16 + n.value.size();
    }
    if ((aliasCount_ > 100 && decodeCount_ > 1000 &&
         double(aliasCount_) / double(decodeCount_) > AllowedAliasRatio(double(decodeCount_))) ||
        aliasBytes_ > aliasBytesLimit_) {
      return Fail(Error("yaml: document contains excessive aliasing"));
    }
    return {};
  }

  Result<Json> Convert(size_t i, int depth) {
    if (depth > kMaxExpandedDepth) return Fail(TooDeep());
    const Node& n = nodes_[i];
    if (auto st = Count(n); !st) return Fail(st.error());
    switch (n.kind) {
      case Node::Kind::kScalar:
        return Scalar(n);
      case Node::Kind::kAlias: {
        ++aliasDepth_;
        auto v = Convert(n.target, depth);
        --aliasDepth_;
        return v;
      }
      case Node::Kind::kSequence: {
        Json arr = Json::array();
        arr.get_ref<Json::array_t&>().reserve(n.children.size());
        for (size_t c : n.children) {
          auto v = Convert(c, depth + 1);
          if (!v) return v;
          arr.push_back(std::move(*v));
        }
        return arr;
      }
      case Node::Kind::kMapping:
        return Mapping(n, depth);
    }
    return Json(nullptr);
  }

  [[gnu::noinline]] static Error TooDeep() {
    return Error(fmt::format("yaml: aliases nest deeper than {} levels", kMaxExpandedDepth));
  }

  // An untagged plain scalar resolves by the YAML 1.1 rules, a quoted one is
  // a string; a core tag asks for its type (a float accepts an integer), any
  // other tag leaves the text a string.
  [[gnu::noinline]] Result<Json> Scalar(const Node& n) {
    const std::string& tag = n.tag;
    const std::string& text = n.value;
    Json v;
    if (tag == kPlainTag) {
      v = ResolvePlainScalar(text);
    } else if (tag == kBinaryTag) {
      auto bytes = BinaryBytes(n);
      if (!bytes) return Fail(bytes.error());
      return Json(std::move(*bytes));
    } else if (tag == kIntTag || tag == kFloatTag || tag == kBoolTag || tag == kNullTag) {
      v = ResolvePlainScalar(text);
      bool ok = tag == kIntTag     ? v.is_number_integer()
                : tag == kFloatTag ? v.is_number()
                : tag == kBoolTag  ? v.is_boolean()
                                   : v.is_null();
      if (!ok) {
        return Fail(Error(LineError(
            n.line, "cannot decode " + TypeTag(v) + " `" + text + "` as a " + ShortTag(tag))));
      }
      if (tag == kFloatTag && v.is_number_integer()) v = v.get<double>();
    } else if (tag == kTimestampTag) {
      if (!IsYAMLTimestamp(text)) {
        return Fail(
            Error(LineError(n.line, "cannot decode !!str `" + text + "` as a !!timestamp")));
      }
      return Json(text);
    } else {
      return Json(text);
    }
    if (json_ && v.is_number_float() && !std::isfinite(v.get<double>())) {
      // JSON has no such numbers.
      unsupportedValue_ = true;
      double d = v.get<double>();
      return Fail(Error(std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN"
                                                                    : d > 0       ? "+Inf"
                                                                                  : "-Inf")));
    }
    return v;
  }

  static constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
  static constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
  static constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
  static constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
  static constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";

  static std::string ShortTag(std::string_view tag) {
    return "!!" + std::string(tag.substr(tag.rfind(':') + 1));
  }
  static std::string TypeTag(const Json& v) {
    return v.is_null()             ? "!!null"
           : v.is_boolean()        ? "!!bool"
           : v.is_number_integer() ? "!!int"
           : v.is_number()         ? "!!float"
                                   : "!!str";
  }

  static constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

  // The bytes of a string that is not UTF-8, as the YAML writer gives them;
  // line breaks inside the base64 text are ignored.
  static Result<std::string> BinaryBytes(const Node& n) {
    std::string compact;
    compact.reserve(n.value.size());
    for (char c : n.value) {
      if (c != '\n' && c != '\r') compact += c;
    }
    // Padding is required, as the Go decoder requires it.
    auto bytes = Base64Decode(compact);
    if (!bytes || compact.size() % 4 != 0) {
      return Fail(Error(LineError(n.line, "!!binary value contains invalid base64 data")));
    }
    return bytes;
  }

  static bool IsMergeKey(const Node& k) {
    return k.kind == Node::Kind::kScalar && k.value == "<<" &&
           (k.tag == kPlainTag || k.tag == "tag:yaml.org,2002:merge");
  }

  // Keys become strings as the Go YAML-to-JSON converter spells them: floats
  // in their shortest single-precision form; null and integers beyond int64
  // are refused, as it refuses them.
  Result<std::string> KeyText(size_t i) {
    const Node& k = Deref(i);
    int line = nodes_[i].line;
    if (k.kind != Node::Kind::kScalar) {
      return Fail(Error(LineError(line, "mapping key is not a scalar")));
    }
    if (k.tag == kBinaryTag) return BinaryBytes(k);
    Json v;
    if (k.tag == kPlainTag) {
      v = ResolvePlainScalar(k.value);
    } else if (k.tag == kIntTag || k.tag == kFloatTag || k.tag == kBoolTag || k.tag == kNullTag ||
               k.tag == kTimestampTag) {
      bool json = std::exchange(json_, false);
      auto r = Scalar(k);
      json_ = json;
      if (!r) return Fail(r.error());
      v = std::move(*r);
    } else {
      return k.value;
    }
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
    if (v.is_number_integer() && !v.is_number_unsigned()) return std::to_string(v.get<int64_t>());
    if (v.is_number_float()) return FloatKey(v.get<double>());
    return Fail(Error(LineError(
        line, std::string("unsupported map key of type ") + (v.is_null() ? "null" : "uint64"))));
  }

  static std::string FloatKey(double d) {
    // Keys are spelled at single precision: from here up, a double rounds to
    // infinity (2^128 - 2^103, halfway past the largest float).
    constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
    if (std::isnan(d)) return ".nan";
    if (std::abs(d) >= kRoundsToInfinity) return d > 0 ? ".inf" : "-.inf";
    auto f = static_cast<float>(d);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    auto e = sci.find('e');
    int exp = e == std::string::npos ? 0 : std::atoi(sci.c_str() + e + 1);
    if (exp < -4 || exp >= 6) return sci;
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }

  // Keys given directly come first and win; then the keys of each merged
  // mapping ("<<: *a" or "<<: [*a, *b]") that are not set yet, so earlier
  // merged mappings win over later ones.
  [[gnu::noinline]] Result<Json> Mapping(const Node& n, int depth) {
    ObjectBuilder obj(n.children.size() / 2);
    std::vector<size_t> merges;
    bool merged = false;
    for (size_t c = 0; c + 1 < n.children.size(); c += 2) {
      size_t k = n.children[c], v = n.children[c + 1];
      if (IsMergeKey(Deref(k))) {
        if (merged && strict_) return Fail(Repeated(k, "<<"));
        merged = true;
        merges.push_back(v);
        continue;
      }
      auto key = KeyText(k);
      if (!key) return Fail(key.error());
      auto value = Convert(v, depth + 1);
      if (!value) return value;
      if (Json* old = obj.Find(*key)) {
        if (strict_) return Fail(Repeated(k, *key));
        *old = std::move(*value);
      } else {
        obj.Add(std::move(*key), std::move(*value));
      }
    }
    for (size_t m : merges) {
      if (auto st = Merge(m, obj, depth); !st) return Fail(st.error());
    }
    return obj.Take();
  }

  Error Repeated(size_t key, const std::string& text) const {
    return Error("yaml: unmarshal errors:\n  line " + std::to_string(nodes_[key].line) + ": key " +
                 GoQuote(text) + " already set in map");
  }

  Status Merge(size_t value, ObjectBuilder& obj, int depth) {
    const Node& v = Deref(value);
    auto wantMap = [&] {
      return Fail(Error(LineError(nodes_[value].line,
                                  "map merge requires map or sequence of maps as the value")));
    };
    if (v.kind == Node::Kind::kMapping) return MergeMapping(value, obj, depth);
    if (v.kind != Node::Kind::kSequence) return wantMap();
    for (size_t c : v.children) {
      if (Deref(c).kind != Node::Kind::kMapping) return wantMap();
      if (auto st = MergeMapping(c, obj, depth); !st) return st;
    }
    return {};
  }

  Status MergeMapping(size_t i, ObjectBuilder& obj, int depth) {
    auto m = Convert(i, depth + 1);
    if (!m) return Fail(m.error());
    for (auto& [k, v] : m->get_ref<Json::object_t&>()) {
      if (!obj.Find(k)) obj.Add(k, std::move(v));
    }
    return {};
  }

  const std::vector<Node>& nodes_;
  bool strict_;
  bool json_;
  size_t aliasBytesLimit_;
  bool unsupportedValue_ = false;
  size_t decodeCount_ = 0, aliasCount_ = 0, aliasBytes_ = 0;
  int aliasDepth_ = 0;
};

Error ConversionError(const Converter& c, Error e) {
  if (c.unsupportedValue()) return e;
  return Wrap(std::move(e), "error converting YAML to JSON");
}

}  // namespace

// Reads a stream as kubectl reads a file of manifests: the text is cut into
// documents at lines that start with "---", and the first document of each
// piece is read (text after a "..." marker in the same piece is not).
Result<std::vector<Json>> YAMLDocumentsToJSON(std::string_view yaml, bool strict) {
  if (auto st = CheckYAMLSeparators(yaml); !st) {
    return Fail(Wrap(st.error(), "error converting YAML to JSON"));
  }
  std::vector<Json> out;
  size_t start = 0;
  int startLine = 1, line = 1;
  auto piece = [&](size_t end) -> Status {
    auto tree = ReadYAMLTree(yaml.substr(start, end - start), /*all=*/false, startLine);
    if (!tree) return Fail(Wrap(tree.error(), "error converting YAML to JSON"));
    if (tree->documents.empty()) {
      out.emplace_back(nullptr);
      return {};
    }
    Converter c(tree->nodes, strict, end - start);
    auto v = c.Convert(tree->documents.front());
    if (!v) return Fail(ConversionError(c, v.error()));
    out.push_back(std::move(*v));
    return {};
  };
  for (size_t i = 0; i <= yaml.size();) {
    size_t end = yaml.find('\n', i);
    if (end == std::string_view::npos) end = yaml.size();
    if (yaml.substr(i, end - i).starts_with("---")) {
      // Nothing before a leading marker is no document.
      if (i > 0) {
        if (auto st = piece(i); !st) return Fail(st.error());
      }
      start = std::min(end + 1, yaml.size());
      startLine = line + 1;
    }
    ++line;
    i = end + 1;
  }
  if (auto st = piece(yaml.size()); !st) return Fail(st.error());
  return out;
}

Result<Json> YAMLToJSON(std::string_view yaml, bool strict) {
  auto docs = YAMLDocumentsToJSON(yaml, strict);
  if (!docs) return Fail(docs.error());
  for (Json& d : *docs) {
    if (!d.is_null()) return std::move(d);
  }
  return Json(nullptr);
}

Status CheckYAMLDocument(std::string_view yaml) {
  auto tree = ReadYAMLTree(yaml, /*all=*/false);
  if (!tree) return Fail(tree.error());
  if (tree->documents.empty()) return {};
  Converter c(tree->nodes, /*strict=*/false, yaml.size(), /*json=*/false);
  if (auto v = c.Convert(tree->documents.front()); !v) return Fail(v.error());
  return {};
}

Result<YAMLNode> YAMLNode::Parse(std::string_view yaml) {
  auto tree = ReadYAMLTree(yaml, /*all=*/false);
  if (!tree) return Fail(tree.error());
  if (tree->documents.empty()) return YAMLNode();
  // Aliases are followed by every reader of the tree: refuse what expands
  // out of proportion before anyone walks it.
  Converter c(tree->nodes, /*strict=*/false, yaml.size(), /*json=*/false);
  if (auto v = c.Convert(tree->documents.front()); !v) return Fail(v.error());
  size_t root = tree->documents.front();
  auto shared = std::make_shared<const YAMLTree>(std::move(*tree));
  return YAMLNode(std::move(shared), root, root).At(root);
}

Result<Json> YAMLNode::ToJSON() const {
  if (!IsDefined()) return Json(nullptr);
  Converter c(tree_->nodes, /*strict=*/false, 0);
  auto v = c.Convert(written_);
  if (!v) return Fail(ConversionError(c, v.error()));
  return v;
}

std::vector<std::string> SplitYAMLDocuments(std::string_view yaml) {
  std::vector<std::string> docs;
  std::string cur;
  size_t i = 0;
  while (i <= yaml.size()) {
    size_t e = yaml.find('\n', i);
    if (e == std::string_view::npos) e = yaml.size();
    std::string_view line = yaml.substr(i, e - i);
    std::string_view l = line;
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) {
      l.remove_suffix(1);
    }
    bool sep = false;
    if (l.starts_with("---")) {
      std::string_view rest = l.substr(3);
      size_t k = rest.find_first_not_of(" \t");
      sep = rest.empty() || (k != 0 && (k == std::string_view::npos || rest[k] == '#'));
    }
    if (sep) {
      docs.push_back(cur);
      cur.clear();
    } else {
      cur.append(line);
      if (e < yaml.size()) cur += '\n';
    }
    if (e >= yaml.size()) break;
    i = e + 1;
  }
  docs.push_back(cur);
  return docs;
}

}  // namespace drel::util

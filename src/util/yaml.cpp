#include "util/yaml.h"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include "util/base64.h"
#include "util/json_object.h"
#include "util/strings.h"

namespace drel::util {

namespace {

bool ParseInteger(std::string_view s, Json& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int base = 10;
  std::string_view digits = s;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16, digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8, digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2, digits = s.substr(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8, digits = s.substr(1);
  }
  std::string clean;
  for (char c : digits) {
    if (c == '_') continue;
    clean += c;
  }
  if (clean.empty()) return false;
  for (char c : clean) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(clean.c_str(), &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  if (neg) {
    if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1ULL) {
      return false;
    }
    out = static_cast<int64_t>(0 - u);
    return true;
  }
  if (u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(u);
  } else {
    out = static_cast<uint64_t>(u);
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, scanned in one pass.
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  } else {
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool ParseFloat(const std::string& s, Json& out) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!IsDecimalFloat(s)) return false;
  double d = std::strtod(s.c_str(), nullptr);
  // A number too large for a float stays a string, as Go's resolver keeps it.
  if (std::isinf(d)) return false;
  out = d;
  return true;
}

std::string LineError(const YAML::Mark& mark, const std::string& msg) {
  return "yaml: line " + std::to_string(mark.line + 1) + ": " + msg;
}

// ---- The event stream as a tree, aliases kept as references.

struct Node {
  enum class Kind : uint8_t { kNull, kScalar, kSequence, kMapping, kAlias };
  Kind kind = Kind::kNull;
  bool open = false;  // a collection whose end has not been read yet
  YAML::Mark mark;
  std::string tag;
  std::string value;             // scalar text
  std::vector<size_t> children;  // a mapping's are key, value, key, value, ...
  size_t target = 0;             // an alias's anchored node

  static Node Make(Kind kind, const YAML::Mark& mark, std::string tag = "",
                   std::string value = "") {
    Node n;
    n.kind = kind;
    n.mark = mark;
    n.tag = std::move(tag);
    n.value = std::move(value);
    return n;
  }
};

// A problem found while reading events; becomes "yaml: line N: message".
struct Failure {
  YAML::Mark mark;
  std::string message;
};

// The YAML library reads the escapes "\N" and "\_" as the single bytes 0x85
// and 0xA0, which are not UTF-8. In a scalar read from UTF-8 input such a
// stray byte can only come from these escapes: it becomes U+0085 or U+00A0.
std::string RepairLatin1Escapes(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  size_t i = 0;
  while (i < value.size()) {
    size_t start = i;
    int r = DecodeRune(value, i);
    auto byte = static_cast<unsigned char>(value[start]);
    if (r < 0 && (byte == 0x85 || byte == 0xA0)) {
      AppendRune(out, byte);
    } else {
      out.append(value, start, i - start);
    }
  }
  return out;
}

class TreeBuilder final : public YAML::EventHandler {
 public:
  TreeBuilder(std::vector<Node>& nodes, std::string_view input) : nodes_(nodes), input_(input) {}

  std::optional<size_t> root() const { return root_; }
  const YAML::Mark& start() const { return start_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    start_ = mark;
    root_.reset();
    stack_.clear();
    anchors_.clear();
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Add(Node::Make(Node::Kind::kNull, mark), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw Failure{mark, "unknown anchor referenced"};
    if (nodes_[it->second.first].open) {
      throw Failure{mark, "anchor '" + it->second.second + "' value contains itself"};
    }
    Node alias = Node::Make(Node::Kind::kAlias, mark);
    alias.target = it->second.first;
    Add(std::move(alias), YAML::NullAnchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (!ValidUTF8(value) && InputIsUTF8()) {
      Add(Node::Make(Node::Kind::kScalar, mark, tag, RepairLatin1Escapes(value)), anchor);
      return;
    }
    Add(Node::Make(Node::Kind::kScalar, mark, tag, value), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Node::Make(Node::Kind::kSequence, mark, tag), anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Node::Make(Node::Kind::kMapping, mark, tag), anchor);
  }
  void OnMapEnd() override { Close(); }
  void OnAnchor(const YAML::Mark&, const std::string& name) override { anchorName_ = name; }

 private:
  size_t Add(Node n, YAML::anchor_t anchor) {
    size_t i = nodes_.size();
    nodes_.push_back(std::move(n));
    if (stack_.empty()) {
      root_ = i;
    } else {
      nodes_[stack_.back()].children.push_back(i);
    }
    if (anchor != YAML::NullAnchor) anchors_[anchor] = {i, anchorName_};
    return i;
  }
  void Open(Node n, YAML::anchor_t anchor) {
    n.open = true;
    stack_.push_back(Add(std::move(n), anchor));
  }
  void Close() {
    if (stack_.empty()) return;
    nodes_[stack_.back()].open = false;
    stack_.pop_back();
  }

  bool InputIsUTF8() {
    if (!utf8Input_) utf8Input_ = ValidUTF8(input_);
    return *utf8Input_;
  }

  std::vector<Node>& nodes_;
  std::string_view input_;
  std::optional<bool> utf8Input_;  // learnt when first needed
  std::optional<size_t> root_;
  YAML::Mark start_;
  std::vector<size_t> stack_;
  std::unordered_map<YAML::anchor_t, std::pair<size_t, std::string>> anchors_;
  std::string anchorName_;
};

// Stops the parser at the start of the next document, to learn where it is.
class NextDocumentProbe final : public YAML::EventHandler {
 public:
  struct Stop {
    YAML::Mark mark;
  };
  void OnDocumentStart(const YAML::Mark& mark) override { throw Stop{mark}; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

struct Stream {
  std::vector<Node> nodes;
  std::vector<std::optional<size_t>> documents;  // roots; none for an empty document
};

// The nesting the YAML library allows before it gives up.
constexpr int kMaxYAMLDepth = 500;

// Reads the documents of yaml (only the first unless `all`). The YAML library
// answers content that starts no node (a stray "," or "-") with an empty
// document without moving on; such a document starting where the previous
// one started is an error, or reading every document would never end.
Result<Stream> ReadStream(std::string_view yaml, bool all) {
  Stream s;
  std::istringstream in{std::string(yaml)};
  try {
    YAML::Parser parser(in);
    TreeBuilder builder(s.nodes, yaml);
    std::optional<int> lastStart;
    while (parser.HandleNextDocument(builder)) {
      if (lastStart && *lastStart == builder.start().pos) {
        throw Failure{builder.start(), "did not find expected node content"};
      }
      lastStart = builder.start().pos;
      s.documents.push_back(builder.root());
      if (!all) {
        NextDocumentProbe probe;
        try {
          parser.HandleNextDocument(probe);
        } catch (const NextDocumentProbe::Stop& stop) {
          if (stop.mark.pos == *lastStart) {
            throw Failure{stop.mark, "did not find expected node content"};
          }
        } catch (const YAML::Exception&) {
          // Later documents are not read.
        }
        break;
      }
    }
  } catch (const YAML::DeepRecursion& e) {
    return Fail(Error(LineError(
        e.mark, "exceeded max depth of " + std::to_string(kMaxYAMLDepth) + " levels of nesting")));
  } catch (const YAML::Exception& e) {
    return Fail(Error(LineError(e.mark, e.msg)));
  } catch (const Failure& f) {
    return Fail(Error(LineError(f.mark, f.message)));
  }
  return s;
}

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

  Result<Json> Document(const std::optional<size_t>& root) {
    if (!root) return Json(nullptr);
    return Convert(*root, 0);
  }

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
      case Node::Kind::kNull:
        return Json(nullptr);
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

  [[gnu::noinline]] Result<Json> Scalar(const Node& n) {
    const std::string& tag = n.tag;
    const std::string& text = n.value;
    Json v;
    if (tag == "?") {
      v = ResolvePlainScalar(text);
    } else if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
               tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
      v = ResolvePlainScalar(text);
      if (v.is_string()) {
        return Fail(Error(
            LineError(n.mark, "cannot decode " + text + " as " + tag.substr(tag.rfind(':') + 1))));
      }
    } else if (tag == kBinaryTag) {
      auto bytes = BinaryBytes(n);
      if (!bytes) return Fail(bytes.error());
      return Json(std::move(*bytes));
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

  static constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

  // The bytes of a string that is not UTF-8, as the YAML writer gives them;
  // line breaks inside the base64 text are ignored.
  static Result<std::string> BinaryBytes(const Node& n) {
    std::string compact;
    compact.reserve(n.value.size());
    for (char c : n.value) {
      if (c != '\n' && c != '\r') compact += c;
    }
    auto bytes = Base64Decode(compact);
    if (!bytes) return Fail(Error(LineError(n.mark, "!!binary value contains invalid base64 data")));
    return bytes;
  }

  static bool IsMergeKey(const Node& k) {
    return k.kind == Node::Kind::kScalar && k.value == "<<" &&
           (k.tag == "?" || k.tag == "tag:yaml.org,2002:merge");
  }

  Result<std::string> KeyText(size_t i) {
    const Node& k = Deref(i);
    if (k.kind == Node::Kind::kNull) return std::string("null");
    if (k.kind != Node::Kind::kScalar) {
      return Fail(Error(LineError(nodes_[i].mark, "mapping key is not a scalar")));
    }
    const std::string& t = k.value;
    if (k.tag == kBinaryTag) return BinaryBytes(k);
    if (k.tag != "?") return t;
    Json v = ResolvePlainScalar(t);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return std::string("null");
    if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
    return t;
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
    return Error("yaml: unmarshal errors:\n  line " + std::to_string(nodes_[key].mark.line + 1) +
                 ": key " + GoQuote(text) + " already set in map");
  }

  Status Merge(size_t value, ObjectBuilder& obj, int depth) {
    const Node& v = Deref(value);
    auto wantMap = [&] {
      return Fail(Error(LineError(nodes_[value].mark,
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

Json ResolvePlainScalar(const std::string& t) {
  static const std::set<std::string> kTrue = {"y",  "Y",  "yes",  "Yes",  "YES", "on",
                                              "On", "ON", "true", "True", "TRUE"};
  static const std::set<std::string> kFalse = {"n",   "N",   "no",    "No",    "NO",   "off",
                                               "Off", "OFF", "false", "False", "FALSE"};
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return Json(nullptr);
  if (kTrue.count(t)) return Json(true);
  if (kFalse.count(t)) return Json(false);
  char c = t[0];
  if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
    Json v;
    if (ParseInteger(t, v)) return v;
    if (ParseFloat(t, v)) return v;
  }
  return Json(t);
}

Result<std::vector<Json>> YAMLDocumentsToJSON(std::string_view yaml, bool strict) {
  auto stream = ReadStream(yaml, /*all=*/true);
  if (!stream) return Fail(Wrap(stream.error(), "error converting YAML to JSON"));
  Converter c(stream->nodes, strict, yaml.size());
  std::vector<Json> out;
  for (const auto& root : stream->documents) {
    auto v = c.Document(root);
    if (!v) return Fail(ConversionError(c, v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

Result<Json> YAMLToJSON(std::string_view yaml, bool strict) {
  auto stream = ReadStream(yaml, /*all=*/false);
  if (!stream) return Fail(Wrap(stream.error(), "error converting YAML to JSON"));
  if (stream->documents.empty()) return Json(nullptr);
  Converter c(stream->nodes, strict, yaml.size());
  auto v = c.Document(stream->documents.front());
  if (!v) return Fail(ConversionError(c, v.error()));
  return v;
}

Status CheckYAMLDocument(std::string_view yaml) {
  auto stream = ReadStream(yaml, /*all=*/false);
  if (!stream) return Fail(stream.error());
  if (stream->documents.empty()) return {};
  Converter c(stream->nodes, /*strict=*/false, yaml.size(), /*json=*/false);
  if (auto v = c.Document(stream->documents.front()); !v) return Fail(v.error());
  return {};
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

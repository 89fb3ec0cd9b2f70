#include "util/yaml_tree.h"

#include <yaml.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/yaml.h"
#include "util/yaml_scalar.h"

namespace drel::util {

namespace {

std::string LineError(int line, std::string_view msg) {
  std::string out = "yaml: ";
  if (line > 0) out += "line " + std::to_string(line) + ": ";
  out.append(msg);
  return out;
}

// The parser's own words: a fixed description and the line it stopped at.
Error ParserError(const yaml_parser_t& p, std::string_view input, int firstLine) {
  std::string_view problem =
      p.problem != nullptr ? p.problem : "unknown problem parsing YAML content";
  int line = 0;
  if (p.error == YAML_READER_ERROR) {
    // Bad bytes: the mark is not kept, the offset is.
    size_t end = std::min(p.problem_offset, input.size());
    line = 1 + static_cast<int>(std::count(input.begin(), input.begin() + end, '\n'));
  } else {
    line = static_cast<int>(p.problem_mark.line) + 1;
  }
  return Error(LineError(line + firstLine - 1, problem));
}

class TreeBuilder {
 public:
  TreeBuilder(YAMLTree& tree, std::string_view input, int firstLine)
      : tree_(tree), input_(input), firstLine_(firstLine) {}

  // Handles one event; false with error set to stop.
  bool Handle(const yaml_event_t& e) {
    int line = static_cast<int>(e.start_mark.line) + firstLine_;
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        anchors_.clear();
        stack_.clear();
        root_.reset();
        return true;
      case YAML_DOCUMENT_END_EVENT:
        tree_.documents.push_back(root_.value_or(0));
        return true;
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(e.data.alias.anchor);
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return Stop(line, "unknown anchor '" + name + "' referenced");
        if (tree_.nodes[it->second].open) {
          return Stop(line, "anchor '" + name + "' value contains itself");
        }
        YAMLTreeNode n;
        n.kind = YAMLTreeNode::Kind::kAlias;
        n.line = line;
        n.target = it->second;
        Add(std::move(n), nullptr);
        return true;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = e.data.scalar;
        if (s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE &&
            std::string_view(reinterpret_cast<const char*>(s.value), s.length).find('/') !=
                std::string_view::npos &&
            HasSlashEscape(e.start_mark.index, e.end_mark.index)) {
          return Stop(line, "found unknown escape character");
        }
        YAMLTreeNode n;
        n.line = line;
        n.value.assign(reinterpret_cast<const char*>(s.value), s.length);
        if (s.tag != nullptr) {
          n.tag = reinterpret_cast<const char*>(s.tag);
        } else {
          n.tag = s.plain_implicit ? kPlainTag : kNonSpecificTag;
        }
        Add(std::move(n), s.anchor);
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
        return Open(YAMLTreeNode::Kind::kSequence, line, e.data.sequence_start.tag,
                    e.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return Open(YAMLTreeNode::Kind::kMapping, line, e.data.mapping_start.tag,
                    e.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (!stack_.empty()) {
          tree_.nodes[stack_.back()].open = false;
          stack_.pop_back();
        }
        return true;
      default:
        return true;
    }
  }

  const std::string& error() const { return error_; }

 private:
  // The Go readers know no "\/" escape (JSON's) in double-quoted scalars,
  // which libyaml reads as "/". The parser's marks count characters, so the
  // byte offset is found by walking the UTF-8 text forward (marks only grow).
  bool HasSlashEscape(size_t startChar, size_t endChar) {
    if (input_.starts_with("\xFE\xFF") || input_.starts_with("\xFF\xFE")) return false;
    size_t start = ByteOffset(startChar), end = ByteOffset(endChar);
    for (size_t i = start; i + 1 < end; ++i) {
      if (input_[i] != '\\') continue;
      if (input_[i + 1] == '/') return true;
      ++i;
    }
    return false;
  }

  size_t ByteOffset(size_t charIndex) {
    if (charIndex < cursorChar_) cursorChar_ = 0, cursorByte_ = 0;
    while (cursorChar_ < charIndex && cursorByte_ < input_.size()) {
      auto c = static_cast<unsigned char>(input_[cursorByte_]);
      cursorByte_ += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++cursorChar_;
    }
    return std::min(cursorByte_, input_.size());
  }

  bool Stop(int line, std::string_view msg) {
    error_ = LineError(line, msg);
    return false;
  }

  size_t Add(YAMLTreeNode n, const yaml_char_t* anchor) {
    size_t i = tree_.nodes.size();
    tree_.nodes.push_back(std::move(n));
    if (stack_.empty()) {
      root_ = i;
    } else {
      tree_.nodes[stack_.back()].children.push_back(i);
    }
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = i;
    return i;
  }

  bool Open(YAMLTreeNode::Kind kind, int line, const yaml_char_t* tag, const yaml_char_t* anchor) {
    if (stack_.size() >= static_cast<size_t>(kMaxYAMLDepth)) {
      return Stop(line,
                  "exceeded max depth of " + std::to_string(kMaxYAMLDepth) + " levels of nesting");
    }
    YAMLTreeNode n;
    n.kind = kind;
    n.line = line;
    n.open = true;
    if (tag != nullptr) n.tag = reinterpret_cast<const char*>(tag);
    if (anchor != nullptr) n.value = reinterpret_cast<const char*>(anchor);
    stack_.push_back(Add(std::move(n), anchor));
    return true;
  }

  YAMLTree& tree_;
  std::string_view input_;
  int firstLine_;
  size_t cursorChar_ = 0, cursorByte_ = 0;
  std::vector<size_t> stack_;
  std::optional<size_t> root_;
  std::unordered_map<std::string, size_t> anchors_;
  std::string error_;
};

class Parser {
 public:
  explicit Parser(std::string_view input) {
    yaml_parser_initialize(&p_);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(input.data()),
                                 input.size());
  }
  ~Parser() { yaml_parser_delete(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_parser_t* get() { return &p_; }

 private:
  yaml_parser_t p_;
};

class Event {
 public:
  Event() = default;
  ~Event() {
    if (filled_) yaml_event_delete(&e_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Next(yaml_parser_t* p) {
    if (filled_) yaml_event_delete(&e_);
    filled_ = yaml_parser_parse(p, &e_) != 0;
    return filled_;
  }
  const yaml_event_t& get() const { return e_; }

 private:
  yaml_event_t e_{};
  bool filled_ = false;
};

// A line that starts a document or ends one ("---", "..." alone or before
// white space).
bool IsDocumentMarker(std::string_view line) {
  if (!line.starts_with("---") && !line.starts_with("...")) return false;
  return line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r';
}

// The header of a block scalar that is a document of its own: optional
// anchor and tag, "|" or ">" with an optional chomping indicator and no
// indentation indicator, then at most a comment.
bool IsTopLevelBlockHeader(std::string_view line) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  while (i < line.size() && (line[i] == '&' || line[i] == '!')) {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    skipBlanks();
  }
  if (i >= line.size() || (line[i] != '|' && line[i] != '>')) return false;
  ++i;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  size_t afterIndicators = i;
  skipBlanks();
  if (i < line.size() && line[i] == '\r') ++i;
  if (i == line.size()) return true;
  return line[i] == '#' && i > afterIndicators;
}

// Text as libyaml is given it. Two shapes libyaml reads otherwise than the
// Go readers of Kubernetes tooling or the YAML language itself:
// - the last line without a line break: kubectl's line reader ends every
//   line with one, which matters to a block scalar whose last line holds
//   only spaces ("|+" followed by "   " reads as "\n");
// - a top-level block scalar whose content starts in column 0, which libyaml
//   ends before its first line, dropping the content: its lines move one
//   column to the right, which reads the same content.
// Line numbers stay as written.
std::optional<std::string> ParserText(std::string_view yaml) {
  std::optional<std::string> out;
  auto text = [&]() -> std::string& {
    if (!out) out.emplace(yaml);
    return *out;
  };
  // The first line of the first document that is not blank, a comment, a
  // directive or a marker.
  size_t i = 0;
  while (i < yaml.size()) {
    size_t end = std::min(yaml.find('\n', i), yaml.size());
    std::string_view line = yaml.substr(i, end - i);
    size_t first = line.find_first_not_of(" \t\r");
    bool skip = first == std::string_view::npos || line[first] == '#' || line.starts_with('%') ||
                line.starts_with("---");
    if (!skip) break;
    i = end + 1;
  }
  if (i < yaml.size()) {
    size_t end = std::min(yaml.find('\n', i), yaml.size());
    if (IsTopLevelBlockHeader(yaml.substr(i, end - i))) {
      // Content lines up to the end of the document.
      std::vector<size_t> starts;
      bool zeroIndented = false, decided = false;
      for (size_t l = end + 1; l < yaml.size();) {
        size_t e = std::min(yaml.find('\n', l), yaml.size());
        std::string_view line = yaml.substr(l, e - l);
        if (IsDocumentMarker(line)) break;
        if (!decided && line.find_first_not_of(" \r") != std::string_view::npos) {
          decided = true;
          zeroIndented = line[0] != ' ';
        }
        if (!line.empty()) starts.push_back(l);
        l = e + 1;
      }
      if (zeroIndented) {
        std::string shifted;
        shifted.reserve(yaml.size() + starts.size() + 1);
        size_t from = 0;
        for (size_t s : starts) {
          shifted.append(yaml.substr(from, s - from));
          shifted += ' ';
          from = s;
        }
        shifted.append(yaml.substr(from));
        out = std::move(shifted);
      }
    }
  }
  if (!yaml.empty() && yaml.back() != '\n') text() += '\n';
  return out;
}

}  // namespace

Status CheckYAMLSeparators(std::string_view yaml, int line) {
  for (size_t i = 0; i < yaml.size();) {
    size_t end = yaml.find('\n', i);
    if (end == std::string_view::npos) end = yaml.size();
    std::string_view l = yaml.substr(i, end - i);
    if (l.starts_with("---")) {
      std::string_view rest = l.substr(3);
      size_t k = rest.find_first_not_of(" \t\r\v\f");
      if (k != std::string_view::npos && rest[k] != '#') {
        size_t e = rest.find_last_not_of(" \t\r\v\f");
        return Fail(Error(LineError(
            line, "invalid Yaml document separator: " + std::string(rest.substr(k, e - k + 1)))));
      }
    }
    ++line;
    i = end + 1;
  }
  return {};
}

Result<YAMLTree> ReadYAMLTree(std::string_view yaml, bool all, int firstLine) {
  if (auto st = CheckYAMLSeparators(yaml, firstLine); !st) return Fail(st.error());
  std::optional<std::string> prepared = ParserText(yaml);
  if (prepared) yaml = *prepared;
  YAMLTree tree;
  Parser parser(yaml);
  TreeBuilder builder(tree, yaml, firstLine);
  Event event;
  while (true) {
    if (!event.Next(parser.get())) return Fail(ParserError(*parser.get(), yaml, firstLine));
    const yaml_event_t& e = event.get();
    if (!builder.Handle(e)) return Fail(Error(builder.error()));
    if (e.type == YAML_STREAM_END_EVENT) break;
    if (e.type == YAML_DOCUMENT_END_EVENT && !all) break;
  }
  return tree;
}

// ---- YAMLNode

YAMLNode YAMLNode::At(size_t i) const {
  size_t target = i;
  while (tree_->nodes[target].kind == YAMLTreeNode::Kind::kAlias) {
    target = tree_->nodes[target].target;
  }
  return YAMLNode(tree_, target, i);
}

bool YAMLNode::IsNull() const {
  if (!IsDefined()) return true;
  const YAMLTreeNode& n = node();
  return n.kind == YAMLTreeNode::Kind::kScalar &&
         (n.tag == kPlainTag || n.tag == "tag:yaml.org,2002:null") &&
         ResolvePlainScalar(n.value).is_null();
}

int YAMLNode::Line() const { return IsDefined() ? tree_->nodes[written_].line : 0; }

std::vector<YAMLNode> YAMLNode::Items() const {
  std::vector<YAMLNode> out;
  if (!IsSequence()) return out;
  out.reserve(node().children.size());
  for (size_t c : node().children) out.push_back(At(c));
  return out;
}

std::vector<std::pair<YAMLNode, YAMLNode>> YAMLNode::Entries() const {
  std::vector<std::pair<YAMLNode, YAMLNode>> out;
  if (!IsMap()) return out;
  const auto& c = node().children;
  out.reserve(c.size() / 2);
  for (size_t i = 0; i + 1 < c.size(); i += 2) out.emplace_back(At(c[i]), At(c[i + 1]));
  return out;
}

YAMLNode YAMLNode::operator[](std::string_view key) const {
  if (!IsMap()) return {};
  const auto& c = node().children;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    YAMLNode k = At(c[i]);
    if (k.IsScalar() && k.Scalar() == key) return At(c[i + 1]);
  }
  return {};
}

}  // namespace drel::util

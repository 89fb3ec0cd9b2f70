#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace drel::cli {

enum class FlagType { kString, kBool, kInt32 };

// One command-line flag. Flags are shared between the flag sets of a command
// tree (a persistent flag of the root also sits in every descendant's merged
// set), so a value set while parsing is seen by the command that owns it.
class Flag {
 public:
  Flag(FlagType type, std::string name, std::string shorthand, std::string usage);

  FlagType Type() const { return type_; }
  // "string", "bool" or "int32".
  std::string_view TypeName() const;
  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  // The default value in text form ("" for strings, "false", "0").
  const std::string& DefValue() const { return defValue_; }
  // The value used when the flag is given without one ("true" for booleans).
  const std::string& NoOptDefVal() const { return noOptDefVal_; }

  // True once the flag was given on the command line.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }

  // Binds the value to external storage; the current default is written there.
  void Bind(std::string* target);
  void Bind(bool* target);
  void Bind(int32_t* target);

  // Parses and stores text; marks the flag changed.
  util::Status Set(std::string_view value);
  void SetDefault(std::string_view value);

  bool BoolValue() const { return *bool_; }
  int32_t Int32Value() const { return *int_; }
  std::string ValueString() const;

  std::map<std::string, std::vector<std::string>>& Annotations() { return annotations_; }
  const std::map<std::string, std::vector<std::string>>& Annotations() const {
    return annotations_;
  }

  // A copy with its own storage holding the same value.
  std::shared_ptr<Flag> Clone() const;

 private:
  util::Status Store(std::string_view value);

  FlagType type_;
  std::string name_, shorthand_, usage_, defValue_, noOptDefVal_;
  bool changed_ = false;
  bool hidden_ = false;
  std::map<std::string, std::vector<std::string>> annotations_;
  std::string ownStr_;
  bool ownBool_ = false;
  int32_t ownInt_ = 0;
  std::string* str_ = &ownStr_;
  bool* bool_ = &ownBool_;
  int32_t* int_ = &ownInt_;
};

using FlagPtr = std::shared_ptr<Flag>;

// An ordered set of flags with lookup by name and by shorthand, and the
// command-line parser.
class FlagSet {
 public:
  // Adds a new flag; returns it so callers may bind or annotate it.
  Flag& String(std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& Bool(std::string name, std::string shorthand, std::string usage);
  Flag& Int32(std::string name, std::string shorthand, int32_t def, std::string usage);

  // Adds an existing flag unless one with the same name is present. A
  // shorthand already taken is not registered again.
  void AddFlag(const FlagPtr& flag);
  void AddFlagSet(const FlagSet& other);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  bool Empty() const { return flags_.empty(); }
  bool HasAvailableFlags() const;
  // Flags in name order (the order of help output and of checks).
  std::vector<FlagPtr> Sorted() const;
  const std::vector<FlagPtr>& InOrder() const { return flags_; }

  // Parses args: flags anywhere, "--" ends them. The positional arguments
  // are available through Args() afterwards.
  util::Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Args() const { return args_; }

  // The aligned usage lines of the visible flags, each ending in a line
  // break, trailing spaces removed.
  std::string FlagUsages() const;

 private:
  Flag& Add(FlagPtr flag);
  util::Status ParseLong(const std::string& s, std::vector<std::string>& rest, size_t& pos);
  util::Status ParseShort(const std::string& s, std::vector<std::string>& rest, size_t& pos);

  std::vector<FlagPtr> flags_;
  std::unordered_map<std::string, FlagPtr> byName_;
  std::unordered_map<char, FlagPtr> byShorthand_;
  std::vector<std::string> args_;
};

// Parsing helpers with Go's strconv messages.
util::Result<bool> ParseBool(std::string_view s);
util::Result<int32_t> ParseInt32(std::string_view s);

}  // namespace drel::cli

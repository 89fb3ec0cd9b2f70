#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json.h"

namespace drel::util {

// The deepest nesting of arrays and objects ParseJSON accepts. Real objects
// stay far below it (an API server refuses bodies beyond 10000 levels); every
// recursive walk over a parsed value (copies, writers, codecs) stays well
// within the stack at this depth, also in sanitizer builds.
inline constexpr int kMaxJSONDepth = 2000;

// How ParseJSON's error ends when anything but white space (a NUL byte too)
// follows the value.
inline constexpr std::string_view kAfterTopLevelValue = "invalid character after top-level value";

// Appends a member to an object whose keys are known not to hold `key`,
// skipping the ordered map's linear search for it (which makes building an
// object of n keys quadratic).
inline void AppendNewKey(Json& object, std::string key, Json value) {
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

// Builds an object member by member in near-linear time: small objects are
// searched directly, larger ones through a hash index of their keys. Members
// are kept in a movable list until Take, so growing never copies a value.
class ObjectBuilder {
 public:
  ObjectBuilder() = default;
  explicit ObjectBuilder(size_t expected) { members_.reserve(expected); }

  // The value stored under key, or null.
  Json* Find(const std::string& key) {
    if (members_.size() <= kLinear) {
      for (auto& kv : members_) {
        if (kv.first == key) return &kv.second;
      }
      return nullptr;
    }
    if (index_.empty()) {
      for (size_t i = 0; i < members_.size(); ++i) index_.emplace(members_[i].first, i);
    }
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &members_[it->second].second;
  }

  // Adds key, which Find has not found.
  void Add(std::string key, Json value) {
    if (!index_.empty()) index_.emplace(key, members_.size());
    members_.emplace_back(std::move(key), std::move(value));
  }

  // Sets key, keeping the position of an earlier value.
  void Set(std::string key, Json value) {
    if (Json* old = Find(key)) {
      *old = std::move(value);
    } else {
      Add(std::move(key), std::move(value));
    }
  }

  size_t size() const { return members_.size(); }

  Json Take() {
    Json out = Json::object();
    auto& m = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    m.reserve(members_.size());
    for (auto& [k, v] : members_) m.emplace_back(std::move(k), std::move(v));
    members_.clear();
    index_.clear();
    return out;
  }

 private:
  static constexpr size_t kLinear = 16;
  std::vector<std::pair<std::string, Json>> members_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace drel::util

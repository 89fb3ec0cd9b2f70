#pragma once

// The JSON form of every record comes from one field table per record: a list
// of {key, member, presence} entries that drives both writing and reading. A
// record type opts in with `static const FieldTable<T>& Fields();` and may keep
// the keys it does not model in a `util::Json unknown` member, which reading
// fills and writing sends back.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/json_object.h"

namespace drel::api {

// How a field appears in the JSON form.
enum class Presence {
  kRequired,    // always written, also when empty (a never-filled list as null)
  kOptional,    // left out when empty; an absent std::optional counts as empty,
                // a present one is written even when its value is empty
  kNullIfEmpty  // always written, as null when empty (timestamps)
};

struct EncodeOptions {
  // Write back the keys a record does not model (the wire form). Printing
  // turns this off so that only declared fields show.
  bool unknown = true;
};

template <typename T>
struct Field {
  std::string_view key;
  Presence presence;
  std::function<bool(const T&)> isEmpty;
  std::function<util::Json(const T&, const EncodeOptions&)> encode;
  std::function<util::Status(T&, const util::Json&, const std::string& path)> decode;
};

template <typename T>
class FieldTable {
 public:
  FieldTable(std::initializer_list<Field<T>> fields) : fields_(fields) {}
  const std::vector<Field<T>>& fields() const { return fields_; }
  bool Declares(std::string_view key) const {
    for (const auto& f : fields_) {
      if (f.key == key) return true;
    }
    return false;
  }

 private:
  std::vector<Field<T>> fields_;
};

template <typename T>
concept Record = requires {
  { T::Fields() } -> std::same_as<const FieldTable<T>&>;
};

template <typename T>
concept KeepsUnknown = requires(T t) {
  { t.unknown } -> std::convertible_to<util::Json&>;
};

// Name of a JSON value's type as error messages show it.
std::string JSONTypeName(const util::Json& v);
util::Error TypeMismatch(const std::string& path, std::string_view want, const util::Json& got);
inline std::string JoinPath(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// A default value; class types through their default member initializers
// (value-initialising them trips a false uninitialised warning in GCC 12).
template <typename V>
V MakeDefault() {
  if constexpr (std::is_class_v<V>) {
    V v;
    return v;
  } else {
    return V{};
  }
}

// Codec<V>: Encode, Decode and IsEmpty for one value type. Decoding null
// leaves the value as it is (as Go's decoder does).
template <typename V>
struct Codec;

template <>
struct Codec<std::string> {
  static util::Json Encode(const std::string& v, const EncodeOptions&) { return v; }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
  static util::Status Decode(std::string& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_string()) return util::Fail(TypeMismatch(path, "string", j));
    out = j.get<std::string>();
    return {};
  }
};

template <>
struct Codec<bool> {
  static util::Json Encode(bool v, const EncodeOptions&) { return v; }
  static bool IsEmpty(bool v) { return !v; }
  static util::Status Decode(bool& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_boolean()) return util::Fail(TypeMismatch(path, "boolean", j));
    out = j.get<bool>();
    return {};
  }
};

util::Status DecodeInteger(int64_t& out, const util::Json& j, const std::string& path, int64_t min,
                           int64_t max);

template <typename I>
requires(std::same_as<I, int64_t> || std::same_as<I, int32_t>) struct Codec<I> {
  static util::Json Encode(I v, const EncodeOptions&) { return static_cast<int64_t>(v); }
  static bool IsEmpty(I v) { return v == 0; }
  static util::Status Decode(I& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) return {};
    int64_t v = 0;
    auto st =
        DecodeInteger(v, j, path, std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
    if (!st) return st;
    out = static_cast<I>(v);
    return {};
  }
};

// A JSON value kept as read (objects, lists or scalars the record leaves to
// others). Empty when null or an empty object or array.
template <>
struct Codec<util::Json> {
  static util::Json Encode(const util::Json& v, const EncodeOptions&) { return v; }
  static bool IsEmpty(const util::Json& v) {
    return v.is_null() || ((v.is_object() || v.is_array()) && v.empty());
  }
  static util::Status Decode(util::Json& out, const util::Json& j, const std::string&) {
    out = j;
    return {};
  }
};

template <typename V>
struct Codec<std::map<std::string, V>> {
  using M = std::map<std::string, V>;
  static util::Json Encode(const M& m, const EncodeOptions& o) {
    util::Json out = util::Json::object();
    for (const auto& [k, v] : m) util::AppendNewKey(out, k, Codec<V>::Encode(v, o));
    return out;
  }
  static bool IsEmpty(const M& m) { return m.empty(); }
  static util::Status Decode(M& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_object()) return util::Fail(TypeMismatch(path, "object", j));
    M m;
    for (auto it = j.begin(); it != j.end(); ++it) {
      V v = MakeDefault<V>();
      if (auto st = Codec<V>::Decode(v, it.value(), JoinPath(path, it.key())); !st) return st;
      m.emplace(it.key(), std::move(v));
    }
    out = std::move(m);
    return {};
  }
};

template <typename V>
struct Codec<std::vector<V>> {
  static util::Json Encode(const std::vector<V>& vs, const EncodeOptions& o) {
    util::Json out = util::Json::array();
    for (const auto& v : vs) out.push_back(Codec<V>::Encode(v, o));
    return out;
  }
  static bool IsEmpty(const std::vector<V>& vs) { return vs.empty(); }
  static util::Status Decode(std::vector<V>& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_array()) return util::Fail(TypeMismatch(path, "array", j));
    std::vector<V> vs;
    vs.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      V v = MakeDefault<V>();
      if (auto st = Codec<V>::Decode(v, j[i], path + "[" + std::to_string(i) + "]"); !st) {
        return st;
      }
      vs.push_back(std::move(v));
    }
    out = std::move(vs);
    return {};
  }
};

// An optional value: absent is distinct from an empty value. Used for the
// fields that may be absent and for required lists, whose never-filled state
// (absent) writes null while a read empty list writes [].
template <typename V>
struct Codec<std::optional<V>> {
  static util::Json Encode(const std::optional<V>& v, const EncodeOptions& o) {
    if (!v) return nullptr;
    return Codec<V>::Encode(*v, o);
  }
  static bool IsEmpty(const std::optional<V>& v) { return !v.has_value(); }
  static util::Status Decode(std::optional<V>& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    V v = MakeDefault<V>();
    if (auto st = Codec<V>::Decode(v, j, path); !st) return st;
    out = std::move(v);
    return {};
  }
};

// Records: their field table, then (wire form only) the unknown keys.
template <Record T>
struct Codec<T> {
  static util::Json Encode(const T& r, const EncodeOptions& o) {
    util::Json out = util::Json::object();
    for (const auto& f : T::Fields().fields()) {
      switch (f.presence) {
        case Presence::kRequired:
          out[std::string(f.key)] = f.encode(r, o);
          break;
        case Presence::kOptional:
          if (!f.isEmpty(r)) out[std::string(f.key)] = f.encode(r, o);
          break;
        case Presence::kNullIfEmpty:
          out[std::string(f.key)] = f.isEmpty(r) ? util::Json(nullptr) : f.encode(r, o);
          break;
      }
    }
    if constexpr (KeepsUnknown<T>) {
      if (o.unknown && r.unknown.is_object()) {
        // Only a declared key can be in out already; looking up every other
        // one would make writing quadratic in the number of unknown keys.
        const auto& table = T::Fields();
        for (auto it = r.unknown.begin(); it != r.unknown.end(); ++it) {
          if (table.Declares(it.key())) {
            if (!out.contains(it.key())) out[it.key()] = it.value();
          } else {
            util::AppendNewKey(out, it.key(), it.value());
          }
        }
      }
    }
    return out;
  }
  static bool IsEmpty(const T& r) {
    for (const auto& f : T::Fields().fields()) {
      if (!f.isEmpty(r)) return false;
    }
    if constexpr (KeepsUnknown<T>) {
      if (r.unknown.is_object() && !r.unknown.empty()) return false;
    }
    return true;
  }
  static util::Status Decode(T& out, const util::Json& j, const std::string& path) {
    if (j.is_null()) return {};
    if (!j.is_object()) return util::Fail(TypeMismatch(path, "object", j));
    const auto& table = T::Fields();
    for (const auto& f : table.fields()) {
      auto it = j.find(std::string(f.key));
      if (it == j.end()) continue;
      if (auto st = f.decode(out, *it, JoinPath(path, f.key)); !st) return st;
    }
    if constexpr (KeepsUnknown<T>) {
      util::Json unknown = util::Json::object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!table.Declares(it.key())) util::AppendNewKey(unknown, it.key(), it.value());
      }
      out.unknown = std::move(unknown);
    }
    return {};
  }
};

// One table entry for member m of record C, written and read with codec Cd
// (Codec<V> unless a field needs another JSON form of the same type).
template <typename Cd, typename C, typename V>
Field<C> FieldWith(std::string_view key, V C::*m, Presence presence) {
  return Field<C>{
      .key = key,
      .presence = presence,
      .isEmpty = [m](const C& r) { return Cd::IsEmpty(r.*m); },
      .encode = [m](const C& r, const EncodeOptions& o) { return Cd::Encode(r.*m, o); },
      .decode = [m](C& r, const util::Json& j,
                    const std::string& path) { return Cd::Decode(r.*m, j, path); },
  };
}
template <typename C, typename V>
Field<C> Required(std::string_view key, V C::*m) {
  return FieldWith<Codec<V>>(key, m, Presence::kRequired);
}
template <typename C, typename V>
Field<C> Optional(std::string_view key, V C::*m) {
  return FieldWith<Codec<V>>(key, m, Presence::kOptional);
}
template <typename C, typename V>
Field<C> NullIfEmpty(std::string_view key, V C::*m) {
  return FieldWith<Codec<V>>(key, m, Presence::kNullIfEmpty);
}

// Byte values written as base64 text (Secret and ConfigMap binary data).
struct Base64MapCodec {
  using M = std::map<std::string, std::string>;
  static util::Json Encode(const M& m, const EncodeOptions&);
  static bool IsEmpty(const M& m) { return m.empty(); }
  static util::Status Decode(M& out, const util::Json& j, const std::string& path);
};

// Whole-record entry points. Decoding never throws: a library exception is
// turned into an error naming the path.
template <Record T>
util::Json EncodeRecord(const T& r, const EncodeOptions& o = {}) {
  return Codec<T>::Encode(r, o);
}
util::Status GuardDecode(const std::function<util::Status()>& decode);
template <Record T>
util::Result<T> DecodeRecord(const util::Json& j, const std::string& path = "") {
  T out{};
  if (auto st = GuardDecode([&] { return Codec<T>::Decode(out, j, path); }); !st) {
    return util::Fail(st.error());
  }
  return out;
}

}  // namespace drel::api

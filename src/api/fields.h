#pragma once

// The JSON form of every record comes from one field table per record: a list
// of {key, member, presence} entries that drives both writing and reading. A
// record type opts in with `static const FieldTable<T>& Fields();` and may keep
// the keys it does not model in a `util::Json unknown` member, which reading
// fills and writing sends back.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// One entry of a field table, the same type for every record: where the
// member is, and its value type's functions. The functions are shared by
// every field of one value type (a string field of any record uses the same
// three), so a table costs no code of its own beyond a small accessor per
// member.
struct FieldEntry {
  std::string_view key;
  Presence presence;
  // The member pointer, its bytes kept as they are; `at` (made for the
  // record and member types) turns it back into the member's address.
  alignas(std::ptrdiff_t) unsigned char member[sizeof(std::ptrdiff_t)];
  void* (*at)(void* record, const unsigned char* member);
  bool (*isEmpty)(const void* value);
  util::Json (*encode)(const void* value, const EncodeOptions& o);
  util::Status (*decode)(void* value, const util::Json& j, const std::string& path);

  void* At(void* record) const { return at(record, member); }
  const void* At(const void* record) const { return at(const_cast<void*>(record), member); }
};

// A record's entries, and where it keeps the keys it does not model.
struct FieldList {
  std::vector<FieldEntry> entries;
  util::Json* (*unknown)(void* record) = nullptr;  // nullptr: the record keeps none

  bool Declares(std::string_view key) const;
};

// A field of record T (tables take only their own record's fields).
template <typename T>
struct Field {
  FieldEntry entry;
};

template <typename T>
concept KeepsUnknown = requires(T t) {
  { t.unknown } -> std::convertible_to<util::Json&>;
};

template <typename T>
class FieldTable {
 public:
  FieldTable(std::initializer_list<Field<T>> fields) {
    list_.entries.reserve(fields.size());
    for (const auto& f : fields) list_.entries.push_back(f.entry);
    if constexpr (KeepsUnknown<T>) {
      list_.unknown = [](void* record) -> util::Json* { return &static_cast<T*>(record)->unknown; };
    }
  }
  const FieldList& fields() const { return list_; }
  bool Declares(std::string_view key) const { return list_.Declares(key); }

 private:
  FieldList list_;
};

template <typename T>
concept Record = requires {
  { T::Fields() } -> std::same_as<const FieldTable<T>&>;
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
util::Json EncodeFields(const void* r, const FieldList& table, const EncodeOptions& o);
bool FieldsEmpty(const void* r, const FieldList& table);
util::Status DecodeFields(void* r, const FieldList& table, const util::Json& j,
                          const std::string& path);

template <Record T>
struct Codec<T> {
  static util::Json Encode(const T& r, const EncodeOptions& o) {
    return EncodeFields(&r, T::Fields().fields(), o);
  }
  static bool IsEmpty(const T& r) { return FieldsEmpty(&r, T::Fields().fields()); }
  static util::Status Decode(T& out, const util::Json& j, const std::string& path) {
    return DecodeFields(&out, T::Fields().fields(), j, path);
  }
};

// The functions of one value type V under codec Cd, for a FieldEntry.
template <typename Cd, typename V>
struct ValueFunctions {
  static bool IsEmpty(const void* v) { return Cd::IsEmpty(*static_cast<const V*>(v)); }
  static util::Json Encode(const void* v, const EncodeOptions& o) {
    return Cd::Encode(*static_cast<const V*>(v), o);
  }
  static util::Status Decode(void* v, const util::Json& j, const std::string& path) {
    return Cd::Decode(*static_cast<V*>(v), j, path);
  }
};

// The address of member m (kept as bytes in a FieldEntry) of a C.
template <typename C, typename V>
void* MemberAt(void* record, const unsigned char* member) {
  V C::*m;
  std::memcpy(&m, member, sizeof m);
  return &(static_cast<C*>(record)->*m);
}

// One table entry for member m of record C, written and read with codec Cd
// (Codec<V> unless a field needs another JSON form of the same type).
template <typename Cd, typename C, typename V>
Field<C> FieldWith(std::string_view key, V C::*m, Presence presence) {
  static_assert(sizeof m <= sizeof(FieldEntry::member));
  Field<C> f{FieldEntry{
      .key = key,
      .presence = presence,
      .member = {},
      .at = &MemberAt<C, V>,
      .isEmpty = &ValueFunctions<Cd, V>::IsEmpty,
      .encode = &ValueFunctions<Cd, V>::Encode,
      .decode = &ValueFunctions<Cd, V>::Decode,
  }};
  std::memcpy(f.entry.member, &m, sizeof m);
  return f;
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
util::Status DecodeFieldsGuarded(void* r, const FieldList& table, const util::Json& j,
                                 const std::string& path);
template <Record T>
util::Result<T> DecodeRecord(const util::Json& j, const std::string& path = "") {
  T out{};
  if (auto st = DecodeFieldsGuarded(&out, T::Fields().fields(), j, path); !st) {
    return util::Fail(st.error());
  }
  return out;
}

}  // namespace drel::api

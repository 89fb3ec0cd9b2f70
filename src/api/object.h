#pragma once

// Helpers shared by every top-level kind: decoding with a clear error, the
// printed form, the type header, and the generic list kind.

#include <string>
#include <vector>

#include "api/fields.h"
#include "api/meta.h"
#include "api/scheme.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::api {

// Decodes a whole object of the named kind; errors read
// "cannot decode <kind>: <path>: expected ..., got ...".
template <Record T>
util::Result<T> DecodeObject(const util::Json& j, std::string_view kind) {
  auto r = DecodeRecord<T>(j);
  if (!r) return util::Fail(util::Wrapf(r.error(), "cannot decode {}", kind));
  return r;
}

// The printed form: declared fields only, without the keys a record keeps
// only to send them back.
template <Record T>
util::Json Printable(const T& r) {
  return EncodeRecord(r, EncodeOptions{.unknown = false});
}

// Fills an empty type header ("kind", "apiVersion") from the record's type.
template <typename T>
void SetTypeMeta(T& obj) {
  if (obj.kind.empty()) obj.kind = std::string(T::kType.kind);
  if (obj.apiVersion.empty()) obj.apiVersion = T::kType.APIVersion();
}

// The list kind of T ("AddonList", "SecretList", ...).
template <typename T>
struct List {
  using Item = T;
  std::string kind{};
  std::string apiVersion{};
  ListMeta metadata{};
  std::vector<T> items{};
  util::Json unknown = util::Json::object();

  bool operator==(const List&) const = default;

  static const FieldTable<List>& Fields() {
    static const FieldTable<List> t{
        Optional("kind", &List::kind),
        Optional("apiVersion", &List::apiVersion),
        Required("metadata", &List::metadata),
        Required("items", &List::items),
    };
    return t;
  }
  util::Json ToJSON() const { return EncodeRecord(*this); }
  static util::Result<List> FromJSON(const util::Json& j) {
    return DecodeObject<List>(j, T::kType.ListKind());
  }
};

// Declares the JSON members of a top-level kind K; the field table goes in the
// .cpp file.
#define DREL_API_OBJECT(K)                                                       \
  bool operator==(const K&) const = default;                                     \
  static const ::drel::api::FieldTable<K>& Fields();                             \
  ::drel::util::Json ToJSON() const { return ::drel::api::EncodeRecord(*this); } \
  static ::drel::util::Result<K> FromJSON(const ::drel::util::Json& j) {         \
    return ::drel::api::DecodeObject<K>(j, #K);                                  \
  }

// Declares the members of a nested record R.
#define DREL_API_RECORD(R)                   \
  bool operator==(const R&) const = default; \
  static const ::drel::api::FieldTable<R>& Fields();

}  // namespace drel::api

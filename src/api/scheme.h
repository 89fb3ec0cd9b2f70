#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include "api/meta.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::api {

// Where a kind lives in the API: group ("" for core), version, kind, plural
// resource name and scope. Every record type has one, fixed at compile time;
// the cluster client builds every URL from it, without discovery.
struct TypeInfo {
  std::string_view group;
  std::string_view version;
  std::string_view kind;
  std::string_view resource;
  bool namespaced = true;

  // "v1" for core, else "group/version".
  std::string APIVersion() const {
    return group.empty() ? std::string(version) : std::string(group) + "/" + std::string(version);
  }
  std::string ListKind() const { return std::string(kind) + "List"; }
};

// A typed object record: static kType, metadata, and a JSON form that keeps
// fields it does not model (see meta.h, `unknown`).
template <typename T>
concept Object = requires(T t, const T ct, const util::Json& j) {
  { T::kType } -> std::convertible_to<const TypeInfo&>;
  { t.metadata } -> std::convertible_to<ObjectMeta&>;
  { ct.ToJSON() } -> std::same_as<util::Json>;
  { T::FromJSON(j) } -> std::same_as<util::Result<T>>;
};

// A typed list record: the item type, list metadata and items.
template <typename L>
concept ObjectList = requires(L l, const L cl, const util::Json& j) {
  typename L::Item;
  requires Object<typename L::Item>;
  { l.items } -> std::convertible_to<std::vector<typename L::Item>&>;
  { l.metadata } -> std::convertible_to<ListMeta&>;
  { cl.ToJSON() } -> std::same_as<util::Json>;
  { L::FromJSON(j) } -> std::same_as<util::Result<L>>;
};

}  // namespace drel::api

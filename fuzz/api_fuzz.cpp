// JSON decoding of every kind of the resource model and its write-back. The
// object's "kind" picks the record (an unknown kind picks one by size); a
// round trip must be stable: decode, encode, decode, encode gives the same
// bytes.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api.h"
#include "fuzz/fuzz.h"
#include "util/json.h"

namespace {

using drel::util::Json;

// Input that T rejects is an ordinary outcome and ends the run quietly. Once a record has decoded,
// each later failure breaks an invariant and aborts.
template <typename T>
void RoundTrip(const Json& j) {
  auto first = T::FromJSON(j);
  if (!first) return;
  (void)drel::util::MarshalJSON(drel::api::Printable(*first));
  std::string once = drel::util::MarshalJSON(first->ToJSON());
  auto reread = drel::util::ParseJSON(once);
  if (!reread) drel::fuzz::Fail("an encoded record is not JSON");
  auto second = T::FromJSON(*reread);
  if (!second) drel::fuzz::Fail("an encoded record does not decode");
  // The comparison is with the first encoding, not with the input, whose spacing and key order
  // need not survive decoding.
  if (drel::util::MarshalJSON(second->ToJSON()) != once) {
    drel::fuzz::Fail("decode, encode, decode, encode changed the bytes");
  }
}

template <typename T>
void Both(std::vector<std::pair<std::string, std::function<void(const Json&)>>>& out) {
  out.emplace_back(std::string(T::kType.kind), &RoundTrip<T>);
  out.emplace_back(T::kType.ListKind(), &RoundTrip<drel::api::List<T>>);
}

// Built once, two entries per type: the record at an even index, its list at the following odd
// one. The order matters to inputs without a known kind, which are picked by index, so inserting a
// type changes what a saved input of that sort exercises.
const auto& Kinds() {
  using namespace drel::api;
  static const auto kinds = [] {
    std::vector<std::pair<std::string, std::function<void(const Json&)>>> k;
    Both<Addon>(k);
    Both<AddonRelease>(k);
    Both<AddonRepository>(k);
    Both<AddonRepositoryInstall>(k);
    Both<AddonInstall>(k);
    Both<AddonConfig>(k);
    Both<AddonConfigDefinition>(k);
    Both<ClusterAddon>(k);
    Both<ServiceAccountExport>(k);
    Both<Cluster>(k);
    Both<Secret>(k);
    Both<ConfigMap>(k);
    Both<ServiceAccount>(k);
    Both<Namespace>(k);
    Both<PackageInstall>(k);
    Both<ClusterRole>(k);
    Both<ClusterRoleBinding>(k);
    return k;
  }();
  return kinds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = drel::util::ParseJSON(drel::fuzz::Text(data, size));
  if (!j) return 0;
  const auto& kinds = Kinds();
  // A view into the string inside j, which outlives it and is not changed. It stays empty for
  // input that is no object or has no string "kind".
  std::string_view kind;
  if (j->is_object()) {
    auto it = j->find("kind");
    if (it != j->end() && it->is_string()) kind = it->get_ref<const std::string&>();
  }
  for (const auto& [name, roundTrip] : kinds) {
    if (name == kind) {
      roundTrip(*j);
      return 0;
    }
  }
  // With 34 entries, an input of 37 bytes takes index 3, the list of AddonRelease. Arrays and
  // scalars also end up here, so the decoders see them too.
  kinds[size % kinds.size()].second(*j);
  return 0;
}

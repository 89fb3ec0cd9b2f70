// The emulator's patches: the input is a JSON list of the stored object and a
// patch, applied as a merge patch, a JSON patch and a strategic merge patch.
#include "fuzz/fuzz.h"
#include "patch.h"
#include "util/json.h"

using namespace drel::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = drel::util::ParseJSON(drel::fuzz::Text(data, size));
  if (!j || !j->is_array() || j->size() != 2) return 0;
  const Json& target = (*j)[0];
  const Json& patch = (*j)[1];
  (void)MergePatch(target, patch);
  (void)JSONPatch(target, patch);
  std::string kind;
  if (target.is_object() && target.contains("kind") && target["kind"].is_string()) {
    kind = target["kind"].get<std::string>();
  }
  (void)StrategicMergePatch(target, patch,
                            [&](const std::string& path) { return BuiltinMergeKey(kind, path); });
  return 0;
}

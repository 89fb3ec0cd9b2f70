// The emulator's selectors: the input as a label and a field selector query,
// and, when it is JSON, as a label selector object; each matched against a
// small object.
#include "fuzz/fuzz.h"
#include "selector.h"
#include "util/json.h"

using namespace drel::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Json object =
      Json::parse(R"({"metadata":{"name":"a","namespace":"b","labels":{"app":"web","tier":"1"}}})");
  std::string text(drel::fuzz::Text(data, size));
  if (auto ls = LabelSelector::Parse(text)) (void)ls->Matches(object["metadata"]["labels"]);
  if (auto fs = FieldSelector::Parse(text)) (void)fs->Matches(object);
  if (auto j = drel::util::ParseJSON(text)) {
    if (auto ls = LabelSelector::FromJson(*j)) (void)ls->Matches(object["metadata"]["labels"]);
  }
  return 0;
}

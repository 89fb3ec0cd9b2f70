// The emulator's selectors: the input as a label and a field selector query
// (over the field labels of a Secret, with its type, and of a custom kind
// with a selectable field), and, when it is JSON, as a label selector object;
// each matched against a small object.
#include "fuzz/fuzz.h"
#include "selector.h"
#include "util/json.h"

using namespace drel::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Json object =
      Json::parse(R"({"metadata":{"name":"a","namespace":"b","labels":{"app":"web","tier":"1"}},)"
                  R"("type":"Opaque","spec":{"color":"red"}})");
  static const ResourceType secret = [] {
    ResourceType t;
    t.version = "v1";
    t.kind = "Secret";
    t.plural = "secrets";
    t.builtin = true;
    return t;
  }();
  static const ResourceType widget = [] {
    ResourceType t;
    t.group = "example.com";
    t.version = "v1";
    t.kind = "Widget";
    t.plural = "widgets";
    t.selectableFields = {"spec.color"};
    return t;
  }();
  std::string text(drel::fuzz::Text(data, size));
  if (auto ls = LabelSelector::Parse(text)) (void)ls->Matches(object["metadata"]["labels"]);
  for (const ResourceType* t : {&secret, &widget}) {
    if (auto fs = FieldSelector::Parse(text, *t)) (void)fs->Matches(object);
  }
  if (auto j = drel::util::ParseJSON(text)) {
    if (auto ls = LabelSelector::FromJson(*j)) (void)ls->Matches(object["metadata"]["labels"]);
  }
  return 0;
}

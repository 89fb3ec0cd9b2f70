// The structural schema validator and defaulting: the input is a JSON list of
// a schema (an openAPIV3Schema) and a value checked against it and defaulted
// from it; the schema's commented default-values template is written too.
#include "fuzz/fuzz.h"
#include "schema/defaulting.h"
#include "schema/structural.h"
#include "schema/validation.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = drel::util::ParseJSON(drel::fuzz::Text(data, size));
  if (!j || !j->is_array() || j->size() != 2) return 0;
  auto validator = drel::schema::SchemaValidator::New((*j)[0]);
  if (!validator) return 0;
  auto errors = validator->Validate((*j)[1]);
  for (const auto& e : errors) (void)e.Error();
  (void)drel::schema::AggregateText(errors);
  if (auto node = drel::schema::NewStructural((*j)[0])) {
    drel::util::Json value = (*j)[1];
    drel::schema::SchemaDefault(value, &*node);
  }
  (void)drel::schema::DefaultValuesFromSchema((*j)[0]);
  return 0;
}

// YAML to JSON, lax and strict, one document and a stream (values files,
// repository files, the host configuration, server data shown as YAML), and the
// YAML writer over whatever was read: what it writes reads back the same.
#include "fuzz/fuzz.h"
#include "util/json.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = drel::fuzz::Text(data, size);
  for (bool strict : {false, true}) {
    (void)drel::util::YAMLDocumentsToJSON(text, strict);
    auto j = drel::util::YAMLToJSON(text, strict);
    if (!j) continue;
    (void)drel::util::MarshalJSON(*j);
    std::string yaml = drel::util::MarshalYAML(*j);
    auto back = drel::util::YAMLToJSON(yaml, true);
    if (!back) drel::fuzz::Fail("written YAML does not read back");
    if (*back != *j) drel::fuzz::Fail("written YAML reads back as another value");
  }
  return 0;
}

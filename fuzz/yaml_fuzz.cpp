// YAML to JSON, lax and strict, one document and a stream (values files,
// repository files, the host configuration, server data shown as YAML), and the
// YAML writer over whatever was read: what it writes reads back the same.
#include "fuzz/fuzz.h"
#include "util/json.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

// Block YAML repeats the indentation of every line, so nesting (and aliases)
// can make a small input write hundreds of times its size. Reading such a
// text back runs at the YAML library's speed (a few MB/s, far less under the
// sanitizers) and would time the run out without telling more about the
// writer; past this size the written text is not read back.
constexpr size_t kMaxReadBack = 64 << 10;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = drel::fuzz::Text(data, size);
  for (bool strict : {false, true}) {
    (void)drel::util::YAMLDocumentsToJSON(text, strict);
    auto j = drel::util::YAMLToJSON(text, strict);
    if (!j) continue;
    (void)drel::util::MarshalJSON(*j);
    std::string yaml = drel::util::MarshalYAML(*j);
    if (yaml.size() > kMaxReadBack) continue;
    auto back = drel::util::YAMLToJSON(yaml, true);
    if (!back) drel::fuzz::Fail("written YAML does not read back");
    if (*back != *j) drel::fuzz::Fail("written YAML reads back as another value");
  }
  return 0;
}

// Time against the number of keys in one object: a server object read as JSON
// and as a record and printed as YAML, a YAML file with as many keys, a values
// map, an object of as many declared (and required) properties and a list of
// as many unique items checked against their schemas, the default values of a
// schema of as many properties, and a map shown in a table cell. Beside them,
// the YAML reader on a 1 MB values file and on a list of 10,000 items. Each stays
// near-linear (the complexity line reads N or NlgN).
//
//   ninja -C build decode_scaling_bench && build/bin/decode_scaling_bench

#include <benchmark/benchmark.h>

#include <string>

#include "api/core.h"
#include "output/output.h"
#include "schema/defaulting.h"
#include "schema/validation.h"
#include "util/json.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

namespace {

using namespace drel;

std::string ConfigMapWithKeys(int n) {
  std::string text = R"({"kind":"ConfigMap","apiVersion":"v1","metadata":{"name":"big"},"data":{)";
  for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  text += "}";
  for (int i = 0; i < n; ++i) text += ",\"u" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

void ServerObject(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = ConfigMapWithKeys(n);
  for (auto _ : state) {
    auto j = util::ParseJSON(text);
    auto cm = api::ConfigMap::FromJSON(*j);
    std::string yaml = util::MarshalYAML(api::Printable(*cm), {.sortKeys = true});
    std::string json = util::MarshalJSON(cm->ToJSON());
    benchmark::DoNotOptimize(yaml);
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(n);
}
BENCHMARK(ServerObject)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void YAMLFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  for (int i = 0; i < n; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  for (auto _ : state) {
    auto j = util::YAMLToJSON(text, /*strict=*/true);
    benchmark::DoNotOptimize(j);
  }
  state.SetComplexityN(n);
}
BENCHMARK(YAMLFile)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

// A values file of about 1 MB as users write them: nested maps, flow and
// block collections, quoted and plain scalars, a literal block.
std::string ValuesFile(size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    text += "component" + n + ":\n  image:\n    repository: registry.example.com/team/c" + n +
            "\n    tag: \"v1.2." + n + "\"\n  replicas: 3\n  enabled: yes\n" +
            "  resources: {limits: {cpu: 500m, memory: 256Mi}}\n  args: [--v=2, '--metrics']\n" +
            "  ports:\n  - 80\n  - 0x1bb\n  ratio: 0.25\n  note: |\n    first line\n" +
            "    second line\n";
  }
  return text;
}

void YAMLValuesFile1MB(benchmark::State& state) {
  std::string text = ValuesFile(1 << 20);
  for (auto _ : state) {
    auto j = util::YAMLToJSON(text, /*strict=*/true);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(YAMLValuesFile1MB)->Unit(benchmark::kMillisecond);

void YAMLList10000(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text += "- name: item-" + std::to_string(i) + "\n  port: " + std::to_string(8000 + i) +
            "\n  enabled: on\n";
  }
  for (auto _ : state) {
    auto j = util::YAMLToJSON(text, /*strict=*/true);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(YAMLList10000)->Unit(benchmark::kMillisecond);

util::Json MapWithKeys(int n) {
  util::Json map = util::Json::object();
  for (int i = 0; i < n; ++i) map["k" + std::to_string(i)] = "v";
  return map;
}

// Validates value against schema for every iteration of state.
void ValidateRepeatedly(benchmark::State& state, const util::Json& schema,
                        const util::Json& value) {
  auto validator = schema::SchemaValidator::New(schema);
  for (auto _ : state) {
    auto errors = validator->Validate(value);
    benchmark::DoNotOptimize(errors);
  }
  state.SetComplexityN(state.range(0));
}

void SchemaMap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto schema = util::Json::parse(R"({"type":"object","properties":{"labels":{"type":"object",)"
                                  R"("additionalProperties":{"type":"string","maxLength":1}}}})");
  util::Json value = {{"labels", MapWithKeys(n)}};
  ValidateRepeatedly(state, schema, value);
}
BENCHMARK(SchemaMap)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void SchemaProperties(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  util::Json properties = util::Json::object();
  util::Json required = util::Json::array();
  for (int i = 0; i < n; ++i) {
    properties["k" + std::to_string(i)] = {{"type", "string"}};
    required.push_back("k" + std::to_string(i));
  }
  util::Json schema = {{"type", "object"}, {"properties", properties}, {"required", required}};
  util::Json value = MapWithKeys(n);
  ValidateRepeatedly(state, schema, value);
}
BENCHMARK(SchemaProperties)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void SchemaUniqueList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto schema = util::Json::parse(
      R"({"type":"object","properties":{"l":{"type":"array","uniqueItems":true}}})");
  util::Json list = util::Json::array();
  for (int i = 0; i < n; ++i) list.push_back({{"name", "k" + std::to_string(i)}, {"port", i}});
  util::Json value = {{"l", list}};
  ValidateRepeatedly(state, schema, value);
}
BENCHMARK(SchemaUniqueList)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

void DefaultValues(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  util::Json properties = util::Json::object();
  util::Json required = util::Json::array();
  for (int i = 0; i < n; ++i) {
    properties["k" + std::to_string(i)] = {{"type", "string"}, {"default", "v"}};
    properties["o" + std::to_string(i)] = {{"type", "object"}};
    required.push_back("o" + std::to_string(i));
  }
  util::Json schema = {{"type", "object"}, {"properties", properties}, {"required", required}};
  for (auto _ : state) {
    auto text = schema::DefaultValuesFromSchema(schema);
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(n);
}
BENCHMARK(DefaultValues)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity();

void TableCell(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  util::Json map = MapWithKeys(n);
  for (auto _ : state) {
    std::string text = output::DefaultText(map);
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(n);
}
BENCHMARK(TableCell)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();

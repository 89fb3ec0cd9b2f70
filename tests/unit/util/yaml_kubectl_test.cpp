// The YAML reader beside kubectl on the same files (yaml_corpus/): every file
// kubectl refuses is refused, and every file both read gives the same data.
// kubectl reads the whole directory in one run; a document without "kind"
// makes it print the JSON it read ("Object 'Kind' is missing in '<json>'"),
// and a top-level value that is not an object the type of that value.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "util/json.h"
#include "util/yaml.h"

namespace drel::util {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKubectl = "/usr/bin/kubectl";

// What kubectl made of one file: refused, or its documents in order (an
// object as JSON, any other value as the name of its JSON type).
struct KubectlRead {
  bool refused = false;
  std::vector<nlohmann::json> objects;
  std::vector<std::string> types;  // "object" for the entries of objects
};

// Deliberate differences, with the reason; the reader's own outcome is
// asserted for these files instead.
struct Difference {
  bool refused;  // what the reader does
  const char* why;
};
const std::map<std::string, Difference> kDifferences = {
    {"layout_invalid_utf8.yaml",
     {true,
      "kubectl replaces bytes that are not UTF-8 with U+FFFD, changing what was written; the "
      "reader refuses them"}},
    {"block_top_level_zero_indented_indicator.yaml",
     {false,
      "kubectl's reader ends a top-level block scalar before content in column 0 and reads the "
      "scalar as empty, so such content is lost, or refused where it starts with an indicator; "
      "the reader keeps it, as the YAML language defines it"}},
    {"json_lone_surrogate.json",
     {true,
      "kubectl's JSON decoder replaces a lone escaped surrogate with U+FFFD; the reader refuses "
      "it, as YAML does"}},
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string TypeName(const nlohmann::json& j) {
  if (j.is_object()) return "object";
  if (j.is_array()) return "array";
  if (j.is_string()) return "string";
  if (j.is_boolean()) return "bool";
  if (j.is_number()) return "number";
  return "null";
}

// Runs kubectl once over the directory; its messages by file name.
std::map<std::string, KubectlRead> RunKubectl(const fs::path& dir) {
  std::string cmd = std::string("KUBECONFIG=/dev/null ") + kKubectl +
                    " annotate --local -o json -f '" + dir.string() + "' a=b 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);

  // Cut the output into messages at the starts of lines that open one.
  const std::string kDecode = "unable to decode \"", kParse = "error parsing ";
  std::vector<std::string> messages;
  size_t start = 0;
  for (size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || (out[i] == '\n' && (out.compare(i + 1, kDecode.size(), kDecode) == 0 ||
                                               out.compare(i + 1, kParse.size(), kParse) == 0 ||
                                               out.compare(i + 1, 7, "error: ") == 0))) {
      messages.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  }
  std::map<std::string, KubectlRead> reads;
  for (std::string m : messages) {
    if (m.starts_with("error: ")) m = m.substr(7);
    if (m.starts_with(kParse)) {
      std::string path = m.substr(kParse.size(), m.find(": ") - kParse.size());
      reads[fs::path(path).filename()].refused = true;
    } else if (m.starts_with(kDecode)) {
      size_t q = m.find('"', kDecode.size());
      KubectlRead& r = reads[fs::path(m.substr(kDecode.size(), q - kDecode.size())).filename()];
      const std::string kMissing = "Object 'Kind' is missing in '";
      if (size_t at = m.find(kMissing); at != std::string::npos) {
        std::string json = m.substr(at + kMissing.size());
        json = json.substr(0, json.rfind('\''));
        // Text kubectl echoes from a JSON file may not parse here (a lone
        // surrogate); such a file is a recorded difference.
        r.objects.push_back(nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false));
        r.types.push_back("object");
      } else if (size_t t = m.find("cannot unmarshal "); t != std::string::npos) {
        std::string type = m.substr(t + 17);
        r.types.push_back(type.substr(0, type.find(' ')));
      } else {
        r.refused = true;
      }
    }
  }
  return reads;
}

class YAMLBesideKubectl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kKubectl, X_OK) != 0) GTEST_SKIP() << "kubectl is not installed";
    dir_ = fs::path(test_paths::SourceDir()) / "tests/unit/util/yaml_corpus";
    for (const auto& e : fs::directory_iterator(dir_)) files_.push_back(e.path().filename());
    std::sort(files_.begin(), files_.end());
    reads_ = RunKubectl(dir_);
    ASSERT_FALSE(reads_.empty()) << "kubectl printed nothing";
  }

  fs::path dir_;
  std::vector<std::string> files_;
  std::map<std::string, KubectlRead> reads_;
};

// Compares one reading with kubectl's; empty when they agree.
std::string Compare(const KubectlRead& want, const Result<std::vector<Json>>& got) {
  if (want.refused) {
    return got ? "kubectl refuses it, the reader reads it" : "";
  }
  if (!got) return "kubectl reads it, the reader refuses it: " + got.error().Text();
  std::vector<nlohmann::json> docs;
  for (const Json& d : *got) {
    if (!d.is_null()) docs.push_back(nlohmann::json::parse(MarshalJSON(d)));
  }
  if (docs.size() != want.types.size()) {
    return "kubectl reads " + std::to_string(want.types.size()) + " documents, the reader " +
           std::to_string(docs.size());
  }
  size_t object = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    if (TypeName(docs[i]) != want.types[i]) {
      return "document " + std::to_string(i) + " is " + want.types[i] + " for kubectl, " +
             TypeName(docs[i]) + " for the reader";
    }
    if (docs[i].is_object() && docs[i] != want.objects[object++]) {
      return "document " + std::to_string(i) + ": kubectl reads " +
             want.objects[object - 1].dump() + ", the reader " + docs[i].dump();
    }
  }
  return "";
}

TEST_F(YAMLBesideKubectl, StreamReaderReadsWhatKubectlReads) {
  for (const std::string& f : files_) {
    std::string text = ReadText(dir_ / f);
    Result<std::vector<Json>> got = std::vector<Json>{};
    if (f.ends_with(".json")) {
      auto one = FileToJSON(text);
      if (one) {
        got->push_back(std::move(*one));
      } else {
        got = Fail(one.error());
      }
    } else {
      got = YAMLDocumentsToJSON(text);
    }
    if (auto d = kDifferences.find(f); d != kDifferences.end()) {
      EXPECT_EQ(!got, d->second.refused) << f << " (" << d->second.why << ")";
      continue;
    }
    std::string diff = Compare(reads_[f], got);
    EXPECT_EQ(diff, "") << f;
  }
}

TEST_F(YAMLBesideKubectl, FirstDocumentReaderReadsWhatKubectlReads) {
  for (const std::string& f : files_) {
    std::string text = ReadText(dir_ / f);
    auto got = f.ends_with(".json") ? FileToJSON(text) : YAMLToJSON(text);
    const KubectlRead& want = reads_[f];
    if (auto d = kDifferences.find(f); d != kDifferences.end()) {
      EXPECT_EQ(!got, d->second.refused) << f << " (" << d->second.why << ")";
      continue;
    }
    if (want.refused) {
      EXPECT_FALSE(got) << f << ": kubectl refuses it, the reader reads " << MarshalJSON(*got);
      continue;
    }
    ASSERT_TRUE(got) << f << ": " << got.error().Text();
    if (want.types.empty()) {
      EXPECT_TRUE(got->is_null()) << f << ": " << got->dump();
      continue;
    }
    // The first document kubectl read; a leading empty document reads as null.
    nlohmann::json mine = nlohmann::json::parse(MarshalJSON(*got));
    EXPECT_EQ(TypeName(mine), want.types[0]) << f;
    if (want.types[0] == "object") {
      EXPECT_EQ(mine, want.objects[0]) << f;
    }
  }
}

TEST_F(YAMLBesideKubectl, StrictReaderRefusesRepeatedKeysKubectlLetsTheLastWin) {
  // Values files are read strictly: a repeated key is a typo, not an update.
  EXPECT_FALSE(reads_["keys_duplicate.yaml"].refused);
  auto strict = YAMLToJSON(ReadText(dir_ / "keys_duplicate.yaml"), /*strict=*/true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().Text(),
            "error converting YAML to JSON: yaml: unmarshal errors:\n  line 3: key \"a\" already "
            "set in map");
}

}  // namespace
}  // namespace drel::util

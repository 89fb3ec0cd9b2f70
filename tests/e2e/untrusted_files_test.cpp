// Hostile files and cluster data through the built binary: repository files,
// values files, kubeconfigs, the host configuration and a workload kubeconfig
// in a cluster Secret each end with a clear error and exit status 1, in a few
// seconds, in bounded memory, without a signal; nothing is created.

#include <chrono>

#include "e2e/commands_fixture.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.0.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.0.0}
spec: {addonRef: {name: metrics}, version: 1.0.0}
)";

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A few hundred bytes that expand to billions of nodes without a limit.
std::string Laughs() {
  std::string doc = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  std::string prev = "a";
  for (char c = 'b'; c <= 'i'; ++c) {
    doc += std::string(1, c) + ": &" + c + " [" + Repeat("*" + prev + ", ", 8) + "*" + prev + "]\n";
    prev = std::string(1, c);
  }
  return doc;
}

struct Hostile {
  // error: what the YAML reader says; credentialError: the same for a
  // kubeconfig, whose errors name the place but never quote the document.
  std::string name, content, error, credentialError;
};

// Each hostile document and the error the YAML reader gives for it.
std::vector<Hostile> HostileYAML() {
  return {
      {"stray comma", ",\n", "yaml: line 1: did not find expected node content",
       "invalid YAML at line 1: did not find expected node content"},
      {"billion laughs", Laughs(), "yaml: document contains excessive aliasing",
       "invalid YAML: document contains excessive aliasing"},
      {"self-containing alias", "a: &a [*a]\n", "yaml: line 1: anchor 'a' value contains itself",
       "invalid YAML at line 1: anchor value contains itself\n"},
      {"deep nesting", Repeat("[", 5000) + Repeat("]", 5000) + "\n",
       "exceeded max depth of 500 levels of nesting",
       "exceeded max depth of 500 levels of nesting"},
  };
}

class UntrustedFilesTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartSeeded(kSeed); }

  std::string Workload(const std::string& ns) {
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + ", labels: {cluster.x-k8s.io/cluster-name: c1}}\n");
    return ns;
  }

  // Runs the binary with at most 200 MB of data memory, checking that it ends
  // by itself within a few seconds and not by a signal.
  RunResult Bounded(std::vector<std::string> args, const std::string& what) {
    std::vector<std::string> all = {"--data=200000000", TarnAddon()};
    if (kSanitized) all = {"--", TarnAddon()};
    all.insert(all.end(), args.begin(), args.end());
    auto start = std::chrono::steady_clock::now();
    auto r = e2e::Run("/usr/bin/prlimit", {.args = std::move(all),
                                           .env = {{"TARN_CONFIG", std::nullopt}},
                                           .home = home_->Path(),
                                           .cwd = home_->Path(),
                                           .timeout = std::chrono::seconds(30)});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_LT(took, std::chrono::seconds(kSanitized ? 25 : 10)) << what;
    EXPECT_EQ(r.exitCode, 1) << what << ": " << r.err.substr(0, 300);
    return r;
  }
};

TEST_F(UntrustedFilesTest, RepositoryFiles) {
  for (const auto& h : HostileYAML()) {
    std::string file = home_->Write("repo.yaml", h.content);
    auto r = Bounded({"repository", "register", "-f", file, "-y"}, h.name);
    EXPECT_THAT(r.err, StartsWith("Error: input file " + file + " is not yaml formatted: "))
        << h.name;
    EXPECT_THAT(r.err, HasSubstr(h.error)) << h.name;
  }
  // A 40,000-digit number is a string, not a crash.
  std::string file = home_->Write("repo.yaml", "x: " + Repeat("1", 40000) + "\n");
  auto r = Bounded({"repository", "register", "-f", file, "-y"}, "long number");
  EXPECT_EQ(r.err, "Error: the add-on repository Name cannot be empty\n");
}

TEST_F(UntrustedFilesTest, ValuesFilesCreateNothing) {
  std::string ns = Workload("values");
  std::vector<Hostile> cases = HostileYAML();
  cases.push_back({"infinity", "replicas: .inf\n", "json: unsupported value: +Inf"});
  cases.push_back({"not a number", "ratio: [.nan]\n", "json: unsupported value: NaN"});
  for (const auto& h : cases) {
    std::string file = home_->Write("values.yaml", h.content);
    auto r = Bounded({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns,
                      "--addon-release-name", "metrics.1.0.0", "-f", file, "-y"},
                     h.name);
    EXPECT_THAT(r.err, HasSubstr("could not convert to json from yaml from file " + file + ": "))
        << h.name;
    EXPECT_THAT(r.err, HasSubstr(h.error)) << h.name;
  }
  EXPECT_FALSE(emu_->Get(kAddons, "AddonConfig", ns, "c1-metrics"));
  EXPECT_FALSE(emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1"));
}

TEST_F(UntrustedFilesTest, KubeconfigsAndTheHostConfiguration) {
  for (const auto& h : HostileYAML()) {
    std::string kubeconfig = home_->Write("kubeconfig", h.content);
    home_->Write(".config/tarn/config.yaml", HostConfig(kubeconfig, "emulator"));
    auto r = Bounded({"repository", "list"}, "kubeconfig: " + h.name);
    EXPECT_THAT(r.err, HasSubstr(h.credentialError)) << h.name;

    home_->Write(".config/tarn/config.yaml", h.content);
    r = Bounded({"repository", "list"}, "host configuration: " + h.name);
    EXPECT_THAT(r.err, HasSubstr(h.error)) << h.name;
  }
}

TEST_F(UntrustedFilesTest, WorkloadKubeconfigInAClusterSecret) {
  auto cases = HostileYAML();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Hostile& h = cases[i];
    std::string ns = Workload("secret-" + std::to_string(i));
    ASSERT_TRUE(emu_->Create(Json{{"apiVersion", "v1"},
                                  {"kind", "Secret"},
                                  {"metadata", {{"name", "c1-kubeconfig"}, {"namespace", ns}}},
                                  {"stringData", {{"value", h.content}}}}));
    auto r = Bounded({"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics",
                      "--version", "1.0.0", "-n", ns, "-y"},
                     h.name);
    EXPECT_THAT(r.err, HasSubstr(h.credentialError)) << h.name;
    EXPECT_FALSE(emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1"));
  }
}

}  // namespace
}  // namespace drel::e2e

/*
 * Runs the reader of the host tool's client configuration against real files in a temporary
 * directory and checks what comes back. Most tests write YAML text to the default path under a
 * fake home, call the free functions with the fixture's environment, and compare the parsed fields
 * or the error text. Variables and home are looked up at call time, so a test can change them
 * between two calls. The last test builds a configuration in memory and needs no file or
 * environment.
 */
#include "config/client_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config_test_util.h"
#include "unit/kube/unprivileged.h"

namespace drel::config {
namespace {

using testing::FakeEnv;
using testing::Put;
using testing::TempDir;

// The member order matters. fake_ takes its home from tmp_, and env_ keeps a pointer to fake_, so
// each has to be built after the one it depends on and destroyed before it.
class HostConfigTest : public ::testing::Test {
 protected:
  // Writes to the default place, so the text is read only while TARN_CONFIG is unset. A failed
  // assertion inside Put leaves Put alone; the calling test goes on.
  void Write(std::string_view content) { Put(tmp_.Join(".config/tarn/config.yaml"), content); }

  TempDir tmp_;
  FakeEnv fake_{{}, tmp_.Path()};
  Env env_ = fake_.Make();
};

// The two contexts named mgmt differ in path, so a lookup by that name shows which of them was
// taken. The type velmora has its own current context, which lets tests see how the two types are
// ranked.
constexpr std::string_view kTwoTypes = R"(
contexts:
  - name: mgmt
    contextType: kubernetes
    clusterOpts: {path: /kube/first, context: admin@mgmt}
  - name: mgmt
    contextType: kubernetes
    clusterOpts: {path: /kube/second, context: other}
  - name: cloud
    contextType: velmora
    globalOpts: {endpoint: https://cloud.example}
currentContext:
  kubernetes: mgmt
  velmora: cloud
)";

// TARN_CONFIG replaces the whole file path, while the local directory depends on home alone.
TEST_F(HostConfigTest, PathsFollowHomeAndTarnConfig) {
  EXPECT_EQ(LocalDir(env_).value(), tmp_.Join(".config/tarn"));
  EXPECT_EQ(ClientConfigPath(env_).value(), tmp_.Join(".config/tarn/config.yaml"));
  // Set but empty is not the same as unset: the path becomes empty instead of falling back to the
  // default under home.
  fake_.vars["TARN_CONFIG"] = "";
  EXPECT_EQ(ClientConfigPath(env_).value(), "");
  fake_.vars["TARN_CONFIG"] = "/elsewhere/c.yaml";
  EXPECT_EQ(ClientConfigPath(env_).value(), "/elsewhere/c.yaml");

  // TARN_CONFIG has to go as well, or the path would come from it and the missing home would not
  // show up in the second check.
  fake_.vars.clear();
  fake_.home.reset();
  EXPECT_EQ(LocalDir(env_).error().Text(), "could not locate local tarn dir: $HOME is not defined");
  EXPECT_EQ(GetActiveContext(env_).error().Text(),
            "failed getting client config path: could not locate local tarn dir: $HOME is not "
            "defined");
}

// Absent, empty and null documents, and current names that lead nowhere, all end in the same
// message. None of them is reported as a read or parse error.
TEST_F(HostConfigTest, NoUsableContextMeansNoCurrentContext) {
  struct Case {
    std::string name;
    // nullopt leaves the file out altogether, while an empty string creates a file of zero bytes.
    std::optional<std::string> file;
    // nullopt leaves TARN_CONFIG unset, while an empty string sets it to nothing, which hides the
    // file that was written.
    std::optional<std::string> tarnConfig;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
      {"only comments", "# nothing yet\n\n   # really\n", std::nullopt},
      {"explicit null document", "---\n~\n", std::nullopt},
      {"TARN_CONFIG empty hides the default file", std::string(kTwoTypes), ""},
      {"current name matches no context",
       "contexts: [{name: a, clusterOpts: {path: p}}]\ncurrentContext: {kubernetes: b}\n",
       std::nullopt},
      {"current name empty", "contexts: [{name: ''}]\ncurrentContext: {kubernetes: ''}\n",
       std::nullopt},
      {"unsupported type only", "contexts: [{name: a}]\ncurrentContext: {mission-control: a}\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one directory and one environment. Without this reset, the empty TARN_CONFIG
    // of one case would hide the files of those after it, and a file could carry over to the next
    // case.
    fake_.vars.clear();
    std::filesystem::remove_all(tmp_.Join(".config"));
    if (c.file) Write(*c.file);
    if (c.tarnConfig) fake_.vars["TARN_CONFIG"] = *c.tarnConfig;
    auto got = GetActiveContext(env_);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), "no current context set") << c.name;
    // The cluster lookup passes the context error on as it is, with no prefix of its own.
    EXPECT_EQ(GetActiveCluster(env_).error().Text(), "no current context set") << c.name;
  }
}

// A file that is there but cannot be read says why, rather than "no current
// context set".
TEST_F(HostConfigTest, UnreadableFileGivesTheSystemsReason) {
  // A directory can be opened for reading but not read, so the message names the read step, not
  // the open step.
  fake_.vars["TARN_CONFIG"] = tmp_.Path();
  auto got = GetActiveCluster(env_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "failed to read client config file: read " + tmp_.Path() + ": is a directory");
}

// Permission bits do not stop root: as root the case runs as an unprivileged user.
TEST_F(HostConfigTest, FileWithoutReadPermissionGivesTheSystemsReason) {
  Write(kTwoTypes);
  const std::string path = tmp_.Join(".config/tarn/config.yaml");
  // mkdtemp makes its directory with mode 0700. Unless every level can be searched by the other
  // user, the failure would come from a directory and not from the mode of the file itself.
  for (const std::string& dir : {tmp_.Path(), tmp_.Join(".config"), tmp_.Join(".config/tarn")}) {
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  kube::testing::AsUnprivilegedUser([&] {
    auto got = GetActiveCluster(env_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(),
              "failed to read client config file: open " + path + ": permission denied");
  });
}

// Both types have a valid current context here, so the result shows the ranking and not a
// fallback.
TEST_F(HostConfigTest, KubernetesContextWinsAndFirstOfSameNameIsUsed) {
  Write(kTwoTypes);
  auto all = GetAllActiveContextsMap(env_);
  ASSERT_TRUE(all) << all.error().Text();
  // The map has one entry per context type, not per context: three contexts are listed, but only
  // two types have a current one.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at("velmora").globalOpts->endpoint, "https://cloud.example");

  auto active = GetActiveCluster(env_);
  ASSERT_TRUE(active) << active.error().Text();
  EXPECT_EQ(active->contextName, "mgmt");
  // Both mgmt entries match by name; the path shows that the earlier one in the file is used.
  EXPECT_EQ(active->kubeconfig, "/kube/first");
  EXPECT_EQ(active->kubeContext, "admin@mgmt");
}

// The kubernetes entry names a context that does not exist. That type is passed over without an
// error, and the velmora entry is used.
TEST_F(HostConfigTest, SkippedTypeFallsBackToTheOther) {
  Write(R"(
contexts: [{name: cloud, contextType: velmora, clusterOpts: {path: /k, context: c}}]
currentContext: {kubernetes: gone, velmora: cloud}
)");
  EXPECT_EQ(GetActiveContext(env_).value().name, "cloud");
}

// A context without clusterOpts is still a valid active context. Only the cluster lookup needs the
// options, and its error names the context so the user can find it.
TEST_F(HostConfigTest, ContextWithoutClusterOptionsIsNamed) {
  Write("contexts: [{name: saas, contextType: kubernetes}]\ncurrentContext: {kubernetes: saas}\n");
  EXPECT_EQ(GetActiveContext(env_).value().name, "saas");
  EXPECT_EQ(GetActiveCluster(env_).error().Text(),
            "active context \"saas\" has no cluster options (clusterOpts)");
}

// The prefix tells the stage that failed. "construct struct" means the text could not be turned
// into a node tree, as with broken syntax, a bad merge or an alias or depth limit; "convert node"
// means the tree is sound but does not fit the types. Type errors are gathered, so the case with
// three wrong keys reports three lines.
TEST_F(HostConfigTest, BadFilesGiveTheirMessages) {
  struct Case {
    // The alias case grows tenfold per level: a holds 10 scalars, b stands for 100, c for 1000 and
    // contexts for 10000, all from four short lines. The nesting case opens 600 sequences against
    // a limit of 500.
    std::string file, want;
  } cases[] = {
      {"contexts: [unclosed\n",
       "failed to construct struct from config data: yaml: line 2: did not find expected ',' or "
       "']'"},
      {"contexts:\n  - name: [a, b]\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!seq into string"},
      {"contexts: 5\ncurrentContext: [x]\ncerts: {a: b}\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!int `5` into []Context\n"
       "  line 2: cannot unmarshal !!seq into map[string]string\n"
       "  line 3: cannot unmarshal !!map into []Cert"},
      {"currentContext: {kubernetes: a}\ncurrentContext: {kubernetes: b}\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 2: mapping key \"currentContext\" already defined at line 1"},
      {"- just\n- a list\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into ClientConfig"},
      {"contexts: [{name: a, globalOpts: {auth: {expiration: soon}}}]\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `soon` into time.Time"},
      {"contexts: [{name: a, globalOpts: {auth: {expiration: '2026-01-02 03:04:05 '}}}]\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `2026-01-02 03:04:05 ` into time.Time"},
      {"contexts:\n  - <<: [a]\n",
       "failed to construct struct from config data: yaml: line 2: map merge requires map or "
       "sequence of maps as the value"},
      // Hostile files end in an error instead of a crash, a hang or memory exhaustion.
      {",\n",
       "failed to construct struct from config data: yaml: line 1: did not find expected node "
       "content"},
      {"contexts: &c [*c]\n",
       "failed to construct struct from config data: yaml: line 1: anchor 'c' value contains "
       "itself"},
      {"a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
       "contexts: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n",
       "failed to construct struct from config data: yaml: document contains excessive aliasing"},
      {"contexts: " + std::string(600, '[') + std::string(600, ']') + "\n",
       "failed to construct struct from config data: yaml: line 1: exceeded max depth of 500 "
       "levels of nesting"},
  };
  for (const auto& c : cases) {
    Write(c.file);
    auto got = GetActiveContext(env_);
    ASSERT_FALSE(got) << c.file;
    // The whole text is compared, so the wording, the line numbers and the order of gathered
    // errors are all fixed by these cases.
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// Gives a value to each key the configuration knows, plus two it does not know, one at the top
// level and one inside a context. The unknown ones must not cause an error.
TEST_F(HostConfigTest, EveryKeyIsReadAndUnknownKeysAreIgnored) {
  Write(R"(
unknownTopLevel: {x: 1}
contexts:
  - name: tmc
    contextType: velmora
    futureField: ignored
    globalOpts:
      endpoint: https://g
      auth:
        issuer: https://issuer
        userName: ada
        permissions: [read, write]
        accessToken: at
        IDToken: idt
        refresh_token: rt
        expiration: 2026-01-02T03:04:05Z
        type: api-token
    additionalMetadata: {org: 42, tags: [a]}
currentContext: {velmora: tmc}
clientOptions:
  features:
    addon: {preview: "true", count: 3}
  env: {HTTP_PROXY: http://p}
cli:
  ceipOptIn: "false"
  cliId: abc
  telemetry: {source: host}
  discoverySources:
    - oci: {name: default, image: reg/img:v1}
    - rest: {name: r, endpoint: https://r, basePath: /p}
    - k8s: {name: k, path: /kc, context: ctx, kubeConfigBytes: bytes, version: v1}
    - local: {name: l, path: /l}
certs:
  - {host: h, caCertData: ca, insecure: true, skipCertVerify: no}
)");
  auto cfg = ReadClientConfig(env_);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  // The size is asserted before the first element is used, because indexing an empty vector is
  // undefined.
  ASSERT_EQ(cfg->contexts.size(), 1u);
  const Context& c = cfg->contexts[0];
  EXPECT_EQ(c.contextType, "velmora");
  // A block that is absent from the file leaves its optional empty, which callers can tell apart
  // from a block with empty fields.
  EXPECT_FALSE(c.clusterOpts.has_value());
  ASSERT_TRUE(c.globalOpts.has_value());
  const GlobalServerAuth& a = c.globalOpts->auth;
  EXPECT_EQ(a.issuer, "https://issuer");
  EXPECT_EQ(a.userName, "ada");
  EXPECT_THAT(a.permissions, ::testing::ElementsAre("read", "write"));
  EXPECT_EQ(a.accessToken, "at");
  EXPECT_EQ(a.IDToken, "idt");
  // The key in the file is refresh_token, with underscores, unlike its neighbours accessToken and
  // IDToken.
  EXPECT_EQ(a.refreshToken, "rt");
  // The expiration is checked as a timestamp but kept as the text from the file.
  EXPECT_EQ(a.expiration, "2026-01-02T03:04:05Z");
  EXPECT_EQ(a.type, "api-token");
  // Free-form metadata keeps its YAML types, so 42 stays a number here, while the feature value 3
  // further down becomes the string "3".
  EXPECT_EQ(util::MarshalJSON(c.additionalMetadata), R"({"org":42,"tags":["a"]})");
  EXPECT_EQ(cfg->currentContext.at("velmora"), "tmc");
  EXPECT_EQ(cfg->clientOptions->features.at("addon").at("count"), "3");
  EXPECT_EQ(cfg->clientOptions->env.at("HTTP_PROXY"), "http://p");
  EXPECT_EQ(cfg->cli->ceipOptIn, "false");
  EXPECT_EQ(cfg->cli->cliId, "abc");
  EXPECT_EQ(cfg->cli->telemetry->source, "host");
  ASSERT_EQ(cfg->cli->discoverySources.size(), 4u);
  EXPECT_EQ(cfg->cli->discoverySources[0].oci->image, "reg/img:v1");
  EXPECT_EQ(cfg->cli->discoverySources[1].rest->basePath, "/p");
  EXPECT_EQ(cfg->cli->discoverySources[2].k8s->kubeConfigBytes, "bytes");
  // Each discovery source sets just the member for the key it was written under; the others stay
  // empty.
  EXPECT_FALSE(cfg->cli->discoverySources[2].oci.has_value());
  EXPECT_EQ(cfg->cli->discoverySources[3].local->path, "/l");
  ASSERT_EQ(cfg->certs.size(), 1u);
  // Booleans land in string fields as they were written: true gives "true", and no stays "no"
  // instead of turning into false.
  EXPECT_EQ(cfg->certs[0].insecure, "true");
  EXPECT_EQ(cfg->certs[0].skipCertVerify, "no");
}

// Covers both merge forms: a single alias, and a list of aliases that comes after the direct keys.
TEST_F(HostConfigTest, MergeKeysApplyWithKeysGivenDirectlyWinning) {
  Write(R"(
defaults: &d
  contextType: kubernetes
  clusterOpts: {path: /kube/config, context: admin@mgmt}
  additionalMetadata: {team: a}
more: &m
  name: from-merge
  additionalMetadata: {team: b, extra: 1}
contexts:
  - <<: *d
    name: mgmt
  - name: other
    clusterOpts: {path: /kube/other}
    <<: [*m, *d]
currentContext: {kubernetes: mgmt}
)");
  auto cfg = ReadClientConfig(env_);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  ASSERT_EQ(cfg->contexts.size(), 2u);
  const Context& mgmt = cfg->contexts[0];
  EXPECT_EQ(mgmt.name, "mgmt");
  EXPECT_EQ(mgmt.contextType, "kubernetes");
  ASSERT_TRUE(mgmt.clusterOpts);
  EXPECT_EQ(mgmt.clusterOpts->path, "/kube/config");
  EXPECT_EQ(mgmt.clusterOpts->context, "admin@mgmt");
  const Context& other = cfg->contexts[1];
  // The merge stands below name in the file, yet the direct name wins over from-merge, so position
  // does not decide.
  EXPECT_EQ(other.name, "other");
  EXPECT_EQ(other.contextType, "kubernetes");
  EXPECT_EQ(other.clusterOpts->path, "/kube/other");
  // Merging works on whole keys. The direct clusterOpts replaces the one from d, so its context
  // admin@mgmt is not mixed in.
  EXPECT_EQ(other.clusterOpts->context, "");
  // Both m and d give additionalMetadata; m comes first in the list, so its map is taken whole.
  EXPECT_EQ(util::MarshalJSON(other.additionalMetadata), R"({"team":"b","extra":1})");

  // Merged values also reach the active cluster: mgmt gets its path only through the alias.
  auto active = GetActiveCluster(env_);
  ASSERT_TRUE(active) << active.error().Text();
  EXPECT_EQ(active->kubeconfig, "/kube/config");

  // A key given twice directly is still refused; one also merged is not.
  Write("contexts:\n  - <<: {name: a}\n    name: b\n    name: c\n");
  EXPECT_EQ(ReadClientConfig(env_).error().Text(),
            "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
            "  line 4: mapping key \"name\" already defined at line 3");
}

// Accepts short and mixed timestamp forms: one-digit months, days and hours, a space or a
// lowercase t before the time, and offsets with or without minutes.
TEST_F(HostConfigTest, TimestampsOfAnyLengthAreRead) {
  // A fraction this long shows that the check copes with input of any length, for instance without
  // recursing once per digit.
  std::string fraction(40000, '1');
  for (const std::string& t :
       {std::string("2026-1-2"), std::string("2026-01-02 03:04:05.5 +02:00"),
        std::string("2026-01-02t3:04:05-7"), "2026-01-02T03:04:05." + fraction + "Z"}) {
    Write("contexts: [{name: a, globalOpts: {auth: {expiration: '" + t + "'}}}]\n");
    auto cfg = ReadClientConfig(env_);
    // Cut short so that a failure does not print 40000 digits.
    ASSERT_TRUE(cfg) << t.substr(0, 40) << ": " << cfg.error().Text().substr(0, 200);
    EXPECT_EQ(cfg->contexts[0].globalOpts->auth.expiration, t);
  }
  // The same long value with one stray letter at the end must be refused, so the check has to look
  // at the text right to its end.
  Write("contexts: [{name: a, globalOpts: {auth: {expiration: '2026-01-02T03:04:05." + fraction +
        "x'}}}]\n");
  auto bad = ReadClientConfig(env_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().ends_with("1x` into time.Time"))
      << bad.error().Text().substr(0, 200);
}

TEST(ClientConfigTest, LookupsByName) {
  ClientConfig cfg;
  Context a;
  a.name = "a";
  cfg.contexts = {a};
  // velmora points at b, which is not in the list, to show how a dangling name is handled.
  cfg.currentContext = {{"kubernetes", "a"}, {"velmora", "b"}};
  EXPECT_EQ(cfg.GetContext("a").value().name, "a");
  // Names are compared with case, so A does not find a.
  EXPECT_EQ(cfg.GetContext("A").error().Text(), "could not find context \"A\"");
  EXPECT_EQ(cfg.GetActiveContext("velmora").error().Text(), "could not find context \"b\"");
  // The direct lookup reports the dangling velmora entry as an error, but the map leaves it out
  // and keeps kubernetes alone.
  EXPECT_EQ(cfg.GetAllActiveContextsMap().size(), 1u);
}

}  // namespace
}  // namespace drel::config

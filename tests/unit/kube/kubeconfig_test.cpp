/*
 * Turns kubeconfig YAML into a Kubeconfig, a ClientConfig and finally a RESTConfig, and compares
 * the outcome with literal values and error texts. Text goes through Kubeconfig::Parse when only
 * its content matters, and through a file in a TempDir when relative paths, merging or open errors
 * matter. From there the tests pick a context, follow it to its cluster and user, and check which
 * credential survives. Two rules run through the tables: secrets must not appear in error texts,
 * and a kubeconfig marked kFromCluster may carry only inline credentials.
 */
#include "kube/kubeconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "kube/rest_config.h"
#include "tempdir.h"
#include "util/base64.h"

namespace drel::kube {
namespace {

using testing::TempDir;

// Several tests share this document, and its gaps are deliberate inputs: prod has no namespace,
// and no context uses u2. The paths of u2 cover three forms: a bare relative name, an absolute
// path and a command starting with "./". Changing a name or the current-context line affects the
// expectations of the tests that load it.
constexpr const char* kTwoContexts = R"(apiVersion: v1
kind: Config
current-context: dev
clusters:
- name: c1
  cluster:
    server: https://10.0.0.1:6443
    certificate-authority: certs/ca.pem
- name: c2
  cluster:
    server: https://10.0.0.2:6443
    insecure-skip-tls-verify: true
users:
- name: u1
  user:
    token: secret-token
- name: u2
  user:
    client-certificate: u2.crt
    client-key: /abs/u2.key
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: ./bin/plugin
      interactiveMode: Never
contexts:
- name: dev
  context: {cluster: c1, user: u1, namespace: team-a}
- name: prod
  context: {cluster: c2, user: u1}
)";

// The file sits in a subdirectory, conf, so a path resolved against the temporary directory itself
// or the working directory would differ from the expected one.
TEST(Kubeconfig, LoadResolvesRelativePathsAgainstTheFile) {
  TempDir dir;
  std::string path = dir.Write("conf/kubeconfig", kTwoContexts);
  auto cfg = LoadKubeconfigFile(path);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->currentContext, "dev");
  // certs/ca.pem is joined to the directory holding the kubeconfig, giving
  // <dir>/conf/certs/ca.pem.
  EXPECT_EQ(cfg->Cluster("c1")->certificateAuthority, dir.path() + "/conf/certs/ca.pem");
  auto u2 = cfg->User("u2");
  ASSERT_TRUE(u2);
  EXPECT_EQ(u2->clientCertificate, dir.path() + "/conf/u2.crt");
  // An absolute path must come through untouched, without the kubeconfig's directory in front.
  EXPECT_EQ(u2->clientKey, "/abs/u2.key");
  ASSERT_TRUE(u2->exec);
  // The plugin command follows the same rule as the certificate paths, and its leading "./" is
  // dropped: ./bin/plugin becomes <dir>/conf/bin/plugin.
  EXPECT_EQ(u2->exec->command, dir.path() + "/conf/bin/plugin");
  // An empty context name selects the current context, here dev.
  EXPECT_EQ(cfg->Context("")->namespace_, "team-a");
  // At this level a missing namespace stays empty; the fallback to "default" is applied by
  // ClientConfig::Namespace, tested further down.
  EXPECT_EQ(cfg->Context("prod")->namespace_, "");
}

// Entries are held as JSON values keyed by name, so a round trip must keep fields that the typed
// accessors do not read, not just the known ones.
TEST(Kubeconfig, SerializeReadsBackTheSameEntries) {
  auto cfg = Kubeconfig::Parse(kTwoContexts);
  ASSERT_TRUE(cfg);
  // An array stored under a key added after parsing shows that Serialize writes the current
  // entries and not the original text.
  cfg->clusters["c1"]["extensions"] = util::Json::array({"kept"});
  // Keys a reader cannot take as plain keys, and bytes that are not UTF-8.
  cfg->users["u1"]["user"]["exec"][std::string(1500, 'k')] = "\xff\xfe";
  auto again = Kubeconfig::Parse(cfg->Serialize());
  ASSERT_TRUE(again) << again.error().Text();
  // The whole maps are compared, so a lost, renamed or altered field at any depth fails here.
  EXPECT_EQ(again->clusters, cfg->clusters);
  EXPECT_EQ(again->users, cfg->users);
  EXPECT_EQ(again->contexts, cfg->contexts);
  EXPECT_EQ(again->currentContext, "dev");
}

// Covers broken YAML, a wrong top-level shape, wrong section types, nameless entries and repeated
// names. An empty expected text marks the one document that must load.
TEST(Kubeconfig, BadInputGivesClearErrors) {
  TempDir dir;
  struct Case {
    std::string content, want;
  } cases[] = {
      {"clusters: [", "error loading config file"},
      {"- a\n- b\n", "a kubeconfig must be a mapping"},
      {"clusters: {a: b}\n", "clusters must be a list"},
      {"users:\n- user: {}\n", "an entry of users has no name"},
      // A repeated name is refused, naming the entry and never showing its body.
      {"users:\n- {name: u, user: {token: SECRET-1}}\n- {name: u, user: {token: SECRET-2}}\n",
       "duplicate name \"u\" in users"},
      {"clusters:\n- {name: c, cluster: {server: https://a}}\n- {name: c, cluster: {}}\n",
       "duplicate name \"c\" in clusters"},
      {"contexts:\n- {name: x, context: {}}\n- {name: x}\n", "duplicate name \"x\" in contexts"},
      {"clusters:\n- name: c\n  cluster: {server: [1]}\n", ""},
  };
  for (const auto& c : cases) {
    // The same file name is written anew in each round, so the path is the same for all cases and
    // only the content changes.
    std::string p = dir.Write("k", c.content);
    auto cfg = LoadKubeconfigFile(p);
    if (c.want.empty()) {
      // Parsed; the bad field shows when the entry is used.
      ASSERT_TRUE(cfg);
      // The server value [1] is a sequence, which the loader lets through; the type error appears
      // only when Cluster("c") builds the typed view. One bad entry therefore does not stop the
      // use of the others.
      EXPECT_EQ(cfg->Cluster("c").error().Text(), "cluster c: server must be a string");
      continue;
    }
    ASSERT_FALSE(cfg) << c.content;
    // The table holds only the part of the message that matters, so a search is used here where
    // other tests compare the full text.
    EXPECT_NE(cfg.error().Text().find(c.want), std::string::npos) << cfg.error().Text();
    // The duplicate user case carries two tokens starting with SECRET; a message quoting either
    // entry's body would be caught here.
    EXPECT_EQ(cfg.error().Text().find("SECRET"), std::string::npos) << cfg.error().Text();
  }
  // A path named explicitly must exist. This differs from LoadingRules, which passes over missing
  // files in its list.
  auto missing = LoadKubeconfigFile(dir.path() + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + dir.path() + "/nope: no such file or directory");
}

// Two files overlap in the cluster "shared" and the user "both", and each also has entries of its
// own, so precedence and union are checked together.
TEST(Kubeconfig, LoadingRulesMergeFirstFileWins) {
  TempDir dir;
  std::string a = dir.Write("a", R"(current-context: ctx-a
clusters: [{name: shared, cluster: {server: "https://a"}}]
contexts: [{name: ctx-a, context: {cluster: shared}}]
users: [{name: both, user: {token: a}}]
)");
  std::string b = dir.Write("b", R"(current-context: ctx-b
clusters:
- {name: shared, cluster: {server: "https://b"}}
- {name: only-b, cluster: {server: "https://only-b"}}
contexts: [{name: ctx-b, context: {cluster: only-b}}]
users: [{name: both, user: {token: b}}, {name: only-b, user: {token: b}}]
)");
  // The first path does not exist. Load must skip it and go on, and the file after it then has the
  // highest precedence.
  LoadingRules rules{{dir.path() + "/missing", a, b}};
  auto cfg = rules.Load();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  // Both files set current-context; the value from the earlier one is kept.
  EXPECT_EQ(cfg->currentContext, "ctx-a");
  EXPECT_EQ(cfg->Cluster("shared")->server, "https://a");
  EXPECT_EQ(cfg->Cluster("only-b")->server, "https://only-b");
  EXPECT_TRUE(cfg->contexts.contains("ctx-b"));
  // Each user remembers the file it came from: refreshed tokens go back there.
  EXPECT_EQ(cfg->userFiles, (std::map<std::string, std::string>{{"both", a}, {"only-b", b}}));
  // DefaultFilename picks the first listed file that exists, so the missing path is passed over
  // and a is returned.
  EXPECT_EQ(rules.DefaultFilename(), a);
  // With no existing file in the list, the answer is the first path, even though nothing is there
  // yet.
  LoadingRules none{{dir.path() + "/x", dir.path() + "/y"}};
  EXPECT_EQ(none.DefaultFilename(), dir.path() + "/x");
}

// Changes a variable of the whole process, so the old value has to be put back for tests that run
// later in the same binary.
TEST(Kubeconfig, DefaultRulesFollowKUBECONFIG) {
  const char* old = getenv("KUBECONFIG");
  // Copied before the first setenv, because the pointer from getenv may no longer be valid once
  // the environment changes. The null check is needed since a std::string cannot be built from a
  // null pointer.
  std::string saved = old ? old : "";
  // Holds an empty element and a repeated path. Both are dropped and the order of first appearance
  // is kept, so four elements become two.
  setenv("KUBECONFIG", "/x/one:/x/two::/x/one", 1);
  EXPECT_EQ(LoadingRules::Default().precedence, (std::vector<std::string>{"/x/one", "/x/two"}));
  unsetenv("KUBECONFIG");
  // Without the variable the list is the single file .kube/config in the home directory.
  EXPECT_EQ(LoadingRules::Default().precedence,
            (std::vector<std::string>{util::HomeDir() + "/.kube/config"}));
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (old) setenv("KUBECONFIG", saved.c_str(), 1);
}

// One rule picks the context for every reader: the one named, else the
// configuration's current context; a context without a namespace means "default".
TEST(Kubeconfig, ClientConfigNamespace) {
  TempDir dir;
  std::string p = dir.Write("k", kTwoContexts);
  std::string text = kTwoContexts;
  // Removes the whole line: "current-context: dev" is 20 characters and the newline makes 21. If
  // the line in kTwoContexts changes, find returns npos and erase throws, so the two must be
  // edited together.
  text.erase(text.find("current-context: dev\n"), 21);
  std::string noCurrent = dir.Write("none", text);
  auto parsed = Kubeconfig::Parse(kTwoContexts);
  ASSERT_TRUE(parsed);
  struct Case {
    // Built either from a path, which is loaded when the namespace is asked for and can fail then,
    // or from a configuration already parsed.
    ClientConfig cc;
    std::string want;  // namespace, or the error text after "!"
  } cases[] = {
      {ClientConfig::ForPath(p, ""), "team-a"},
      {ClientConfig::ForPath(p, "prod"), "default"},
      {ClientConfig::ForPath(p, "nope"), "!failed to get context \"nope\" from \"" + p + "\""},
      {ClientConfig::ForPath(noCurrent, ""),
       "!failed to get context \"\" from \"" + noCurrent + "\""},
      {ClientConfig::ForPath(dir.path() + "/gone", ""),
       "!failed to load Kubeconfig: open " + dir.path() + "/gone: no such file or directory"},
      {ClientConfig::ForConfig(*parsed, "prod"), "default"},
  };
  for (const auto& c : cases) {
    // Loading errors and unknown contexts both come out of this call as a failed result, with
    // different prefixes: "failed to load Kubeconfig" and "failed to get context".
    auto ns = c.cc.Namespace();
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(ns) << c.want;
      // Drops the "!" marker, which belongs to the table and not to the message.
      EXPECT_EQ(ns.error().Text(), c.want.substr(1));
    } else {
      ASSERT_TRUE(ns) << ns.error().Text();
      EXPECT_EQ(*ns, c.want);
    }
  }
}

// The returned name is the cluster the context refers to, not the context's own name: dev leads to
// c1 and prod to c2.
TEST(Kubeconfig, ClusterNameFromKubeconfigAndContext) {
  TempDir dir;
  std::string p = dir.Write("k", kTwoContexts);
  EXPECT_EQ(*GetClusterNameFromKubeconfigAndContext(p, ""), "c1");
  EXPECT_EQ(*GetClusterNameFromKubeconfigAndContext(p, "prod"), "c2");
  // The message for an unknown context names the file but not the context that was asked for.
  EXPECT_EQ(GetClusterNameFromKubeconfigAndContext(p, "nope").error().Text(),
            "unable to find cluster name from kubeconfig file: \"" + p + "\"");
  EXPECT_EQ(GetClusterNameFromKubeconfigAndContext(dir.path() + "/none", "").error().Text(),
            "failed to load kubeconfig file from \"" + dir.path() + "/none\": open " + dir.path() +
                "/none: no such file or directory");
}

// ---- REST settings

std::string b64(const std::string& s) { return util::Base64Encode(s); }

// Context a takes its credentials from files and context b from inline base64 data; both must end
// as plain bytes in the same RESTConfig fields.
TEST(RESTConfig, InlineAndFileCredentials) {
  TempDir dir;
  dir.Write("ca.pem", "CA-PEM");
  // The trailing newline is part of the test: it must be stripped, since a header value cannot
  // contain one.
  dir.Write("tok", "file-token\n");
  std::string p = dir.Write("k", R"(current-context: a
clusters:
- {name: c, cluster: {server: "https://h:6443/", certificate-authority: ca.pem, tls-server-name: api.local, proxy-url: "http://proxy:3128"}}
- {name: d, cluster: {server: "https://d", certificate-authority-data: )" +
                                     b64("D-CA") + R"(}}
users:
- {name: t, user: {tokenFile: tok}}
- {name: cert, user: {client-certificate-data: )" +
                                     b64("CERT") + ", client-key-data: " + b64("KEY") + R"(}}
contexts:
- {name: a, context: {cluster: c, user: t}}
- {name: b, context: {cluster: d, user: cert}}
)");
  // Loaded from a file and not parsed from text, because ca.pem and tok are relative names that
  // need the kubeconfig's directory to be found.
  auto cfg = LoadKubeconfigFile(p);
  ASSERT_TRUE(cfg);
  auto a = RESTConfigFromKubeconfig(*cfg, "", KubeconfigTrust::kLocalFile);
  ASSERT_TRUE(a) << a.error().Text();
  // The slash at the end of the server URL is removed, so a request path starting with "/" can be
  // appended without doubling it.
  EXPECT_EQ(a->host, "https://h:6443");
  // caData holds the content of the file named by certificate-authority, not its path.
  EXPECT_EQ(a->caData, "CA-PEM");
  EXPECT_EQ(a->bearerToken, "file-token");
  EXPECT_EQ(a->tlsServerName, "api.local");
  EXPECT_EQ(a->proxyURL, "http://proxy:3128");
  auto b = RESTConfigFromKubeconfig(*cfg, "b", KubeconfigTrust::kLocalFile);
  ASSERT_TRUE(b) << b.error().Text();
  // Inline data arrives already decoded: the field holds D-CA, not its base64 form.
  EXPECT_EQ(b->caData, "D-CA");
  EXPECT_EQ(b->certData, "CERT");
  EXPECT_EQ(b->keyData, "KEY");
  // The user of context b has no token, and nothing from the user of context a may carry over.
  EXPECT_EQ(b->bearerToken, "");
  // Restricted form accepts inline data.
  EXPECT_TRUE(RESTConfigFromKubeconfig(*cfg, "b", KubeconfigTrust::kFromCluster));
}

// Each row is a document that parses but must be refused when a RESTConfig is built from it. The
// rows with kLocalFile cover contradictory, incomplete or unreadable settings; most rows with
// kFromCluster cover files and plugins that are acceptable locally but not in a kubeconfig read
// from a cluster.
TEST(RESTConfig, ErrorsAndRefusals) {
  struct Case {
    // The user and cluster strings are YAML flow mappings pasted into the document below. The
    // context is passed as an argument instead, and an empty one means the document's current
    // context, x.
    std::string name, user, cluster, context;
    KubeconfigTrust trust;
    // A part of the error text, enough to tell which check refused the document. When a row breaks
    // two rules, this also fixes which check comes first.
    std::string want;
  } cases[] = {
      {"unknown context", "{token: t}", "{server: https://h}", "nope", KubeconfigTrust::kLocalFile,
       "context was not found for specified context: nope"},
      {"no server", "{token: t}", "{insecure-skip-tls-verify: true}", "",
       KubeconfigTrust::kLocalFile, "no server found for cluster \"c\""},
      {"two methods", "{token: t, username: a, password: b}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile,
       "more than one authentication method found for u; found [token basicAuth], only one is "
       "allowed"},
      {"token file and password", "{tokenFile: /etc/hostname, username: a, password: b}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "username/password or bearer token may be set, but not both"},
      {"exec and auth-provider",
       "{exec: {apiVersion: client.authentication.k8s.io/v1, command: x, interactiveMode: Never},"
       " auth-provider: {name: oidc}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "authProvider cannot be provided in combination with an exec plugin for u"},
      {"gcp", "{auth-provider: {name: gcp}}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile,
       "The gcp auth plugin has been removed.\nPlease use the \"gke-gcloud-auth-plugin\""},
      {"azure", "{auth-provider: {name: azure}}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile, "The azure auth plugin has been removed.\n"},
      {"unknown provider", "{auth-provider: {name: foo}}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile, "no Auth Provider found for name \"foo\""},
      {"oidc without issuer, even beside a token",
       "{token: t, auth-provider: {name: oidc, config: {client-id: x}}}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile, "Must provide idp-issuer-url"},
      {"oidc without client-id", "{auth-provider: {name: oidc, config: {idp-issuer-url: x}}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile, "Must provide client-id"},
      {"oidc issuer CA not base64",
       "{auth-provider: {name: oidc, config: {idp-issuer-url: x, client-id: cid, "
       "idp-certificate-authority-data: '!!'}}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "illegal base64 data at input byte 0"},
      {"oidc issuer CA file missing, even with a valid token",
       "{auth-provider: {name: oidc, config: {idp-issuer-url: x, client-id: cid, "
       "idp-certificate-authority: /nonexistent/ca, id-token: a.e30.c}}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "open /nonexistent/ca: no such file or directory"},
      {"missing token file", "{tokenFile: /nonexistent/t}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile, "unable to read tokenFile for user \"u\""},
      {"bad base64", "{client-certificate-data: '!!', client-key-data: a2V5}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "client-certificate-data of user \"u\" is not valid base64: illegal base64 data at input "
       "byte 0"},
      {"cert without key", "{client-certificate-data: Y2VydA==}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile,
       "user \"u\" must give both a client certificate and a client key, or neither"},
      {"missing cert file", "{client-certificate: /nonexistent/c, client-key: /nonexistent/k}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "unable to read client-certificate for user \"u\": open /nonexistent/c: no such file or "
       "directory"},
      {"invalid interactiveMode, even beside a token",
       "{token: t, exec: {apiVersion: client.authentication.k8s.io/v1, command: x, "
       "interactiveMode: Sometimes}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "invalid interactiveMode for u: \"Sometimes\""},
      {"CR LF in the token", "{token: \"SECRET\\r\\nImpersonate-User: system:admin\"}",
       "{server: https://h}", "", KubeconfigTrust::kFromCluster,
       "user \"u\": invalid header field value for \"Authorization\""},
      {"LF in a group", "{token: t, as: jane, as-groups: [\"g\\nX: y\"]}", "{server: https://h}",
       "", KubeconfigTrust::kLocalFile,
       "user \"u\": invalid header field value for \"Impersonate-Group\""},
      {"groups without a user to impersonate", "{token: t, as-groups: [g]}", "{server: https://h}",
       "", KubeconfigTrust::kLocalFile,
       "requesting uid, groups or user-extra for u without impersonating a user"},
      {"as-groups not a list", "{token: t, as-groups: admins}", "{server: https://h}", "",
       KubeconfigTrust::kLocalFile, "user u: as-groups must be a list of strings"},
      {"as-user-extra values not lists", "{token: t, as-user-extra: {scopes: view}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "user u: as-user-extra must be a mapping of lists of strings"},
      {"server URL with a password", "{token: t}", "{server: 'ftp://admin:SECRET@h'}", "",
       KubeconfigTrust::kLocalFile,
       "server \"ftp://admin:***@h\" of cluster \"c\" is not an http or https URL"},
      {"old exec version",
       "{exec: {apiVersion: client.authentication.k8s.io/v1alpha1, command: x}}",
       "{server: https://h}", "", KubeconfigTrust::kLocalFile,
       "user \"u\": exec plugin apiVersion \"client.authentication.k8s.io/v1alpha1\" is not "
       "supported"},
      {"restricted exec", "{exec: {apiVersion: client.authentication.k8s.io/v1, command: sh}}",
       "{server: https://h}", "", KubeconfigTrust::kFromCluster,
       "the kubeconfig read from the cluster is refused: user \"u\" uses an exec credential "
       "plugin, "
       "but only inline credentials (certificate-authority-data, client-certificate-data, "
       "client-key-data, token) are accepted"},
      {"restricted auth-provider", "{auth-provider: {name: oidc}}", "{server: https://h}", "",
       KubeconfigTrust::kFromCluster, "user \"u\" uses an auth-provider plugin"},
      {"restricted oidc, complete and inline",
       "{auth-provider: {name: oidc, config: {idp-issuer-url: 'https://i', client-id: cid, "
       "id-token: a.e30.c, idp-certificate-authority-data: Y2E=}}}",
       "{server: https://h}", "", KubeconfigTrust::kFromCluster,
       "user \"u\" uses an auth-provider plugin"},
      {"restricted tokenFile", "{tokenFile: /etc/passwd}", "{server: https://h}", "",
       KubeconfigTrust::kFromCluster, "user \"u\" uses the file path tokenFile"},
      {"restricted client-certificate", "{client-certificate: /c, client-key-data: a2V5}",
       "{server: https://h}", "", KubeconfigTrust::kFromCluster,
       "user \"u\" uses the file path client-certificate"},
      {"restricted client-key", "{client-certificate-data: Y2VydA==, client-key: /k}",
       "{server: https://h}", "", KubeconfigTrust::kFromCluster,
       "user \"u\" uses the file path client-key"},
      {"restricted CA file", "{token: t}", "{server: https://h, certificate-authority: /ca}", "",
       KubeconfigTrust::kFromCluster, "cluster \"c\" uses the file path certificate-authority"},
  };
  for (const auto& c : cases) {
    // Cluster c, user u and context x are the same in all rows, which is why the expected messages
    // mention those names.
    std::string text = "current-context: x\nclusters: [{name: c, cluster: " + c.cluster +
                       "}]\nusers: [{name: u, user: " + c.user +
                       "}]\ncontexts: [{name: x, context: {cluster: c, user: u}}]\n";
    auto cfg = Kubeconfig::Parse(text);
    // Parsing has to succeed, so that the failure below is known to come from building the
    // RESTConfig.
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().Text();
    auto rc = RESTConfigFromKubeconfig(*cfg, c.context, c.trust);
    ASSERT_FALSE(rc) << c.name;
    EXPECT_NE(rc.error().Text().find(c.want), std::string::npos)
        << c.name << ": " << rc.error().Text();
    EXPECT_EQ(rc.error().Text().find("SECRET"), std::string::npos) << c.name;
  }
}

// All rows are valid; they differ in which of several credentials is used. A readable token file
// beats an inline token, and a token or client certificate already present means that the exec
// plugin is left out. A token does the same for the oidc provider.
TEST(RESTConfig, WhichCredentialWins) {
  TempDir dir;
  // Has a space in front and a newline behind; the expected token from-file shows that both ends
  // are trimmed.
  std::string file = dir.Write("token", " from-file\n");
  // A fragment without outer braces, so that it can stand alone in a user mapping or follow other
  // fields after a comma.
  std::string exec =
      "exec: {apiVersion: client.authentication.k8s.io/v1, command: x, interactiveMode: Never}";
  std::string oidc =
      "auth-provider: {name: oidc, config: {idp-issuer-url: 'https://i', client-id: c}}";
  struct Case {
    std::string name, user;
    std::string token;
    // Whether the resulting RESTConfig still carries the exec settings; no plugin is started in
    // this test.
    bool execRuns;
    // Defaults to false so that rows without an oidc provider can omit it.
    bool oidc = false;
  } cases[] = {
      {"a readable token file wins over the inline token",
       "{token: inline, tokenFile: " + file + "}", "from-file", false},
      {"the inline token stands in for an unreadable file",
       "{token: inline, tokenFile: /nonexistent/t}", "inline", false},
      {"a token makes the exec plugin unnecessary", "{token: inline, " + exec + "}", "inline",
       false},
      {"so does a client certificate",
       "{client-certificate-data: Y2VydA==, client-key-data: a2V5, " + exec + "}", "", false},
      {"the exec plugin alone", "{" + exec + "}", "", true},
      {"a token makes the oidc provider unnecessary", "{token: inline, " + oidc + "}", "inline",
       false, false},
      {"the oidc provider alone", "{" + oidc + "}", "", false, true},
  };
  for (const auto& c : cases) {
    std::string text =
        "current-context: x\nclusters: [{name: c, cluster: {server: https://h}}]\n"
        "users: [{name: u, user: " +
        c.user + "}]\ncontexts: [{name: x, context: {cluster: c, user: u}}]\n";
    auto cfg = Kubeconfig::Parse(text);
    ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().Text();
    auto rc = RESTConfigFromKubeconfig(*cfg, "", KubeconfigTrust::kLocalFile);
    ASSERT_TRUE(rc) << c.name << ": " << rc.error().Text();
    // Empty for the rows where a certificate, plugin or provider supplies the identity, since no
    // token is known when the RESTConfig is built.
    EXPECT_EQ(rc->bearerToken, c.token) << c.name;
    EXPECT_EQ(rc->exec.has_value(), c.execRuns) << c.name;
    EXPECT_EQ(rc->oidc != nullptr, c.oidc) << c.name;
  }
}

// The documents fail in different ways: a value that does not fit its tag, an unknown escape, bad
// indentation and a "]" where a "}" is due. In all of them the token is close to the error.
TEST(Kubeconfig, ParseErrorsNeverQuoteTheDocument) {
  const char* docs[] = {
      "users: [{name: u, user: {token: !!int SECRET-4711}}]\n",
      "users:\n- name: u\n  user:\n    token: \"SECRET-4711\\q\"\n",
      "users:\n- name: u\n  user:\n    token: SECRET-4711\n   bad: [\n",
      "{\"users\": [{\"name\": \"u\", \"user\": {\"token\": \"SECRET-4711\"}]}",
  };
  for (const char* d : docs) {
    auto cfg = Kubeconfig::Parse(d);
    ASSERT_FALSE(cfg) << d;
    EXPECT_EQ(cfg.error().Text().find("SECRET"), std::string::npos) << cfg.error().Text();
    // The position is what the user gets in place of a quoted excerpt, so it has to be there.
    EXPECT_TRUE(cfg.error().Text().starts_with("invalid YAML at line ")) << cfg.error().Text();
  }
}

// The reason after the position is a fixed description, never bytes of the
// file (a kubeconfig holds secrets): not the escape letter, the code point,
// the control character or the token that went wrong.
TEST(Kubeconfig, ParseErrorReasonsAreFixedTexts) {
  // Documents hold a secret-like value near the fault. The literal with \x04 is split in two
  // because the "b" after it would otherwise be read as another hex digit of the escape.
  struct Case {
    std::string doc, want;
  } cases[] = {
      {"users:\n- name: u\n  user:\n    token: \"s3cr\\s\"\n",
       "invalid YAML at line 4: found unknown escape character"},
      {"users:\n- name: u\n  user:\n    token: \"\\ud801\"\n",
       "invalid YAML at line 4: found invalid Unicode character escape code"},
      {"{\"users\": [{\"name\": \"u\", \"user\": {\"token\": \"\\ud83d\\ude00\"}}]}",
       "invalid YAML at line 1: found invalid Unicode character escape code"},
      {"users:\n- name: u\n  user:\n    token: a\x04"
       "b\n",
       "invalid YAML at line 4: control characters are not allowed"},
      {"users: [{\n", "invalid YAML at line 2: did not find expected node content"},
      {"users: [{name: u, user: {token: !!int s3cr}}]\n",
       "invalid YAML at line 1: value does not match its tag"},
      {"users: [{name: u, user: {token: *s3cr}}]\n",
       "invalid YAML at line 1: unknown anchor referenced"},
      {"users: []\n--- s3cr\n", "invalid YAML at line 2: invalid document separator"},
  };
  for (const auto& c : cases) {
    auto cfg = Kubeconfig::Parse(c.doc);
    ASSERT_FALSE(cfg) << c.doc;
    EXPECT_EQ(cfg.error().Text(), c.want) << c.doc;
  }
}

}  // namespace
}  // namespace drel::kube

// No credential reaches a terminal line, the log file or an audit file: a
// recognisable secret is planted in every credential source and the commands
// run at the highest verbosity into failing and succeeding paths.

#include <algorithm>
#include <filesystem>
#include <functional>

#include "e2e/commands_fixture.h"
#include "e2e/harness/oidc_issuer.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/yaml.h"

namespace drel::e2e {
namespace {

constexpr const char* kSecret = "PLANTED-SECRET-7c1f9e";

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class KubeSecretsTest : public CommandsTest {
 public:
  Emulator& Emu() { return *emu_; }
  TempDir& Dir() { return *dir_; }

 protected:
  // What a migration checks before it reads the workload cluster's kubeconfig.
  static void SetUpTestSuite() {
    StartSeeded(R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.2.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.2.0}
spec: {addonRef: {name: metrics}, version: 1.2.0}
)");
  }

  void SetUp() override {
    CommandsTest::SetUp();
    dir_ = std::make_unique<TempDir>("drel-kube-secrets");
  }

 public:
  // The emulator's kubeconfig with the user replaced.
  Json kubeconfigWithUser(const Json& user) {
    auto k = util::YAMLToJSON(*util::ReadFile(emu_->KubeconfigPath()));
    Json cfg = *k;
    cfg["users"] = Json::array({{{"name", "u"}, {"user", user}}});
    cfg["contexts"] =
        Json::array({{{"name", "x"}, {"context", {{"cluster", "emulator"}, {"user", "u"}}}}});
    cfg["current-context"] = "x";
    return cfg;
  }

  // A plugin that prints the given output.
  Json execPrinting(const std::string& output) {
    std::string out = dir_->Write("out-" + std::to_string(++n_), output);
    std::string plugin =
        dir_->Write("plugin-" + std::to_string(n_), "#!/bin/sh\ncat '" + out + "'\n");
    std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);
    return {{"apiVersion", "client.authentication.k8s.io/v1"},
            {"command", plugin},
            {"interactiveMode", "Never"}};
  }

 protected:
  // Runs tarn-addon at verbosity 9 with a log file and checks that none of
  // the secrets shows anywhere it wrote. Returns the run.
  RunResult runClean(const std::string& name, const std::string& kubeconfigPath,
                     std::vector<std::string> args, const std::vector<std::string>& secrets) {
    SCOPED_TRACE(name);
    home_->Write(".config/tarn/config.yaml", HostConfig(kubeconfigPath, ""));
    std::string log = dir_->File("log-" + std::to_string(++n_));
    // A change of an installed add-on keeps an audit file for its cluster.
    std::string cluster;
    if (args.size() > 1 && args[0] == "install" && args[1] != "list" && args[1] != "get") {
      auto flag = std::find(args.begin(), args.end(), "--cluster-name");
      if (flag != args.end() && flag + 1 != args.end()) cluster = *(flag + 1);
    }
    args.insert(args.end(), {"--verbose", "9", "--log-file", log});
    auto r = Tarn(args);
    std::vector<std::pair<std::string, std::string>> outputs = {{"stdout", r.out},
                                                                {"stderr", r.err}};
    // The files are there and hold what they are meant to: a check that no
    // secret shows in them means nothing otherwise.
    auto logText = util::ReadFile(log);
    EXPECT_TRUE(logText) << "no log file";
    outputs.emplace_back("log file", logText.value_or(""));
    if (!cluster.empty()) {
      // A line of verbosity 3: the file takes more than the terminal's lines.
      EXPECT_NE(logText.value_or("").find("] cluster log directory does not exist."),
                std::string::npos)
          << "log file:\n"
          << logText.value_or("");
      // Each failed attempt to reach the cluster leaves its error in the audit
      // file: the lines where a credential would show if an error carried it.
      // A refused credential is not tried again, so it leaves no such line.
      bool refused = r.err.find("Unauthorized") != std::string::npos ||
                     r.err.find("Forbidden") != std::string::npos;
      if (r.err.find("Failed to invoke API on cluster : ") != std::string::npos && !refused) {
        auto audit = util::ReadFile(AuditFile(cluster));
        EXPECT_TRUE(audit) << "no audit file for a failed change";
        EXPECT_NE(audit.value_or("").find("] Failed to invoke API on cluster : "),
                  std::string::npos)
            << "audit file:\n"
            << audit.value_or("");
      }
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ConfigDir(), ec)) {
      if (e.is_regular_file()) {
        outputs.emplace_back(e.path().string(), util::ReadFile(e.path().string()).value_or(""));
      }
    }
    for (const auto& [where, text] : outputs) {
      for (const auto& s : secrets) {
        EXPECT_EQ(text.find(s), std::string::npos) << where << " shows a secret:\n" << text;
      }
    }
    std::filesystem::remove_all(ConfigDir() + "/logs", ec);
    return r;
  }

  std::unique_ptr<TempDir> dir_;
  int n_ = 0;
};

// One credential source: the kubeconfig a secret is planted in, the secrets
// that must not show, and how `repository list` ends with it. Every case
// also runs a change, which fails or not and keeps its audit file when it
// fails: clean too.
struct Planted {
  Json kubeconfig;
  std::vector<std::string> secrets = {kSecret};
};
struct CredentialCase {
  std::string name;  // letters, digits and underscores: a test name
  std::function<Planted(KubeSecretsTest&)> plant;
  bool ok;
  std::string err;  // when not empty, a part of the list's error
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

std::string PrintCase(const ::testing::TestParamInfo<CredentialCase>& info) {
  return info.param.name;
}

const std::string kExecHead =
    R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":)";

// The user's credential, in each form a kubeconfig can hold it.
Planted UserWith(KubeSecretsTest& t, const Json& user) { return {t.kubeconfigWithUser(user)}; }
Planted ExecPrinting(KubeSecretsTest& t, const std::string& output) {
  return UserWith(t, {{"exec", t.execPrinting(output)}});
}

// A password in the server URL: used for basic authentication (refused
// here), beside a token (accepted), and towards a server that is down.
Planted PasswordInURL(KubeSecretsTest& t, bool serverUp, const Json& user) {
  std::string url = t.Emu().URL();
  std::string hostPort = serverUp ? url.substr(url.find("://") + 3) : "127.0.0.1:1";
  Json cfg = t.kubeconfigWithUser(user);
  cfg["clusters"][0]["cluster"]["server"] =
      "https://admin:" + std::string(kSecret) + "@" + hostPort;
  return {cfg};
}

// The emulator's own credentials on succeeding paths: its token and client key.
std::vector<std::string> EmulatorCredentials(KubeSecretsTest& t) {
  auto k = util::YAMLToJSON(*util::ReadFile(t.Emu().KubeconfigPath()));
  std::string keyData = (*k)["users"][0]["user"]["client-key-data"].get<std::string>();
  std::string keyPEM = *util::Base64Decode(keyData);
  std::vector<std::string> own = {t.Emu().Token(), keyData};
  for (const std::string& line : util::Split(keyPEM, "\n")) {
    if (!line.empty() && !line.starts_with("-----")) own.push_back(line);
  }
  return own;
}

const CredentialCase kCredentialCases[] = {
    {"inline_token",
     [](auto& t) {
       return UserWith(t, {{"token", kSecret}});
     },
     false, ""},
    {"token_file",
     [](auto& t) {
       return UserWith(t, {{"tokenFile", t.Dir().Write("token", std::string(kSecret) + "\n")}});
     },
     false, ""},
    {"basic_auth",
     [](auto& t) {
       return UserWith(t, {{"username", "admin"}, {"password", kSecret}});
     },
     false, ""},
    {"exec_well_formed",
     [](auto& t) { return ExecPrinting(t, kExecHead + R"({"token":")" + kSecret + "\"}}"); }, false,
     ""},
    {"exec_line_break_in_the_token",
     [](auto& t) { return ExecPrinting(t, kExecHead + R"({"token":")" + kSecret + "\n\"}}"); },
     false, ""},
    {"exec_bad_escape",
     [](auto& t) { return ExecPrinting(t, kExecHead + R"({"token":")" + kSecret + "\\q\"}}"); },
     false, ""},
    {"exec_cut_short",
     [](auto& t) { return ExecPrinting(t, kExecHead + R"({"token":")" + kSecret); }, false, ""},
    {"exec_bare_token", [](auto& t) { return ExecPrinting(t, std::string(kSecret) + "\n"); }, false,
     ""},
    {"exec_bad_expiry",
     [](auto& t) {
       return ExecPrinting(
           t, kExecHead + R"({"token":"t","expirationTimestamp":")" + kSecret + "\"}}");
     },
     false, ""},
    {"exec_secret_as_the_version",
     [](auto& t) {
       return ExecPrinting(t, R"({"apiVersion":")" + std::string(kSecret) +
                                  R"(","kind":"ExecCredential","status":{"token":"t"}})");
     },
     false, ""},
    {"oidc_tokens_and_client_secret",
     [](auto& t) {
       return UserWith(t, {{"auth-provider",
                            {{"name", "oidc"},
                             {"config",
                              {{"idp-issuer-url", "https://127.0.0.1:1"},
                               {"client-id", "c"},
                               {"client-secret", kSecret},
                               {"id-token", kSecret},
                               {"refresh-token", kSecret}}}}}});
     },
     false, ""},
    {"password_in_the_URL_beside_a_token",
     [](auto& t) {
       return PasswordInURL(t, true, {{"token", t.Emu().Token()}});
     },
     true, ""},
    {"password_in_the_URL_as_the_credential",
     [](auto& t) { return PasswordInURL(t, true, Json::object()); }, false, ""},
    {"password_in_the_URL_server_down",
     [](auto& t) {
       return PasswordInURL(t, false, {{"token", t.Emu().Token()}});
     },
     false, "admin:***@127.0.0.1:1"},
    {"client_certificate",
     [](auto& t) {
       return Planted{*util::YAMLToJSON(*util::ReadFile(t.Emu().KubeconfigPath())),
                      EmulatorCredentials(t)};
     },
     true, ""},
    {"token",
     [](auto& t) {
       return Planted{t.kubeconfigWithUser({{"token", t.Emu().Token()}}), EmulatorCredentials(t)};
     },
     true, ""},
};

// Each case is a test of its own, so that they run side by side.
class NoCredentialTest : public KubeSecretsTest,
                         public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(NoCredentialTest, NoCredentialInAnyOutput) {
  const CredentialCase& c = GetParam();
  Planted p = c.plant(*this);
  std::string path = dir_->Write("kubeconfig", util::MarshalJSON(p.kubeconfig));
  auto r = runClean(c.name, path, {"repository", "list"}, p.secrets);
  EXPECT_EQ(r.exitCode == 0, c.ok) << r.err;
  if (!c.err.empty()) {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  runClean(c.name + " (change)", path,
           {"install", "create", "metrics", "--cluster-name", "c1", "-n", "default", "-y"},
           p.secrets);
}

INSTANTIATE_TEST_SUITE_P(KubeSecretsTest, NoCredentialTest, ::testing::ValuesIn(kCredentialCases),
                         PrintCase);

// The oidc auth-provider through every road of a refresh: the id-tokens, the
// refresh tokens and the client secret stay out of every output, whatever the
// issuer answers (even when it repeats what it was sent).
TEST_F(KubeSecretsTest, NoOIDCCredentialInAnyOutput) {
  OIDCIssuer issuer;
  const std::string valid = MakeIDToken(unixNow() + 3600, std::string("valid-") + kSecret);
  const std::string expired = MakeIDToken(unixNow() - 3600, std::string("old-") + kSecret);
  const std::string fresh = MakeIDToken(unixNow() + 7200, std::string("new-") + kSecret);
  emu_->AddToken(valid, "oidc-valid");
  emu_->AddToken(fresh, "oidc-refreshed");
  const std::string clientSecret = std::string("cs-") + kSecret;
  const std::string refreshToken = std::string("rt-") + kSecret;
  const std::string newRefreshToken = std::string("rt2-") + kSecret;
  const std::vector<std::string> secrets = {kSecret,      valid,        expired,        fresh,
                                            clientSecret, refreshToken, newRefreshToken};
  auto user = [&](const std::string& idToken) {
    return Json{{"auth-provider",
                 {{"name", "oidc"},
                  {"config",
                   {{"idp-issuer-url", issuer.URL()},
                    {"client-id", "tarn-client"},
                    {"client-secret", clientSecret},
                    {"id-token", idToken},
                    {"refresh-token", refreshToken},
                    {"idp-certificate-authority-data", util::Base64Encode(issuer.CACert())}}}}}};
  };
  struct Case {
    std::string name, idToken, mode;
    bool ok;
  } cases[] = {
      {"valid id-token", valid, "ok", true},
      {"refreshed", expired, "ok", true},
      {"issuer refuses and repeats the refresh token", expired, "error", false},
      {"issuer answers HTML holding the new token", expired, "nonjson", false},
      {"issuer answers without an id_token", expired, "noidtoken", false},
      {"issuer has no discovery document", expired, "nodiscovery", false},
  };
  for (const auto& c : cases) {
    OIDCIssuer::Settings st;
    st.clientSecret = clientSecret;
    st.refreshToken = refreshToken;
    st.newIDToken = fresh;
    st.newRefreshToken = newRefreshToken;
    st.mode = c.mode;
    issuer.Set(st);
    std::string path = dir_->Write("kubeconfig-" + std::to_string(++n_),
                                   util::MarshalJSON(kubeconfigWithUser(user(c.idToken))));
    auto r = runClean(c.name, path, {"repository", "list"}, secrets);
    EXPECT_EQ(r.exitCode == 0, c.ok) << c.name << ": " << r.err;
    if (!c.ok) {
      // The error names the issuer.
      EXPECT_NE(r.err.find(issuer.URL()), std::string::npos) << c.name << ": " << r.err;
    }
    runClean(c.name + " (change)", path,
             {"install", "create", "metrics", "--cluster-name", "c1", "-n", "default", "-y"},
             secrets);
  }
}

TEST_F(KubeSecretsTest, NoWorkloadCredentialFromASecretInAnyOutput) {
  std::string ns = emu_->CreateNamespace("secret-migrate");
  emu_->Apply(
      "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, namespace: " + ns +
      ", labels: {cluster.x-k8s.io/cluster-name: c1}}\n");
  auto k = util::YAMLToJSON(*util::ReadFile(emu_->KubeconfigPath()));
  // (A token the server rejects is not among them: the workload client keeps
  // trying it for its full 300 seconds. The management-side cases above show
  // a rejected token staying out of every output.)
  Json withExec = kubeconfigWithUser(
      {{"exec", {{"apiVersion", "client.authentication.k8s.io/v1"}, {"command", kSecret}}}});
  // An oidc user whose id-token the server would take: refused all the same,
  // so no file is read and nothing is written on this machine.
  const std::string idToken = MakeIDToken(unixNow() + 3600, "workload");
  emu_->AddToken(idToken, "oidc-workload");
  Json withOIDC = kubeconfigWithUser({{"auth-provider",
                                       {{"name", "oidc"},
                                        {"config",
                                         {{"idp-issuer-url", "https://127.0.0.1:1"},
                                          {"client-id", "c"},
                                          {"client-secret", kSecret},
                                          {"id-token", idToken},
                                          {"refresh-token", kSecret}}}}}});
  std::pair<std::string, std::string> kubeconfigs[] = {
      {util::MarshalJSON(withExec), "uses an exec credential plugin"},  // refused before it runs
      {util::MarshalJSON(withOIDC), "uses an auth-provider plugin"},
      {"users:\n- name: u\n  user:\n    token: " + std::string(kSecret) + "\n   bad: [\n", ""},
      {"users: [{name: u, user: {token: !!int " + std::string(kSecret) + "}}]\n", ""},
      {std::string(kSecret), ""},
  };
  for (const auto& [kc, why] : kubeconfigs) {
    emu_->Delete("v1", "Secret", ns, "c1-kubeconfig").IgnoreError();  // absent the first time
    ASSERT_TRUE(emu_->Create(Json{{"apiVersion", "v1"},
                                  {"kind", "Secret"},
                                  {"metadata", {{"name", "c1-kubeconfig"}, {"namespace", ns}}},
                                  {"stringData", {{"value", kc}}}}));
    auto r = runClean("migration", emu_->KubeconfigPath(),
                      {"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics",
                       "--version", "1.2.0", "-n", ns, "-y"},
                      {kSecret, util::Base64Encode(kc), idToken});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    if (!why.empty()) {
      EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    }
    // The workload client was built from the Secret (and failed there).
    EXPECT_NE(r.err.find("unable to get clusterclient for cluster c1"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace drel::e2e

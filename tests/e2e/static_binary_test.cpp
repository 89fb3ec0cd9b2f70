// The static tarn-addon: one file that needs nothing of the system it runs on.
// Each case runs it in a root directory that holds only the program and the
// few files the case names (no C library, no loader, no name service
// modules), reaching the emulator by a host name that only that root's
// /etc/hosts knows, with the CA certificates where a distribution keeps them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/strings.h"

// Cases name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;

constexpr const char* kHost = "kube-api.example.test";

class StaticBinaryTest : public EmulatorSuite {
 protected:
  static void SetUpTestSuite() {
    StartEmulator();
    emu_->Apply(kPublicNamespaceSeed + R"(---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: standard, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: standard
  version: v1
  fetch: {stowboxBundle: {imageURL: "registry.example/standard:v1"}}
)");
  }

  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "the sanitizer tree links tarn-addon dynamically";
  }

  static std::string CA() {
    auto ca = util::ReadFile(emu_->CACertPath());
    if (!ca) throw std::runtime_error(ca.error().Text());
    return *ca;
  }

  // A kubeconfig that names the emulator by kHost (its certificate is for
  // localhost), with the emulator's token; the CA only when pinned.
  static std::string Kubeconfig(bool pinCA) {
    std::string port = emu_->URL().substr(emu_->URL().rfind(':') + 1);
    std::string kc = "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n";
    kc += "    server: https://" + std::string(kHost) + ":" + port + "\n";
    kc += "    tls-server-name: localhost\n";
    if (pinCA) kc += "    certificate-authority-data: " + util::Base64Encode(CA()) + "\n";
    kc += "users:\n- name: u\n  user:\n    token: " + emu_->Token() + "\n";
    kc += "contexts:\n- name: c\n  context: {cluster: c, user: u}\ncurrent-context: c\n";
    return kc;
  }

  // The root: the program, /etc/hosts, /etc/resolv.conf, a home directory
  // with the host tool's configuration and the kubeconfig, and files.
  static void BuildRoot(const TempDir& root, bool pinCA,
                        const std::map<std::string, std::string>& files) {
    std::filesystem::copy_file(TarnAddon(), root.File("tarn-addon"));
    std::filesystem::permissions(root.File("tarn-addon"), std::filesystem::perms(0755));
    root.Write("etc/hosts", "127.0.0.1 " + std::string(kHost) + "\n");
    // Nothing listens there: a name that /etc/hosts lacks fails at once.
    root.Write("etc/resolv.conf", "nameserver 127.0.0.1\n");
    root.Write("home/user/kubeconfig", Kubeconfig(pinCA));
    root.Write("home/user/.config/tarn/config.yaml",
               "contexts:\n- name: mgmt\n  contextType: kubernetes\n  clusterOpts:\n"
               "    path: /home/user/kubeconfig\n    context: c\n"
               "currentContext:\n  kubernetes: mgmt\n");
    for (const auto& [path, text] : files) root.Write(path, text);
  }

  // Runs /tarn-addon inside root with exactly the environment given.
  static RunResult RunInside(const TempDir& root, const std::vector<std::string>& args,
                             std::map<std::string, std::optional<std::string>> env) {
    RunOptions o;
    o.clearEnv = true;
    o.env = std::move(env);
    o.args = {root.Path(), "/tarn-addon"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    if (::geteuid() == 0) return e2e::Run("/usr/sbin/chroot", o);
    // Elsewhere root of a user namespace of one's own may chroot.
    o.args.insert(o.args.begin(), {"--map-root-user", "/usr/sbin/chroot"});
    return e2e::Run("unshare", o);
  }
};

TEST_F(StaticBinaryTest, FileCallsItStaticallyLinked) {
  auto r = e2e::Run("file", {.args = {"-b", "-L", TarnAddon()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("statically linked")) << r.out;
}

TEST_F(StaticBinaryTest, EveryCallThatNeedsTheSystemsCLibraryIsExplained) {
  // Calls that would load the host's shared C library (the name service
  // switch, modules): README.md says when each one present is reached. The
  // program's own code has none (the home directory comes from /etc/passwd).
  auto readme = util::ReadFile(SourceDir() + "/README.md");
  ASSERT_TRUE(readme) << readme.error().Text();
  auto r = e2e::Run("nm", {.args = {TarnAddon()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> unexplained;
  for (const auto& line : util::Split(r.out, "\n")) {
    std::string name = line.substr(line.rfind(' ') + 1);
    for (const char* call :
         {"getpwuid", "getpwuid_r", "getpwnam", "getpwnam_r", "getgrgid", "getgrnam", "getaddrinfo",
          "gethostbyname", "getservbyname", "getservbyport_r", "dlopen"}) {
      if (name == call && readme->find("`" + name + "`") == std::string::npos) {
        unexplained.push_back(name);
      }
    }
  }
  EXPECT_THAT(unexplained, ::testing::IsEmpty());
}

TEST_F(StaticBinaryTest, ListsRepositoriesInAnEmptyRoot) {
  const std::string ca = CA();
  // The certificate directory case needs the name OpenSSL looks a CA up by.
  TempDir scratch("drel-static");
  auto hash =
      e2e::Run("openssl", {.args = {"x509", "-noout", "-subject_hash", "-in", emu_->CACertPath()}});
  ASSERT_EQ(hash.exitCode, 0) << hash.err;
  const std::string hashed = util::TrimSpace(hash.out) + ".0";

  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::optional<std::string>> env;
    bool pinCA = false;
  } cases[] = {
      {.name = "Debian's bundle", .files = {{"etc/ssl/certs/ca-certificates.crt", ca}}},
      {.name = "only Fedora's bundle", .files = {{"etc/pki/tls/certs/ca-bundle.crt", ca}}},
      {.name = "only Alpine's bundle", .files = {{"etc/ssl/cert.pem", ca}}},
      {.name = "SSL_CERT_FILE",
       .files = {{"opt/ca/cluster.pem", ca}},
       .env = {{"SSL_CERT_FILE", "/opt/ca/cluster.pem"}}},
      {.name = "SSL_CERT_DIR",
       .files = {{"opt/certs/" + hashed, ca}},
       .env = {{"SSL_CERT_DIR", "/opt/empty:/opt/certs"}}},
      {.name = "the kubeconfig's CA and no system bundle", .pinCA = true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root("drel-static-root");
    BuildRoot(root, c.pinCA, c.files);
    c.env["HOME"] = "/home/user";
    auto r = RunInside(root, {"repository", "list"}, c.env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out,
                HasSubstr("  standard  korvath-system-ostra-public  registry.example/standard:v1"));
  }
}

// The home directory comes from /etc/passwd itself: getpwuid would load the
// name service modules that nsswitch.conf names (SSSD's here, a shared
// library that is missing, so it would find nothing).
TEST_F(StaticBinaryTest, HomeFromThePasswdFileWithoutHOME) {
  TempDir root("drel-static-root");
  BuildRoot(root, false,
            {{"etc/ssl/certs/ca-certificates.crt", CA()},
             {"etc/passwd", "root:x:0:0:root:/home/user:/bin/sh\n"},
             {"etc/nsswitch.conf", "passwd: sss\nhosts: files dns\n"}});
  auto r = RunInside(root, {"repository", "list"}, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("standard"));
}

TEST_F(StaticBinaryTest, NoCAAnywhereNamesWhereItLooked) {
  TempDir root("drel-static-root");
  BuildRoot(root, false, {{"etc/ssl/certs/README", "certificates go here\n"}});
  auto r = RunInside(root, {"repository", "list"}, {{"HOME", "/home/user"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("no system CA certificates found: tried "
                               "/etc/ssl/certs/ca-certificates.crt, "
                               "/etc/pki/tls/certs/ca-bundle.crt, /etc/ssl/ca-bundle.pem, "
                               "/etc/pki/tls/cacert.pem, "
                               "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, "
                               "/etc/ssl/cert.pem, /etc/ssl/certs/, /etc/pki/tls/certs/; set "
                               "SSL_CERT_FILE, or certificate-authority in the kubeconfig"))
      << r.err;
}

}  // namespace
}  // namespace drel::e2e

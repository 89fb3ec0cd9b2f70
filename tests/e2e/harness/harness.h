#pragma once

// Shared end-to-end test harness: temporary directories, running programs as
// processes, and the kube-emulator API server.
//
// Include as "e2e/harness/harness.h". Typical use, one emulator per test program:
//
//   static drel::e2e::Emulator* emu;  // started in a test environment or SetUpTestSuite
//   emu = drel::e2e::Emulator::Start().release();
//   std::string ns = emu->CreateNamespace("install-create");
//   emu->Apply(R"(apiVersion: cluster.x-k8s.io/v1beta2
//   kind: Cluster
//   metadata: {name: c1, namespace: install-create}
//   )");
//   drel::e2e::TempDir home;
//   drel::e2e::RunOptions o;  // (-Wextra rejects designated initializers that skip fields)
//   o.args = {"install", "list", "--cluster-name", "c1"};
//   o.env["KUBECONFIG"] = emu->KubeconfigPath();
//   o.home = home.Path();
//   auto r = drel::e2e::Run(drel::e2e::TarnAddon(), o);  // qualified: gtest's Test::Run hides it
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//   auto obj = emu->Get("addons.drel.dev/v1alpha1", "AddonInstall", ns, "metrics-c1");
//   ASSERT_TRUE(obj) << obj.error().Text();
//
// Setup helpers (Start, Apply, CreateNamespace, SetControllers, AddFault, Reset)
// throw std::runtime_error on failure, which GoogleTest reports as a failed
// test. Reads (Get, List, Request) return values the test inspects.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace httplib {
class SSLClient;
}

namespace drel::e2e {

using util::Json;

// Sanitizer builds run several times slower and reserve terabytes of address
// space for their shadow memory: time bounds get more room there, and memory
// limits are left to the normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(DREL_SANITIZED_PROGRAMS)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
// The factor a margin of wall time is given in the sanitizer build.
inline constexpr int kTimeFactor = kSanitized ? 4 : 1;

// Build and source locations (from the generated test_paths.h).
std::string BinDir();
std::string SourceDir();
std::string TarnAddon();     // BinDir()/tarn-addon
std::string KubeEmulator();  // BinDir()/kube-emulator
std::string Kubectl();       // /usr/bin/kubectl

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "drel-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path()/name; with text, writes the file (0600) first, creating parent directories.
  std::string File(const std::string& name) const;
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> args;
  // Variables to set (on top of the inherited environment, unless clearEnv).
  // A value of std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  // HOME for the program; empty keeps the inherited one.
  std::string home;
  std::string stdinText;
  std::string cwd;
  bool clearEnv = false;
  std::chrono::milliseconds timeout{60000};
};

struct RunResult {
  int exitCode = -1;  // 128+N when killed by signal N
  std::string out;
  std::string err;
  bool timedOut = false;  // the program was killed after RunOptions::timeout
};

// Runs program with args, feeding stdinText and capturing both outputs. Never
// hangs: a program still running at the timeout is killed (with its process
// group) and reported with timedOut set. KUBECONFIG is removed from the
// inherited environment so a test never reaches a real cluster by accident.
RunResult Run(const std::string& program, const RunOptions& options = {});

// How Run finds and starts a program: the path (PATH searched for a bare
// name) and the environment ("NAME=value" entries) it gets from options.
std::string FindProgram(const std::string& program);
std::vector<std::string> BuildEnv(const RunOptions& options);

// An HTTP response from the emulator.
struct Response {
  int status = 0;  // 0 when the connection failed
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string error;                           // transport error text when status is 0
  // The body parsed as JSON (null when it is not JSON).
  Json JSON() const;
};

struct EmulatorOptions {
  // CRD files or directories; default: <source>/deploy/crds when it holds CRDs.
  std::vector<std::string> crds;
  bool defaultCRDs = true;                 // also load <source>/deploy/crds
  std::vector<std::string> seeds;          // YAML files stored as written at start
  std::string controllers = "management";  // management, workload, none
  std::chrono::milliseconds startTimeout{10000};
  // Clients get HTTP/2 when they offer it (as from a real API server); true
  // offers only HTTP/1.1, as a server behind a proxy that speaks nothing newer.
  bool http1Only = false;
  int maxConcurrentStreams = 0;  // the HTTP/2 limit per connection; 0: the emulator's default
};

// A kube-emulator process serving on 127.0.0.1 with its own directory. The
// process is stopped (SIGTERM, then SIGKILL) when the object is destroyed.
// All methods are thread-safe.
class Emulator {
 public:
  static std::unique_ptr<Emulator> Start(const EmulatorOptions& options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  const std::string& URL() const { return url_; }  // https://127.0.0.1:PORT
  const std::string& Dir() const { return dir_->Path(); }
  // kubeconfig with context "emulator" (client certificate, current) and
  // "emulator-token" (bearer token).
  std::string KubeconfigPath() const;
  std::string CACertPath() const;
  std::string Token() const;
  pid_t Pid() const { return pid_; }

  // One request with the client certificate over a kept-alive connection.
  Response Request(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& contentType = "application/json");

  // Objects. Paths are found from apiVersion and kind through discovery.
  util::Result<Json> Get(const std::string& apiVersion, const std::string& kind,
                         const std::string& ns, const std::string& name);
  // All objects of a kind in ns ("" = all namespaces); optional label selector.
  util::Result<std::vector<Json>> List(const std::string& apiVersion, const std::string& kind,
                                       const std::string& ns = "",
                                       const std::string& labelSelector = "");
  util::Result<Json> Create(const Json& object);
  util::Result<Json> Update(const Json& object);
  util::Status Delete(const std::string& apiVersion, const std::string& kind, const std::string& ns,
                      const std::string& name);
  // Creates every object of a YAML (or JSON) stream, in order; an object that
  // carries a status gets it written through the status subresource as well.
  // Namespaced objects without a namespace go to "default". Throws on failure.
  std::vector<Json> Apply(const std::string& yaml);
  // Creates the namespace (idempotent) and returns its name.
  std::string CreateNamespace(const std::string& name);
  // The REST path of a kind: /apis/g/v/namespaces/ns/plural[/name].
  util::Result<std::string> PathFor(const std::string& apiVersion, const std::string& kind,
                                    const std::string& ns, const std::string& name = "");

  // Control API (/emulator/v1/...).
  // Clears faults, the request log and controller settings; with objects
  // also restores the objects present at start.
  void Reset(bool objects = true);
  // {"requests": [{"method","verb","user","protocol","start","path","query","code","end"}...],
  //  "counts": {"<verb> <path>": n}}; user names the credential that was
  // accepted: "emulator" (client certificate), "emulator-token" (the
  // kubeconfig's token) or the name given to AddToken; protocol is "HTTP/2"
  // or "HTTP/1.1", as the client spoke it; start and end are the
  // microseconds since the emulator started when the request arrived and when
  // its answer was ready (a watch: when it began to stream).
  Json Requests();
  void ClearRequests();
  // Number of logged requests with this verb (get, list, create, update,
  // patch, delete, watch) and path.
  int RequestCount(const std::string& verb, const std::string& path);
  // Injects a fault; fields: verb, resource (plural), namespace, name (empty
  // match anything), count (default 1, -1 = always), action: "status" (code,
  // reason, message), "webhook" (webhook, message, code), "nonjson" (code,
  // body), "drop" (closes the connection), "delay" (delayMs, then serves),
  // "lose" (serves the request, then closes the connection before the
  // answer: a write lands and its answer is lost), "cut" (a watch is served
  // for delayMs, then its connection is cut),
  // "reset" (resets the HTTP/2 stream with errorCode: INTERNAL_ERROR, the
  // default, REFUSED_STREAM or CANCEL) and "goaway" (a GOAWAY that leaves the
  // request unprocessed); over HTTP/1.1 the last two close the connection.
  void AddFault(const Json& fault);
  void ClearFaults();
  // Accepts a further bearer token (until Reset), logged as user.
  void AddToken(const std::string& token, const std::string& user);
  // Controller behaviour: clusterAddonReady ("True", "False", "Unknown", ""
  // for no condition), removeClusterAddons (bool), repositoryInstallReady,
  // repositoryHiddenReads (int), defaultRepositoryRef ({name, namespace}),
  // reactionDelayMs (int: the controllers react that long after a write; a
  // new AddonRepository is unreadable until then). The answer also carries
  // lastReactionUnixMs, the wall-clock time of the last delayed reaction.
  Json SetControllers(const Json& settings);

  // The emulator's log (its standard error).
  std::string Log() const;

 private:
  Emulator() = default;
  Json Control(const std::string& method, const std::string& path, const Json& body);
  util::Result<Json> Discover(const std::string& apiVersion, const std::string& kind);

  std::unique_ptr<TempDir> dir_;
  std::string url_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::mutex mu_;
  std::unique_ptr<httplib::SSLClient> client_;
  std::map<std::string, Json> discovery_;  // apiVersion -> APIResourceList
};

// Test-friendly error from a failed API response: keeps code and reason so
// util::IsNotFound and friends work on it.
util::Error ResponseError(const Response& r);

}  // namespace drel::e2e

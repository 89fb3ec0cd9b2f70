/*
 * Starts programs and a kube-emulator server as child processes and gives tests typed access to
 * that server's API. Start spawns the server, waits for the ready line on its standard output,
 * reads the port from it and builds the HTTPS client. Get, List, Create, Update and Delete turn a
 * kind into a REST path through PathFor and Discover, send it through Request, and turn an
 * unexpected status into an error with ResponseError. Apply and the control calls build on the
 * same Request but throw instead. One mutex guards the single client connection and the discovery
 * cache, and it is not recursive, so no method may call Request while holding it.
 */
#include "e2e/harness/harness.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_paths.h"
#include "util/file.h"
#include "util/strings.h"
#include "util/yaml.h"

extern char** environ;

namespace drel::e2e {

std::string BinDir() { return test_paths::BinDir(); }
std::string SourceDir() { return test_paths::SourceDir(); }
std::string TarnAddon() { return BinDir() + "/tarn-addon"; }
std::string KubeEmulator() { return BinDir() + "/kube-emulator"; }
std::string Kubectl() { return "/usr/bin/kubectl"; }

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; taken literally it would place the directory in the file
  // system root.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy. With the prefix "drel-e2e" and no TMPDIR the pattern is /tmp/drel-e2e-XXXXXX.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports a failed removal through ec; an exception leaving a
  // destructor would end the test process.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::string& text) const {
  std::string p = File(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  if (auto s = util::WriteFile(p, text); !s) throw std::runtime_error(s.error().Text());
  return p;
}

namespace {

// Keeps the other status flags. The flag belongs to the parent's end of the pipe only, so the
// program still sees ordinary blocking descriptors.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Run starts programs with execve, which does not search PATH, so the search happens here, with
// the test process's own PATH rather than one set in RunOptions::env. A name with a slash is taken
// as it is, and a name found nowhere comes back unchanged, which leaves the failure to execve.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  for (const auto& dir : util::Split(path != nullptr ? path : "/usr/bin:/bin", ":")) {
    // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
    std::string p = (dir.empty() ? "." : dir) + "/" + program;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return program;
}

// Later layers win: the inherited variables, then home, then env. An env entry for HOME therefore
// overrides home, and a test can still set KUBECONFIG itself. The map keeps one value per name.
std::vector<std::string> BuildEnv(const RunOptions& o) {
  std::map<std::string, std::string> env;
  if (!o.clearEnv) {
    for (char** e = environ; *e != nullptr; e++) {
      std::string kv = *e;
      // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("KUBECONFIG");
  }
  if (!o.home.empty()) env["HOME"] = o.home;
  for (const auto& [k, v] : o.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Writes to the program's standard input. The program may exit without
// reading it (a refusal before any prompt): the write then fails with EPIPE
// instead of SIGPIPE ending the test process.
static ssize_t writeInput(int fd, const char* data, size_t n) {
  // A SIGPIPE raised by write goes to the calling thread, so blocking it in this thread is enough
  // to hold it pending; other threads keep their masks.
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  ssize_t w = write(fd, data, n);
  // The calls below may change errno, and the caller tells EAGAIN from a real failure by it.
  int saved = errno;
  if (w < 0 && saved == EPIPE) {
    timespec none{};
    // Takes the pending SIGPIPE off the queue before the old mask returns; otherwise it would be
    // delivered at that moment. The zero timeout makes the call return at once when nothing is
    // pending.
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

RunResult Run(const std::string& program, const RunOptions& o) {
  RunResult result;
  std::string path = FindProgram(program);
  // The program sees the name the caller gave as its argv[0], not the path found for it.
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), o.args.begin(), o.args.end());
  // These pointers refer into argStore, which must not change from here on. Both arrays are built
  // before fork because another thread may hold the allocator's lock at that moment, and the child
  // could then never allocate.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = BuildEnv(o);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps programs started by other threads from inheriting these pipes. A stray
  // copy of a write end would hold back the end of file that the loop below waits for.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A process group of its own lets the timeout kill reach the program's children as well.
    setpgid(0, 0);
    // The kernel kills the program if the thread that started it ends first, so an aborted test
    // leaves nothing running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The copies made by dup2 do not carry close-on-exec, so these three stay open across execve.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The program inherits nothing else of the test process (servers' sockets, say).
    close_range(3, ~0U, 0);
    // Exit codes 126 and 127 follow the shell's habit for a program that could not be started. As
    // the directory changes before execve, a relative program path is resolved against cwd.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    const char* msg = "exec failed\n";
    ssize_t ignored = write(2, msg, strlen(msg));
    (void)ignored;
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held out[1] or err[1] itself, reading would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  size_t written = 0;
  int inFd = in[1];
  // With no input the program reads end of file at once instead of waiting for text.
  if (o.stdinText.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + o.timeout;
  char buf[65536];
  // Input and both outputs are served in one loop because a program blocked on one full pipe would
  // otherwise wait for a parent blocked on another. The loop ends when both outputs reach end of
  // file.
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      // The group exists only once the child has run setpgid; the second kill covers a timeout
      // that comes before that.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    // Waits for the time left but at most one second a round: with 60000 ms left it waits 1000,
    // with 250 left it waits 250.
    int n = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      // After an interrupted poll every revents is still zero, so the round does nothing and the
      // deadline is checked again.
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t w = writeInput(inFd, o.stdinText.data() + written, o.stdinText.size() - written);
        if (w > 0) written += w;
        // A program that closed its input ends the feeding, not the run: the text counts as
        // written, the pipe is closed, and the output is still collected. EAGAIN only means the
        // pipe is full for now.
        if (w < 0 && errno != EAGAIN) written = o.stdinText.size();
        if (written >= o.stdinText.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      // A hang-up also leads here: read first returns what is left in the pipe and then zero, so
      // the last output is not lost.
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == out[0] ? result.out : result.err).append(buf, r);
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        (p.fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  // The program can close both outputs before it has taken all its input.
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Collects the exit status, which also removes the zombie; a signal during the wait only repeats
  // it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // SIGKILL is 9, so a program killed at the timeout reports 137.
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

Json Response::JSON() const {
  auto j = util::ParseJSON(body);
  return j ? *j : Json();
}

// Tries the sources from worst to best formed: no response at all, a Kubernetes Status object,
// then any other body quoted with its HTTP status. Only the Status form carries a code and reason.
util::Error ResponseError(const Response& r) {
  if (r.status == 0) return util::Error("request failed: " + r.error);
  Json s = r.JSON();
  if (s.is_object() && s.value("kind", "") == "Status") {
    util::Error e(s.value("message", ""));
    // A Status without a code takes the one from the HTTP response.
    e.WithAPIStatus(s.value("code", r.status), s.value("reason", ""));
    return e;
  }
  return util::Error("HTTP " + std::to_string(r.status) + ": " + r.body);
}

// The emulator listens on port 0, so the kernel picks a free port and test programs can run side
// by side; the ready line is how the chosen port gets back. On a throw after pid_ is set, the
// destructor of emu stops the process.
std::unique_ptr<Emulator> Emulator::Start(const EmulatorOptions& options) {
  std::unique_ptr<Emulator> emu(new Emulator());
  emu->dir_ = std::make_unique<TempDir>("kube-emulator");
  std::vector<std::string> args{
      KubeEmulator(), "serve",       "--dir",         emu->Dir(),
      "--listen",     "127.0.0.1:0", "--controllers", options.controllers};
  std::string deployCRDs = SourceDir() + "/deploy/crds";
  bool haveDeploy = false;
  if (options.defaultCRDs && util::IsDirectory(deployCRDs)) {
    // Only files directly in the directory count; without a YAML file among them the directory is
    // not passed on.
    for (const auto& e : std::filesystem::directory_iterator(deployCRDs)) {
      auto ext = e.path().extension();
      if (ext == ".yaml" || ext == ".yml") haveDeploy = true;
    }
  }
  if (haveDeploy) {
    args.push_back("--crds");
    args.push_back(deployCRDs);
  }
  for (const auto& c : options.crds) {
    args.push_back("--crds");
    args.push_back(c);
  }
  for (const auto& s : options.seeds) {
    args.push_back("--seed");
    args.push_back(s);
  }
  if (options.http1Only) args.push_back("--http1-only");
  if (options.maxConcurrentStreams > 0) {
    args.push_back("--max-concurrent-streams");
    args.push_back(std::to_string(options.maxConcurrentStreams));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string logPath = emu->Dir() + "/emulator.log";
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to a file rather than a pipe, so nobody has to drain it while the tests
  // run, and Log can read it at any time.
  int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    if (logFd >= 0) dup2(logFd, 2);
    execv(args[0].c_str(), argv.data());
    _exit(127);
  }
  // With this end closed, an emulator that dies early gives end of file below at once instead of
  // using up startTimeout.
  close(out[1]);
  if (logFd >= 0) close(logFd);
  emu->pid_ = pid;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
  // The line may arrive in pieces, so reading goes on until a newline, end of file, an error or
  // the deadline; the check after the loop sorts out which it was.
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r <= 0) break;
    text.append(buf, r);
  }
  close(out[0]);
  // Without a newline, find returns npos and the whole text is taken, so the error message shows
  // whatever did arrive.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.starts_with("ready https://127.0.0.1:")) {
    std::string log = emu->Log();
    throw std::runtime_error("kube-emulator did not start (" + line + "): " + log);
  }
  emu->url_ = line.substr(6);
  emu->port_ = std::stoi(emu->url_.substr(emu->url_.rfind(':') + 1));
  emu->client_ = std::make_unique<httplib::SSLClient>(
      "127.0.0.1", emu->port_, emu->Dir() + "/client.crt", emu->Dir() + "/client.key");
  // The server's certificate is checked against the emulator's own authority, which the system's
  // certificate store does not know.
  emu->client_->set_ca_cert_path(emu->CACertPath().c_str());
  emu->client_->enable_server_certificate_verification(true);
  emu->client_->set_keep_alive(true);
  emu->client_->set_read_timeout(60, 0);
  return emu;
}

Emulator::~Emulator() {
  // Closes the kept-alive connection before the server is asked to stop.
  client_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    // Allows 500 rounds of 10 ms, about five seconds, for an orderly exit. A successful waitpid
    // also reaps the process, and pid_ becomes -1 so that the number, which the system may reuse,
    // is not signalled again.
    for (int i = 0; i < 500; i++) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

std::string Emulator::KubeconfigPath() const { return Dir() + "/kubeconfig"; }
std::string Emulator::CACertPath() const { return Dir() + "/ca.crt"; }
std::string Emulator::Token() const {
  auto t = util::ReadFile(Dir() + "/token");
  return t ? *t : "";
}
std::string Emulator::Log() const {
  auto t = util::ReadFile(Dir() + "/emulator.log");
  return t ? *t : "";
}

Response Emulator::Request(const std::string& method, const std::string& path,
                           const std::string& body, const std::string& contentType) {
  // Held for the whole exchange, as there is one connection: a slow answer delays the requests of
  // other threads.
  std::lock_guard lock(mu_);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.set_header("Content-Type", contentType);
  }
  req.set_header("Accept", "application/json");
  Response r;
  auto res = client_->send(req);
  // A kept-alive connection the emulator has closed after a quiet minute
  // fails at the write: the request never left, so it goes on a new one.
  if (!res && res.error() == httplib::Error::Write) res = client_->send(req);
  if (!res) {
    r.error = httplib::to_string(res.error());
    return r;
  }
  r.status = res->status;
  r.body = res->body;
  // A header sent more than once keeps its last value.
  for (const auto& [k, v] : res->headers) r.headers[util::ToLower(k)] = v;
  return r;
}

// Returns the discovery entry of a kind with an added hasStatus field. A cached list that lacks
// the kind is fetched again, so a CRD added after the first lookup is still found.
util::Result<Json> Emulator::Discover(const std::string& apiVersion, const std::string& kind) {
  Json list;
  {
    // The lock covers only the copy out of the cache, because Request below takes the same mutex.
    std::lock_guard lock(mu_);
    auto it = discovery_.find(apiVersion);
    if (it != discovery_.end()) list = it->second;
  }
  auto find = [&](const Json& l) -> Json {
    for (const auto& r : l.value("resources", Json::array())) {
      // Subresources are listed beside their resource, as in "deployments/status", and can carry
      // the same kind; the slash tells them apart.
      if (r.value("kind", "") == kind && r.value("name", "").find('/') == std::string::npos) {
        Json out = r;
        out["hasStatus"] = false;
        for (const auto& s : l["resources"]) {
          if (s.value("name", "") == r.value("name", "") + "/status") out["hasStatus"] = true;
        }
        return out;
      }
    }
    return nullptr;
  };
  if (!list.is_null()) {
    Json r = find(list);
    if (!r.is_null()) return r;
  }
  // The core group has no slash and its own root: "v1" gives /api/v1, while "apps/v1" gives
  // /apis/apps/v1.
  std::string path =
      apiVersion.find('/') == std::string::npos ? "/api/" + apiVersion : "/apis/" + apiVersion;
  auto res = Request("GET", path);
  if (res.status != 200) return util::Fail(ResponseError(res));
  list = res.JSON();
  {
    std::lock_guard lock(mu_);
    discovery_[apiVersion] = list;
  }
  Json r = find(list);
  if (r.is_null()) {
    return util::Failf("no kind {} is served in {}", kind, apiVersion);
  }
  return r;
}

// For apps/v1, Deployment, namespace "a" and name "b" the result is
// /apis/apps/v1/namespaces/a/deployments/b. An empty ns on a namespaced kind gives the path across
// all namespaces, and a cluster-scoped kind ignores ns.
util::Result<std::string> Emulator::PathFor(const std::string& apiVersion, const std::string& kind,
                                            const std::string& ns, const std::string& name) {
  auto r = Discover(apiVersion, kind);
  if (!r) return util::Fail(r.error());
  std::string p =
      apiVersion.find('/') == std::string::npos ? "/api/" + apiVersion : "/apis/" + apiVersion;
  if ((*r)["namespaced"].get<bool>() && !ns.empty()) p += "/namespaces/" + ns;
  p += "/" + (*r)["name"].get<std::string>();
  if (!name.empty()) p += "/" + name;
  return p;
}

util::Result<Json> Emulator::Get(const std::string& apiVersion, const std::string& kind,
                                 const std::string& ns, const std::string& name) {
  auto p = PathFor(apiVersion, kind, ns, name);
  if (!p) return util::Fail(p.error());
  auto r = Request("GET", *p);
  if (r.status != 200) return util::Fail(ResponseError(r));
  return r.JSON();
}

util::Result<std::vector<Json>> Emulator::List(const std::string& apiVersion,
                                               const std::string& kind, const std::string& ns,
                                               const std::string& labelSelector) {
  auto p = PathFor(apiVersion, kind, ns);
  if (!p) return util::Fail(p.error());
  std::string path = *p;
  if (!labelSelector.empty()) {
    // Selectors contain characters with a meaning in a query: "app=web" is sent as "app%3Dweb".
    path += "?labelSelector=" + httplib::detail::encode_query_param(labelSelector);
  }
  auto r = Request("GET", path);
  if (r.status != 200) return util::Fail(ResponseError(r));
  std::vector<Json> items;
  Json list = r.JSON();
  // The list is not const, so a missing "items" becomes null here and gives no elements.
  for (const auto& i : list["items"]) items.push_back(i);
  return items;
}

// Posts the object and, for a kind with a status subresource, writes its status in a second
// request, since an API server drops the status from an ordinary create. If that second request
// fails the object exists already.
util::Result<Json> Emulator::Create(const Json& object) {
  std::string apiVersion = object.value("apiVersion", "");
  std::string kind = object.value("kind", "");
  auto d = Discover(apiVersion, kind);
  if (!d) return util::Fail(d.error());
  std::string ns;
  if ((*d)["namespaced"].get<bool>()) {
    ns = object.contains("metadata") ? object["metadata"].value("namespace", "") : "";
    if (ns.empty()) ns = "default";
  }
  auto p = PathFor(apiVersion, kind, ns);
  if (!p) return util::Fail(p.error());
  auto r = Request("POST", *p, util::MarshalJSON(object));
  if (r.status != 201 && r.status != 200) return util::Fail(ResponseError(r));
  Json created = r.JSON();
  if ((*d)["hasStatus"].get<bool>() && object.contains("status")) {
    // Builds on the server's answer rather than the input, so the update carries the assigned name
    // and resource version.
    created["status"] = object["status"];
    auto s = Request("PUT", *p + "/" + created["metadata"]["name"].get<std::string>() + "/status",
                     util::MarshalJSON(created));
    if (s.status != 200) return util::Fail(ResponseError(s));
    created = s.JSON();
  }
  return created;
}

// Replaces the stored object with the one given. Unlike Create it fills in no namespace, so a
// namespaced object must name its own.
util::Result<Json> Emulator::Update(const Json& object) {
  const Json& m = object.value("metadata", Json::object());
  auto p = PathFor(object.value("apiVersion", ""), object.value("kind", ""),
                   m.value("namespace", ""), m.value("name", ""));
  if (!p) return util::Fail(p.error());
  auto r = Request("PUT", *p, util::MarshalJSON(object));
  if (r.status != 200) return util::Fail(ResponseError(r));
  return r.JSON();
}

util::Status Emulator::Delete(const std::string& apiVersion, const std::string& kind,
                              const std::string& ns, const std::string& name) {
  auto p = PathFor(apiVersion, kind, ns, name);
  if (!p) return util::Fail(p.error());
  auto r = Request("DELETE", *p);
  // With 202 the deletion is accepted but may still be under way when this returns.
  if (r.status != 200 && r.status != 202) return util::Fail(ResponseError(r));
  return {};
}

std::vector<Json> Emulator::Apply(const std::string& yaml) {
  auto docs = util::YAMLDocumentsToJSON(yaml);
  if (!docs) throw std::runtime_error("Apply: " + docs.error().Text());
  std::vector<Json> out;
  for (const auto& d : *docs) {
    // An empty document, such as one between two separators, parses to null.
    if (d.is_null()) continue;
    std::vector<Json> objs;
    // A list such as "ConfigMapList" is unpacked into its items; without "items" it is treated as
    // a plain object.
    if (d.value("kind", "").ends_with("List") && d.contains("items")) {
      for (const auto& i : d["items"]) objs.push_back(i);
    } else {
      objs.push_back(d);
    }
    for (const auto& o : objs) {
      auto r = Create(o);
      if (!r) {
        // Objects created before the failing one stay in the emulator.
        throw std::runtime_error("Apply: creating " + o.value("kind", "") + " " +
                                 (o.contains("metadata") ? o["metadata"].value("name", "") : "") +
                                 ": " + r.error().Text());
      }
      out.push_back(*r);
    }
  }
  return out;
}

std::string Emulator::CreateNamespace(const std::string& name) {
  auto r =
      Create(Json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", name}}}});
  // An existing namespace counts as success and keeps the objects already in it.
  if (!r && !util::IsAlreadyExists(r.error())) {
    throw std::runtime_error("CreateNamespace " + name + ": " + r.error().Text());
  }
  return name;
}

// A null body sends no body at all. Any status outside 200 to 299 throws, so callers need no check
// of their own.
Json Emulator::Control(const std::string& method, const std::string& path, const Json& body) {
  auto r = Request(method, "/emulator/v1/" + path, body.is_null() ? "" : util::MarshalJSON(body));
  if (r.status < 200 || r.status >= 300) {
    throw std::runtime_error("emulator control " + path + ": " + ResponseError(r).Text());
  }
  return r.JSON();
}

void Emulator::Reset(bool objects) { Control("POST", "reset", Json{{"objects", objects}}); }
Json Emulator::Requests() { return Control("GET", "requests", nullptr); }
void Emulator::ClearRequests() { Control("DELETE", "requests", nullptr); }
int Emulator::RequestCount(const std::string& verb, const std::string& path) {
  // Keys join verb and path with a space, as in "list /api/v1/pods"; a pair never logged counts as
  // 0.
  return Requests()["counts"].value(verb + " " + path, 0);
}
void Emulator::AddFault(const Json& fault) { Control("POST", "faults", fault); }
void Emulator::ClearFaults() { Control("DELETE", "faults", nullptr); }
void Emulator::AddToken(const std::string& token, const std::string& user) {
  Control("POST", "tokens", Json{{"token", token}, {"user", user}});
}
Json Emulator::SetControllers(const Json& settings) {
  return Control("PUT", "controllers", settings);
}

}  // namespace drel::e2e

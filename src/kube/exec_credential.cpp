/*
 * Obtains Kubernetes credentials by running a configured command and reading the ExecCredential
 * JSON it prints. Get answers from its cache while the credential has not expired; otherwise run
 * describes the request with ExecInfo, passes it through ExecEnvironment, spawns the command,
 * collects its standard output and hands that to ParseExecCredential. Each provider guards its
 * cache with its own mutex. The isolation flag and the set of running plugins are shared by the
 * whole process, so that EndCredentialPlugins can kill plugins from another thread while run waits
 * for them.
 */
#include "kube/exec_credential.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "kube/document_errors.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/platform.h"
#include "util/strings.h"

extern char** environ;

namespace drel::kube {
namespace {

using util::Json;

// RFC 3339 ("2026-01-02T03:04:05Z", fractions and offsets allowed).
std::optional<std::chrono::system_clock::time_point> parseRFC3339(const std::string& s) {
  std::tm tm{};
  const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (rest == nullptr) return std::nullopt;
  // Fractions are skipped, not rounded: "03:04:05.9Z" reads as 03:04:05.
  if (*rest == '.') {
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  long offset = 0;
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if (*rest == '+' || *rest == '-') {
    // Exactly "+hh:mm": anything shorter must not move past the end.
    auto digit = [&](int i) { return rest[i] >= '0' && rest[i] <= '9'; };
    // The tests stop at the first mismatch, and the closing NUL is neither a digit nor a colon, so
    // a short string is never read past its end.
    if (!digit(1) || !digit(2) || rest[3] != ':' || !digit(4) || !digit(5)) return std::nullopt;
    int hh = (rest[1] - '0') * 10 + (rest[2] - '0'), mm = (rest[4] - '0') * 10 + (rest[5] - '0');
    // The offset is how far local time is ahead of UTC, hence subtracted below: "03:04:05+02:00"
    // has offset 7200 and means 01:04:05 UTC.
    offset = (hh * 60 + mm) * 60 * (*rest == '-' ? -1 : 1);
    rest += 6;
  } else {
    // A time without a zone is refused, since its instant would be ambiguous.
    return std::nullopt;
  }
  if (*rest != '\0') return std::nullopt;
  using Clock = std::chrono::system_clock;
  // Times beyond what the clock holds (about 1678 to 2262) are its ends.
  const auto seconds = std::chrono::seconds(timegm(&tm) - offset);
  // Compared in whole seconds, before the conversion to the clock's finer unit could overflow. Get
  // then sees the upper end as not expired and the lower end as expired.
  if (seconds >= std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max())) {
    return Clock::time_point::max();
  }
  if (seconds <= std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min())) {
    return Clock::time_point::min();
  }
  return Clock::time_point(seconds);
}

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::atomic<bool> pluginsIsolated{false};
// Guards runningPlugins; the flag above is atomic because run reads it without this lock.
std::mutex pluginsMu;
std::set<pid_t> runningPlugins;  // the isolated plugins not yet waited for

}  // namespace

// Affects only plugins started afterwards, as run reads the flag once for each start; nothing here
// clears it again.
void IsolateCredentialPlugins() { pluginsIsolated = true; }

// A negative pid signals the whole process group, which works because run makes each recorded
// plugin the leader of a group numbered like its pid. Entries are not removed here: run erases its
// own once waitpid has returned.
void EndCredentialPlugins() {
  std::lock_guard l(pluginsMu);
  for (pid_t pid : runningPlugins) ::kill(-pid, SIGKILL);
}

// Checks the version first, then the kind, the status and its contents, so the first mismatch is
// the one reported. The version must equal the configured one exactly; v1 does not stand in for
// v1beta1.
util::Result<ExecCredential> ParseExecCredential(std::string_view output,
                                                 std::string_view apiVersion) {
  auto j = util::ParseJSON(output);
  if (!j) return util::Fail(util::Wrap(JSONErrorWithoutInput(j.error()), "decoding stdout"));
  if (!j->is_object()) return util::Failf("decoding stdout: the output is not an ExecCredential");
  // Members of the wrong type read as absent: the checks below name them.
  std::string gotVersion = util::StringMember(*j, "apiVersion");
  if (gotVersion != apiVersion) {
    // Only a known version is named: the document is the plugin's secret.
    bool known = gotVersion == "client.authentication.k8s.io/v1" ||
                 gotVersion == "client.authentication.k8s.io/v1beta1";
    return util::Failf(
        "exec plugin is configured to use API version {}, plugin returned version {}", apiVersion,
        gotVersion.empty() ? "(none)"
        : known            ? gotVersion
                           : "(unknown)");
  }
  if (util::StringMember(*j, "kind") != "ExecCredential") {
    return util::Failf("decoding stdout: kind must be ExecCredential");
  }
  auto st = j->find("status");
  if (st == j->end() || !st->is_object())
    return util::Failf("exec plugin didn't return a status field");
  ExecCredential c;
  c.token = util::StringMember(*st, "token");
  c.clientCertificateData = util::StringMember(*st, "clientCertificateData");
  c.clientKeyData = util::StringMember(*st, "clientKeyData");
  if (c.token.empty() && c.clientCertificateData.empty() && c.clientKeyData.empty()) {
    return util::Failf("exec plugin didn't return a token or cert/key pair");
  }
  // True when exactly one of the two is missing. A token alone, a full pair, or both together
  // pass.
  if (c.clientCertificateData.empty() != c.clientKeyData.empty()) {
    return util::Failf("exec plugin returned only one of clientCertificateData and clientKeyData");
  }
  // Without a timestamp expiry stays unset, which Get takes as lasting until a refresh. One that
  // cannot be read is therefore an error and not treated as missing.
  if (std::string exp = util::StringMember(*st, "expirationTimestamp"); !exp.empty()) {
    c.expiry = parseRFC3339(exp);
    if (!c.expiry) {
      return util::Failf(
          "exec plugin returned an invalid expirationTimestamp (not an RFC 3339 time)");
    }
  }
  return c;
}

util::Json ExecInfo(const ExecConfig& config, const ExecClusterInfo& cluster, bool interactive) {
  Json spec = Json::object();
  if (config.provideClusterInfo) {
    // Keys and omissions as the Go client encodes its Cluster record.
    Json c = Json::object();
    // The server is written even when empty, unlike the optional members after it; config is also
    // always present, as null when there is none.
    c["server"] = cluster.server;
    if (!cluster.tlsServerName.empty()) c["tls-server-name"] = cluster.tlsServerName;
    if (cluster.insecureSkipTLSVerify) c["insecure-skip-tls-verify"] = true;
    if (!cluster.caData.empty())
      c["certificate-authority-data"] = util::Base64Encode(cluster.caData);
    if (!cluster.proxyURL.empty()) c["proxy-url"] = cluster.proxyURL;
    // The extension travels as the Go client re-encodes it: keys sorted.
    c["config"] = cluster.config ? util::SortKeys(*cluster.config) : Json(nullptr);
    spec["cluster"] = c;
  }
  spec["interactive"] = interactive;
  return Json{{"kind", "ExecCredential"}, {"apiVersion", config.apiVersion}, {"spec", spec}};
}

// Builds the "NAME=value" entries: inherited ones whose name is not set here, then the configured
// ones. With A=1 and B=2 inherited and A set to 3 and then 4, the result is B=2, A=4 and
// KUBERNETES_EXEC_INFO.
std::vector<std::string> ExecEnvironment(char** inherited, const std::vector<ExecEnvVar>& env,
                                         const std::string& execInfo) {
  std::vector<ExecEnvVar> set = env;
  // Added last so that it wins over a configured variable of the same name.
  set.push_back({"KUBERNETES_EXEC_INFO", execInfo});
  // An entry without "=" counts as a name as a whole.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = inherited; e != nullptr && *e != nullptr; ++e) {
    std::string_view name = nameOf(*e);
    bool replaced = false;
    for (const ExecEnvVar& v : set) replaced = replaced || v.name == name;
    if (!replaced) out.emplace_back(*e);
  }
  // A later entry of the same name wins, as in the Go client.
  for (size_t i = 0; i < set.size(); ++i) {
    bool later = false;
    for (size_t k = i + 1; k < set.size(); ++k) later = later || set[k].name == set[i].name;
    if (!later) out.push_back(set[i].name + "=" + set[i].value);
  }
  return out;
}

ExecCredentialProvider::ExecCredentialProvider(ExecConfig config, ExecClusterInfo cluster)
    : config_(std::move(config)), cluster_(std::move(cluster)) {}

// The lock is held while the plugin runs, so callers arriving meanwhile wait and, unless they ask
// for a refresh, can use the credential it produced.
util::Result<ExecCredential> ExecCredentialProvider::Get(bool refresh) {
  std::lock_guard lock(mu_);
  if (cached_ && !refresh &&
      (!cached_->expiry || *cached_->expiry > std::chrono::system_clock::now())) {
    return *cached_;
  }
  // Dropped before the run, so a failure leaves nothing cached and the next call starts the plugin
  // again.
  cached_.reset();
  auto c = run();
  if (!c) return c;
  cached_ = *c;
  return c;
}

util::Result<ExecCredential> ExecCredentialProvider::run() {
  bool interactive = false;
  // "Always" fails without a terminal, and an empty mode or "IfAvailable" follows standard input.
  // Any other value leaves interactive false.
  if (config_.interactiveMode == "Always") {
    if (!stdinIsTerminal()) {
      return util::Failf(
          "exec plugin cannot support interactive mode: standard input is not a terminal");
    }
    interactive = true;
  } else if (config_.interactiveMode.empty() || config_.interactiveMode == "IfAvailable") {
    interactive = stdinIsTerminal();
  }

  // Encoded as the Go client encodes it, with a closing line break.
  std::vector<std::string> envs = ExecEnvironment(
      environ, config_.env, util::MarshalJSON(ExecInfo(config_, cluster_, interactive)) + "\n");
  // These pointers, like those in argv below, refer to the strings' own buffers, so envs and argvs
  // must stay alive and unchanged until the spawn.
  std::vector<char*> envp;
  for (std::string& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvs{config_.command};
  argvs.insert(argvs.end(), config_.args.begin(), config_.args.end());
  std::vector<char*> argv;
  for (std::string& s : argvs) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2];
  if (int err = util::PipeCloseOnExec(out); err != 0)
    return util::Failf("exec: cannot create a pipe: {}", std::strerror(err));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An isolated plugin leads a process group of its own, so that all it
  // started can be ended; it never needs the terminal (interactive is false
  // where stdin is not one).
  const bool isolated = pluginsIsolated.load() && !interactive;
  if (isolated) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, the number EndCredentialPlugins
    // negates.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // The duplicate on standard output does not inherit close-on-exec, so it survives into the
  // plugin while the pipe's original descriptors close.
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  if (!interactive) posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Our descriptors are close-on-exec; this also covers any a library opened.
  int rc = util::KeepOnlyStandardDescriptors(&fa, &attr);
  pid_t pid = 0;
  // A bare command name is looked up in this process's PATH.
  if (rc == 0)
    rc = posix_spawnp(&pid, config_.command.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the output.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    std::string msg = fmt::format(
        "exec: executable {} {}", config_.command,
        rc == ENOENT ? "not found" : std::string("failed to start: ") + std::strerror(rc));
    if (!config_.installHint.empty()) msg += "\n\n" + config_.installHint;
    return util::Fail(util::Error(msg));
  }
  if (isolated) {
    std::lock_guard l(pluginsMu);
    runningPlugins.insert(pid);
  }
  std::string output;
  char buf[4096];
  // A credential is a few kilobytes; a plugin that prints without end must not
  // take the memory with it.
  constexpr size_t kMaxOutput = size_t(1) << 20;
  bool tooLong = false;
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      // Tested before appending, so output never grows beyond the limit; exactly 1 MiB is still
      // accepted.
      if (output.size() + size_t(n) > kMaxOutput) {
        tooLong = true;
        // Killed here so that the waitpid below does not wait on a plugin that would go on
        // running.
        kill(pid, SIGKILL);
        break;
      }
      output.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  // Repeated when a signal interrupts the wait, so that the child is reaped and status is filled
  // in.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (isolated) {
    std::lock_guard l(pluginsMu);
    // Once reaped, the pid may be given to another process, so it must not stay among those to be
    // killed.
    runningPlugins.erase(pid);
  }
  // Comes before the status checks, which would otherwise report the kill above as a plain
  // failure.
  if (tooLong) {
    return util::Failf("exec: executable {} printed more than {} MiB of output", config_.command,
                       kMaxOutput >> 20);
  }
  // 127 is the shell's exit code for a command it cannot find; with no output it is reported like
  // ENOENT, install hint included.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty()) {
    std::string msg = fmt::format("exec: executable {} not found", config_.command);
    if (!config_.installHint.empty()) msg += "\n\n" + config_.installHint;
    return util::Fail(util::Error(msg));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Death by signal is given in the shell's form: SIGKILL, 9, becomes 137.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return util::Failf("exec: executable {} failed with exit code {}", config_.command, code);
  }
  auto c = ParseExecCredential(output, config_.apiVersion);
  if (!c) return util::Fail(util::Wrapf(c.error(), "exec plugin {}", config_.command));
  return c;
}

}  // namespace drel::kube

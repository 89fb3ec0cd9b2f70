#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "certs.h"
#include "controllers.h"
#include "front.h"
#include "store.h"

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace drel::emulator {

struct ServerOptions {
  std::string dir;
  std::string host = "127.0.0.1";
  int port = 0;
  std::vector<std::string> crds;
  std::vector<std::string> seeds;
  std::string controllers = "management";
  bool http1Only = false;          // the TLS front offers only http/1.1
  int maxConcurrentStreams = 100;  // the front's HTTP/2 limit per connection
};

// One injected failure, matched against the requests that arrive.
struct Fault {
  std::string verb, resource, namespace_, name;  // empty matches anything
  int remaining = 1;                             // < 0: every matching request
  // status, webhook, nonjson, drop, delay, lose (serves the request, then
  // cuts the connection before the answer: the write lands, its answer is
  // lost), cut (a watch is cut after delayMs)
  std::string action;
  int code = 0;
  std::string reason, message, webhook, body;
  int delayMs = 0;
  std::string retryAfter;  // Retry-After header of a status or nonjson answer
  std::string errorCode;   // reset: the HTTP/2 error code (INTERNAL_ERROR, REFUSED_STREAM, CANCEL)
  Json ToJson() const;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();

  // Mints credentials, writes DIR/kubeconfig, loads CRDs and seeds, binds.
  util::Status Setup();
  std::string URL() const;
  // Serves until Stop().
  void Run();
  void Stop();

 private:
  // A parsed resource path.
  struct Target {
    TypePtr type;
    std::string ns;
    std::string name;
    std::string subresource;
  };

  // The router: authenticates, records the request, picks the handler.
  void Handle(const httplib::Request& req, httplib::Response& res);
  // The resource path of a request and its verb, when it names a served resource.
  std::optional<Target> ParseTarget(const httplib::Request& req, std::string& verb);
  // The name of the client's identity: "emulator" for the client
  // certificate, "emulator-token" for the kubeconfig's token, the name given
  // with an added token; none when the request carries no accepted credential.
  std::optional<std::string> Authenticated(const httplib::Request& req);
  // The control API under /emulator/v1/: faults, tokens, request log, reset,
  // compaction, controller settings.
  bool HandleControl(const httplib::Request& req, httplib::Response& res);
  bool HandleDiscovery(const httplib::Request& req, httplib::Response& res);
  void HandleResource(const httplib::Request& req, httplib::Response& res, const Target& target,
                      const std::string& verb);
  // Tells the controllers about a write and every removal it caused.
  void Notify(const std::string& verb, const ResourceType& t, const std::string& ns,
              const std::string& name, const Json& written, uint64_t since);
  void Watch(const httplib::Request& req, httplib::Response& res, const Target& target);
  // Answers the request when a fault says so and returns true. A "lose"
  // fault leaves the request to be served and sets loseAnswer instead.
  bool ApplyFault(const httplib::Request& req, httplib::Response& res, const std::string& verb,
                  const Target* target, bool& loseAnswer);
  // Set by a "cut" fault for the watch this thread serves next: the time in
  // ms after which its connection is cut; -1 for none.
  static thread_local int watchCutAfterMs_;
  Json OpenAPIIndex();
  Json OpenAPIDocument(const std::string& group, const std::string& version);
  util::Status WriteKubeconfig(const Credentials& creds);

  ServerOptions options_;
  Registry registry_;
  Store store_;
  Controllers controllers_;
  // Clients reach the plain server behind the TLS front only through the
  // front, which tells it who each client is.
  std::unique_ptr<Front> front_;
  std::unique_ptr<httplib::Server> http_;
  std::string token_;
  std::atomic<bool> stopping_ = false;  // ends the watches, which the server waits for
  std::mutex mu_;                       // faults_, log_ and tokens_
  std::vector<Fault> faults_;
  // Bearer tokens accepted besides token_ (POST /emulator/v1/tokens), and the
  // user each one names in the request log.
  std::map<std::string, std::string> tokens_;
  Json log_ = Json::array();
};

}  // namespace drel::emulator

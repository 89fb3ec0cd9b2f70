// Starting the server: credentials and the kubeconfig, CRDs and seeds, TLS
// and the listening socket.
#include "server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "util/base64.h"
#include "util/file.h"
#include "util/yaml.h"

namespace drel::emulator {

// The store and the controllers are built from registry_, store_ and options_, so those members
// must stay declared before their users in the class. The controller setting is read from options_
// because the parameter has already been moved from.
Server::Server(ServerOptions options)
    : options_(std::move(options)),
      store_(registry_),
      controllers_(registry_, store_, options_.controllers) {}

Server::~Server() { Stop(); }

// Needs the front, which exists only once Setup has created it.
std::string Server::URL() const { return "https://127.0.0.1:" + std::to_string(front_->Port()); }

util::Status Server::WriteKubeconfig(const Credentials& c) {
  // The "-data" fields of a kubeconfig hold base64 of the PEM text, while the separate files
  // written below get the PEM itself.
  std::string ca = util::Base64Encode(c.caCert);
  std::string server = URL();
  // Two users share one cluster entry: the current context signs in with the client certificate,
  // and switching to "emulator-token" uses the bearer token instead.
  std::string kc =
      "apiVersion: v1\n"
      "kind: Config\n"
      "clusters:\n"
      "- name: emulator\n"
      "  cluster:\n"
      "    server: " +
      server +
      "\n"
      "    certificate-authority-data: " +
      ca +
      "\n"
      "users:\n"
      "- name: emulator\n"
      "  user:\n"
      "    client-certificate-data: " +
      util::Base64Encode(c.clientCert) +
      "\n"
      "    client-key-data: " +
      util::Base64Encode(c.clientKey) +
      "\n"
      "- name: emulator-token\n"
      "  user:\n"
      "    token: " +
      c.token +
      "\n"
      "contexts:\n"
      "- name: emulator\n"
      "  context:\n"
      "    cluster: emulator\n"
      "    user: emulator\n"
      "- name: emulator-token\n"
      "  context:\n"
      "    cluster: emulator\n"
      "    user: emulator-token\n"
      "current-context: emulator\n";
  const std::string& d = options_.dir;
  // The list holds pointers, so the credentials are not copied. The first failed write ends the
  // function, before the kubeconfig is written.
  for (auto [file, text] : std::initializer_list<std::pair<const char*, const std::string*>>{
           {"ca.crt", &c.caCert},
           {"client.crt", &c.clientCert},
           {"client.key", &c.clientKey},
           {"token", &c.token}}) {
    if (auto s = util::WriteFile(util::JoinPath(d, file), *text); !s) return s;
  }
  return util::WriteFile(util::JoinPath(d, "kubeconfig"), kc);
}

// Must succeed before Run, which uses the front and the HTTP server created here. Any failing step
// returns its error at once.
util::Status Server::Setup() {
  if (auto s = util::MkdirAll(options_.dir); !s) return s;
  // CRDs go in before the seeds because seeding refuses a kind the registry does not know, and a
  // seed may be a custom resource.
  for (const auto& path : options_.crds) {
    // Served like any CustomResourceDefinition: kubectl get crd lists them.
    auto crds = ReadCRDs(path);
    if (!crds) return util::Fail(util::Wrap(crds.error(), "loading CRDs from " + path));
    for (auto& crd : *crds) {
      if (auto s = store_.Seed(crd); !s) {
        return util::Fail(util::Wrap(s.error(), "loading CRDs from " + path));
      }
    }
  }
  for (const auto& path : options_.seeds) {
    auto text = util::ReadFile(path);
    if (!text) return util::Fail(text.error());
    auto docs = util::YAMLDocumentsToJSON(*text);
    if (!docs) return util::Fail(util::Wrap(docs.error(), path));
    for (auto& d : *docs) {
      // An empty YAML document, such as one between two "---" lines, parses to null and is
      // skipped.
      if (d.is_null()) continue;
      std::vector<Json> objs;
      // A list object is unpacked one level and its items are seeded one by one, so the list
      // itself is never stored.
      if (d.is_object() && d.value("kind", "").ends_with("List") && d.contains("items")) {
        for (const auto& i : d["items"]) objs.push_back(i);
      } else {
        objs.push_back(d);
      }
      for (auto& o : objs) {
        if (auto s = store_.Seed(o); !s) return util::Fail(util::Wrap(s.error(), path));
      }
    }
  }
  // Taken after the last seed, so that a reset brings back the seeded state and not an empty
  // store.
  store_.Snapshot();
  controllers_.LearnDefaults();

  auto creds = MintCredentials();
  if (!creds) return util::Fail(creds.error());
  token_ = creds->token;

  // The memory BIO reads straight from the credential string without copying it, so creds has to
  // stay alive while the PEM is parsed.
  BIO* certBio =
      BIO_new_mem_buf(creds->serverCert.data(), static_cast<int>(creds->serverCert.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO* keyBio = BIO_new_mem_buf(creds->serverKey.data(), static_cast<int>(creds->serverKey.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  BIO* caBio = BIO_new_mem_buf(creds->caCert.data(), static_cast<int>(creds->caCert.size()));
  X509* caCert = PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr);
  BIO_free(caBio);

  if (options_.host != "127.0.0.1" && options_.host != "localhost" && options_.host != "::1") {
    return util::Failf("--listen must be a loopback address, got {}", options_.host);
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_STORE_add_cert(store, caCert);
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(caCert)));
  // The context takes ownership of the name list, which is why it is not freed here.
  SSL_CTX_set_client_CA_list(ctx, names);
  // A client certificate is asked for but not required: bearer tokens work too.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The result is saved first so that the objects below are released on both paths. The context
  // holds its own references to them.
  bool keyMatches = SSL_CTX_check_private_key(ctx) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(caCert);
  if (!keyMatches) {
    SSL_CTX_free(ctx);
    return util::Failf("setting up TLS failed");
  }

  // The API itself: plain HTTP/1.1 on a loopback port of its own, behind the front.
  http_ = std::make_unique<httplib::Server>();
  // The library keeps a connection on one pool thread while it is open, so 32 bounds the
  // connections served at once, long watches included. The server owns the returned pool.
  http_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  http_->set_keep_alive_max_count(1000000);
  http_->set_keep_alive_timeout(60);
  http_->set_tcp_nodelay(true);
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  http_->set_payload_max_length(64 << 20);
  // One handler takes every path and method, and the routing happens in Handle. It captures this,
  // so the HTTP server must not outlive the Server that owns it.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);
  http_->Options(".*", handler);
  // Binds a free port chosen by the system. Requests are not accepted until Run, and a result of 0
  // or less is reported below before the front listens.
  int backendPort = http_->bind_to_any_port("127.0.0.1");

  FrontOptions fo;
  fo.host = options_.host;
  fo.port = options_.port;
  fo.backendPort = backendPort;
  fo.http1Only = options_.http1Only;
  fo.maxConcurrentStreams = options_.maxConcurrentStreams;
  front_ = std::make_unique<Front>(fo, ctx);
  if (backendPort <= 0) return util::Failf("cannot listen on 127.0.0.1 for the API");
  if (auto s = front_->Listen(); !s) return s;
  // Comes last because the kubeconfig contains the URL, and with it the front's port.
  return WriteKubeconfig(*creds);
}

void Server::Run() {
  // The front is started first because the next call blocks until the HTTP server is stopped. Stop
  // must therefore come from another thread.
  front_->Start();
  http_->listen_after_bind();
}

void Server::Stop() {
  // The flag and the closed store come first so that waiting watches wake up and end before the
  // servers are stopped. The pointer checks let this run, also from the destructor, when Setup
  // failed early or was never called.
  stopping_ = true;
  store_.Close();
  if (front_) front_->Stop();
  if (http_) http_->stop();
}

}  // namespace drel::emulator

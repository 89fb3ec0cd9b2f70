// kube-emulator: a small Kubernetes API server for tests and demos.
//
//   kube-emulator serve --dir DIR [--listen 127.0.0.1:0] [--crds PATH]... [--seed FILE]...
//                       [--controllers management|workload|none] [--http1-only]
//                       [--max-concurrent-streams N]
//
// Clients speak HTTP/2 or HTTP/1.1 over TLS (ALPN); --http1-only offers HTTP/1.1 alone,
// as a server behind a proxy that speaks nothing newer.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "server.h"

namespace {

const char* kUsage =
    "usage: kube-emulator serve --dir DIR [--listen 127.0.0.1:0] [--crds PATH]... "
    "[--seed FILE]... [--controllers management|workload|none] [--http1-only] "
    "[--max-concurrent-streams N]\n";

// Returns the exit status as well as printing, so a caller can end main with `return Fail(...)`.
// Status 1 covers bad flags and a failed setup; a missing `serve` command exits with 2 instead.
int Fail(const std::string& message) {
  std::cerr << "kube-emulator: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using drel::emulator::ServerOptions;
  if (argc < 2 || std::string(argv[1]) != "serve") {
    std::cerr << kUsage;
    return 2;
  }
  ServerOptions opts;
  std::string listen = "127.0.0.1:0";
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Splits at the first '=', so the value may hold more of them: --seed=a=b gives --seed and
    // "a=b".
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // This switch takes no value: --http1-only=true falls through to the unknown flag error.
    if (arg == "--http1-only" && !inlineValue) {
      opts.http1Only = true;
      continue;
    }
    // Names are checked before a value is taken, so a misspelt last flag is reported as unknown
    // and not as lacking an argument.
    if (arg != "--dir" && arg != "--max-concurrent-streams" && arg != "--listen" &&
        arg != "--crds" && arg != "--seed" && arg != "--controllers") {
      return Fail("unknown flag: " + arg + "\n" + kUsage);
    }
    if (!inlineValue) {
      if (i + 1 >= argc) return Fail("flag needs an argument: " + arg);
      value = argv[++i];
    }
    // --crds and --seed add up in the order given; for the other flags the last one wins.
    if (arg == "--dir") opts.dir = value;
    if (arg == "--listen") listen = value;
    if (arg == "--crds") opts.crds.push_back(value);
    if (arg == "--seed") opts.seeds.push_back(value);
    if (arg == "--controllers") opts.controllers = value;
    if (arg == "--max-concurrent-streams") {
      try {
        opts.maxConcurrentStreams = std::stoi(value);
      } catch (...) {
        opts.maxConcurrentStreams = 0;
      }
      if (opts.maxConcurrentStreams <= 0) {
        return Fail("--max-concurrent-streams must be a positive number, got " + value);
      }
    }
  }
  if (opts.dir.empty()) return Fail("--dir is required");
  if (opts.controllers != "management" && opts.controllers != "workload" &&
      opts.controllers != "none") {
    return Fail("--controllers must be management, workload or none, got " + opts.controllers);
  }
  // The last colon separates the port, since an IPv6 host has colons of its own: [::1]:8080 gives
  // "[::1]" and "8080".
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return Fail("--listen must be HOST:PORT, got " + listen);
  opts.host = listen.substr(0, colon);
  // The brackets belong to the HOST:PORT notation, not to the address, so [::1] becomes ::1.
  if (opts.host.starts_with("[") && opts.host.ends_with("]")) {
    opts.host = opts.host.substr(1, opts.host.size() - 2);
  }
  try {
    opts.port = std::stoi(listen.substr(colon + 1));
  } catch (...) {
    return Fail("--listen must be HOST:PORT, got " + listen);
  }

  // Signals are taken by one thread so the server stops cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Must come before the server or any thread is created: new threads inherit this mask, and a
  // thread without it could take the signal with its default action and end the process before
  // sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the peer has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  drel::emulator::Server server(opts);
  if (auto s = server.Setup(); !s) return Fail(s.error().Text());
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
  });
  waiter.detach();
  // Printed only once Setup has succeeded, and flushed by endl so that a parent process reading a
  // pipe gets the line before Run is entered.
  std::cout << "ready " << server.URL() << std::endl;
  server.Run();
  return 0;
}

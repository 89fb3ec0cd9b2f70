#pragma once

// The receiving end of a streamed answer (a watch) on a curl handle, kept
// apart from the transport's ordinary requests.

#include <curl/curl.h>

#include <string>

#include "kube/transport.h"

namespace drel::kube {

struct StreamSink {
  CURL* handle = nullptr;
  const StreamHandlers* handlers = nullptr;
  std::string errorBody;  // the body of an answer outside 2xx
  bool stopped = false;   // a handler ended the answer
  bool answered = false;  // handlers->answered has been told

  // curl's write callback (the sink as its data): a 2xx body goes to
  // handlers->data, any other is kept up to a limit.
  static size_t Write(char* data, size_t size, size_t n, void* sink);
  // From curl's progress callback: false once a handler wants the answer ended.
  bool KeepGoing();
};

}  // namespace drel::kube

/*
 * Streaming fails at once here with code 405, on which ObjectFollower gives up watches for plain
 * reads.
 */
#include "kube/transport.h"

namespace drel::kube {

util::Result<HTTPResponse> Transport::Stream(const HTTPRequest& request, const StreamHandlers&) {
  return util::Fail(
      util::Errorf("{} {}: this connection cannot stream answers", request.method, request.path)
          .WithAPIStatus(405, "MethodNotAllowed"));
}

}  // namespace drel::kube

/*
 * Turns a JSON value or an APIError into an HTTP answer, an error supplying its own status code.
 */
#include "reply.h"

#include <httplib.h>

namespace drel::emulator {

void SendJSON(httplib::Response& res, int code, const Json& body) {
  res.status = code;
  res.set_content(util::MarshalJSON(body) + "\n", "application/json");
}

void SendError(httplib::Response& res, const APIError& e) { SendJSON(res, e.code, e.ToStatus()); }

}  // namespace drel::emulator

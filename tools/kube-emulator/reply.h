#pragma once

#include "types.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace drel::emulator {

// Writing answers: a JSON body, or a failure as a Status.
void SendJSON(httplib::Response& res, int code, const Json& body);
void SendError(httplib::Response& res, const APIError& e);

}  // namespace drel::emulator

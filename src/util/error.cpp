/*
 * Builds and searches chains of errors, each owning its cause through a shared pointer. Text joins
 * the messages from the outside in, while the reason and permanence tests look at every link, so
 * wrapping hides neither.
 */
#include "util/error.h"

#include "util/strings.h"

namespace drel::util {

std::string Error::Text() const {
  std::string out = message_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    // Links with an empty message add no text and no separator, so wrapping with "" prints just
    // the cause.
    if (!c->message_.empty()) {
      if (!out.empty()) out += ": ";
      out += c->message_;
    }
  }
  return out;
}

Error Wrap(Error cause, std::string message) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool HasReason(const Error& e, std::string_view reason) {
  for (const Error* c = &e; c != nullptr; c = c->Cause()) {
    if (c->Reason() == reason) return true;
  }
  return false;
}

bool IsNotFound(const Error& e) { return HasReason(e, "NotFound"); }
bool IsAlreadyExists(const Error& e) { return HasReason(e, "AlreadyExists"); }
bool IsConflict(const Error& e) { return HasReason(e, "Conflict"); }

bool IsPermanent(const Error& e) {
  for (const Error* c = &e; c != nullptr; c = c->Cause()) {
    if (c->Permanent()) return true;
  }
  return false;
}

bool IsDeniedRequestError(const Error& e) {
  // Webhooks word it in any letter case.
  return ToLower(e.Text()).find("denied the request") != std::string::npos;
}

}  // namespace drel::util

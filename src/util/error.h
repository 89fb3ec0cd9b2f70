#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace drel::util {

// An error value. It prints as its own message followed by ": " and the text of
// the error it wraps, so the text reads from the outermost operation down to the
// root cause. API errors keep the HTTP code and the Kubernetes Status reason so
// callers can recognise them through any amount of wrapping.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The full text: own message, then ": " and the cause's text.
  std::string Text() const;
  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  int Code() const { return code_; }
  const std::string& Reason() const { return reason_; }
  Error& WithAPIStatus(int code, std::string reason) {
    code_ = code;
    reason_ = std::move(reason);
    return *this;
  }

  // Marks an error that retrying cannot heal (a host name that does not
  // exist): loops that retry transient failures stop at it.
  Error& MarkPermanent() {
    permanent_ = true;
    return *this;
  }
  bool Permanent() const { return permanent_; }
  friend Error Wrap(Error cause, std::string message);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int code_ = 0;
  std::string reason_;
  bool permanent_ = false;
};

// Wraps cause with message; prints as "message: cause". An empty message gives
// back the cause's text alone.
Error Wrap(Error cause, std::string message);

template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(f, std::forward<Args>(args)...));
}

// A value or the error that prevented it. Like LLVM's Expected and abseil's
// StatusOr, a result must be looked at: the compiler rejects a call whose
// result is dropped. Where dropping one is right, say so with IgnoreError().
//
//   util::Result<std::string> name = ReadName(path);
//   if (!name) return util::Fail(util::Wrap(name.error(), "reading the name"));
//   use(*name);
//   Cleanup(tmp).IgnoreError();  // best effort: the run already failed
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}

  // Drops the result on purpose.
  void IgnoreError() const {}
};

// Success, or the error that prevented it; as Result, it must be looked at.
class [[nodiscard]] Status : public std::expected<void, Error> {
 public:
  using std::expected<void, Error>::expected;
  Status(std::expected<void, Error> e) : std::expected<void, Error>(std::move(e)) {}

  // Drops the status on purpose.
  void IgnoreError() const {}
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Errorf(f, std::forward<Args>(args)...));
}

// Kubernetes Status reasons, matched anywhere in the chain.
bool HasReason(const Error& e, std::string_view reason);
bool IsNotFound(const Error& e);
bool IsAlreadyExists(const Error& e);
bool IsConflict(const Error& e);
// Marked permanent anywhere in the chain.
bool IsPermanent(const Error& e);
// An admission webhook refused the request ("... denied the request ...").
bool IsDeniedRequestError(const Error& e);

}  // namespace drel::util

template <>
struct fmt::formatter<drel::util::Error> : fmt::formatter<std::string> {
  auto format(const drel::util::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.Text(), ctx);
  }
};

#pragma once

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::logging {

// One entry of a key/value list handed to a logging operation. Keys must be
// strings; the value of "msg" must be a string and the value of "error" an
// error. Other values are written as JSON: strings quoted, numbers bare,
// util::Json as it is (records convert themselves to util::Json first).
class Value {
 public:
  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) = default;

  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
      Value(T&& v) {  // NOLINT(google-explicit-constructor): pairs are written inline
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, util::Error>) {
      error_ = std::forward<T>(v);
    } else if constexpr (nlohmann::detail::is_basic_json<D>::value) {
      json_ = util::Json(std::forward<T>(v));
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
      string_ = std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<D, bool>) {
      json_ = v;
    } else if constexpr (std::is_floating_point_v<D>) {
      json_ = static_cast<double>(v);
    } else if constexpr (std::is_integral_v<D>) {
      json_ = v;
    } else {
      static_assert(std::is_constructible_v<util::Json, T>,
                    "log values must be strings, numbers, errors or convertible to util::Json");
      json_ = util::Json(std::forward<T>(v));
    }
  }

  bool IsString() const { return string_.has_value(); }
  bool IsError() const { return error_.has_value(); }
  // Valid only when IsString() / IsError().
  const std::string& String() const { return *string_; }
  const util::Error& Err() const { return *error_; }

  // The value's plain text, as %s or %v print it.
  std::string Text() const;
  // The value as JSON text; fails for values JSON cannot hold (NaN, infinities).
  util::Result<std::string> Encode() const;

 private:
  std::optional<std::string> string_;
  std::optional<util::Error> error_;
  util::Json json_;
};

using Pairs = std::vector<Value>;

// A message argument that also records where the logging call was made, so
// every header names the code that logged the line.
struct Msg {
  Msg(const char* t, std::source_location l = std::source_location::current())  // NOLINT
      : text(t), loc(l) {}
  Msg(std::string_view t, std::source_location l = std::source_location::current())  // NOLINT
      : text(t), loc(l) {}
  Msg(const std::string& t, std::source_location l = std::source_location::current())  // NOLINT
      : text(t), loc(l) {}
  std::string_view text;
  std::source_location loc;
};

// A compile-time checked fmt format string that records the call site.
template <typename... Args>
struct Fmt {
  template <typename S>
  requires std::convertible_to<const S&, std::string_view>
  consteval Fmt(const S& s,  // NOLINT(google-explicit-constructor)
                std::source_location l = std::source_location::current())
      : str(s), loc(l) {}
  fmt::format_string<Args...> str;
  std::source_location loc;
};

}  // namespace drel::logging

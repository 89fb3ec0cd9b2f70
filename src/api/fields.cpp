#include "api/fields.h"

#include <cmath>
#include <exception>

#include "util/base64.h"

namespace drel::api {

std::string JSONTypeName(const util::Json& v) {
  switch (v.type()) {
    case util::Json::value_t::null:
      return "null";
    case util::Json::value_t::boolean:
      return "boolean";
    case util::Json::value_t::number_integer:
    case util::Json::value_t::number_unsigned:
    case util::Json::value_t::number_float:
      return "number";
    case util::Json::value_t::string:
      return "string";
    case util::Json::value_t::array:
      return "array";
    case util::Json::value_t::object:
      return "object";
    default:
      return "unsupported value";
  }
}

util::Error TypeMismatch(const std::string& path, std::string_view want, const util::Json& got) {
  std::string where = path.empty() ? "" : path + ": ";
  return util::Errorf("{}expected {}, got {}", where, want, JSONTypeName(got));
}

util::Status DecodeInteger(int64_t& out, const util::Json& j, const std::string& path, int64_t min,
                           int64_t max) {
  std::string where = path.empty() ? "" : path + ": ";
  // is_number_integer() holds for unsigned values too, so they go first.
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) {
      return util::Failf("{}number {} out of range", where, u);
    }
    out = static_cast<int64_t>(u);
  } else if (j.is_number_integer()) {
    out = j.get<int64_t>();
  } else if (j.is_number_float()) {
    double d = j.get<double>();
    if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) {
      return util::Failf("{}expected integer, got {}", where, util::MarshalJSON(j));
    }
    out = static_cast<int64_t>(d);
  } else {
    return util::Fail(TypeMismatch(path, "integer", j));
  }
  if (out < min || out > max) return util::Failf("{}number {} out of range", where, out);
  return {};
}

util::Status GuardDecode(const std::function<util::Status()>& decode) {
  try {
    return decode();
  } catch (const std::exception& e) {
    return util::Failf("malformed value: {}", e.what());
  }
}

}  // namespace drel::api

namespace drel::api {

util::Json Base64MapCodec::Encode(const M& m, const EncodeOptions&) {
  util::Json out = util::Json::object();
  for (const auto& [k, v] : m) util::AppendNewKey(out, k, util::Base64Encode(v));
  return out;
}

util::Status Base64MapCodec::Decode(M& out, const util::Json& j, const std::string& path) {
  M text;
  if (auto st = Codec<M>::Decode(text, j, path); !st) return st;
  M bytes;
  for (auto& [k, v] : text) {
    auto b = util::Base64Decode(v);
    if (!b) return util::Fail(util::Wrap(b.error(), JoinPath(path, k)));
    bytes.emplace(k, std::move(*b));
  }
  if (!j.is_null()) out = std::move(bytes);
  return {};
}

}  // namespace drel::api

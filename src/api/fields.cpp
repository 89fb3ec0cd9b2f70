/*
 * Converts records to and from JSON by walking a table of type-erased fields, so the same loops
 * serve records of different types. An entry finds its member inside the record and can encode it,
 * decode it or test it for emptiness. Decoding gathers undeclared keys and encoding puts them
 * back. Failures are returned as a status that usually names the path of the value, and decoding
 * stops at the first one, with earlier fields already changed.
 */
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

// Accepts whole numbers in integer or floating form: 3 and 3.0 both give 3, while 3.5 is refused.
// The limits let narrower integer types share this code; max must not be negative, and out is
// meaningful only on success.
util::Status DecodeInteger(int64_t& out, const util::Json& j, const std::string& path, int64_t min,
                           int64_t max) {
  std::string where = path.empty() ? "" : path + ": ";
  // is_number_integer() holds for unsigned values too, so they go first.
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    // Checked before the cast, since a large unsigned value would wrap: 18446744073709551615 would
    // become -1 and could pass the final range check.
    if (u > static_cast<uint64_t>(max)) {
      return util::Failf("{}number {} out of range", where, u);
    }
    out = static_cast<int64_t>(u);
  } else if (j.is_number_integer()) {
    out = j.get<int64_t>();
  } else if (j.is_number_float()) {
    double d = j.get<double>();
    // The bounds lie just inside the int64_t range, about 9.22e18, because casting a double from
    // outside it is undefined. NaN fails the first test, as it differs from itself, and the
    // infinities fail the bounds.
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

bool FieldList::Declares(std::string_view key) const {
  for (const auto& f : entries) {
    if (f.key == key) return true;
  }
  return false;
}

// The void pointer must address a record of the type the table was built for; the compiler cannot
// check this.
util::Json EncodeFields(const void* r, const FieldList& table, const EncodeOptions& o) {
  util::Json out = util::Json::object();
  for (const auto& f : table.entries) {
    const void* v = f.At(r);
    switch (f.presence) {
      case Presence::kRequired:
        out[std::string(f.key)] = f.encode(v, o);
        break;
      case Presence::kOptional:
        if (!f.isEmpty(v)) out[std::string(f.key)] = f.encode(v, o);
        break;
      case Presence::kNullIfEmpty:
        out[std::string(f.key)] = f.isEmpty(v) ? util::Json(nullptr) : f.encode(v, o);
        break;
    }
  }
  // The accessor takes a non-const pointer because decoding writes through it too; here the result
  // is only read.
  const util::Json* unknown =
      table.unknown != nullptr ? table.unknown(const_cast<void*>(r)) : nullptr;
  if (unknown != nullptr && o.unknown && unknown->is_object()) {
    // Only a declared key can be in out already; looking up every other
    // one would make writing quadratic in the number of unknown keys.
    for (auto it = unknown->begin(); it != unknown->end(); ++it) {
      if (table.Declares(it.key())) {
        // DecodeFields does not store declared keys in unknown, so one found here was put there by
        // other code. The field's own value wins if it was written.
        if (!out.contains(it.key())) out[it.key()] = it.value();
      } else {
        util::AppendNewKey(out, it.key(), it.value());
      }
    }
  }
  return out;
}

// A record that holds nothing but undeclared keys counts as not empty.
bool FieldsEmpty(const void* r, const FieldList& table) {
  for (const auto& f : table.entries) {
    if (!f.isEmpty(f.At(r))) return false;
  }
  if (table.unknown == nullptr) return true;
  const util::Json& unknown = *table.unknown(const_cast<void*>(r));
  return !unknown.is_object() || unknown.empty();
}

// Null and missing keys leave members as they were, so decoding into a used record merges with its
// old values. Start from a fresh record to get exactly what the JSON says.
util::Status DecodeFields(void* r, const FieldList& table, const util::Json& j,
                          const std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_object()) return util::Fail(TypeMismatch(path, "object", j));
  for (const auto& f : table.entries) {
    auto it = j.find(std::string(f.key));
    if (it == j.end()) continue;
    if (auto st = f.decode(f.At(r), *it, JoinPath(path, f.key)); !st) return st;
  }
  if (table.unknown != nullptr) {
    // Built anew each time, so undeclared keys from an earlier decode do not linger.
    util::Json keys = util::Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!table.Declares(it.key())) util::AppendNewKey(keys, it.key(), it.value());
    }
    *table.unknown(r) = std::move(keys);
  }
  return {};
}

// Turns exceptions thrown while decoding, such as those of the JSON library, into a failed status.
// The record may be partly filled by then.
util::Status DecodeFieldsGuarded(void* r, const FieldList& table, const util::Json& j,
                                 const std::string& path) {
  try {
    return DecodeFields(r, table, j, path);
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

// Works in two stages, text first and then bytes, and touches out only after each value has
// decoded. One bad value therefore leaves the old map whole, and the error names its key.
util::Status Base64MapCodec::Decode(M& out, const util::Json& j, const std::string& path) {
  M text;
  if (auto st = Codec<M>::Decode(text, j, path); !st) return st;
  M bytes;
  for (auto& [k, v] : text) {
    auto b = util::Base64Decode(v);
    if (!b) return util::Fail(util::Wrap(b.error(), JoinPath(path, k)));
    bytes.emplace(k, std::move(*b));
  }
  // For null the decoded map is empty, and assigning it would wipe out instead of leaving it alone
  // as DecodeFields does.
  if (!j.is_null()) out = std::move(bytes);
  return {};
}

}  // namespace drel::api

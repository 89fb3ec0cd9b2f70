/*
 * Decodes protobuf bodies of built-in Kubernetes kinds into JSON objects. DecodeProtobufObject
 * opens the envelope and passes the raw object to Decode, which reads tag after tag with a Reader,
 * looks the field numbers up in the Messages table and recurses into nested messages. Reader does
 * not throw: bad input clears its ok flag, which ends the loops over it, and the flag then tells
 * whether the bytes read were well formed.
 */
#include "proto.h"

#include <ctime>
#include <map>

#include "meta_values.h"
#include "util/base64.h"

namespace drel::emulator {
namespace {

// Settles both the wire type Decode expects and the JSON it writes: Int and Bool arrive as
// varints, the others length-delimited. Time becomes RFC 3339 text, and MapBytes values become
// base64.
enum class Kind { String, Bytes, Int, Bool, Time, Message, MapString, MapBytes };

// json is the key written to the output, and message names the entry of Messages to decode a
// nested value with. A repeated field collects its values in an array.
struct FieldDef {
  FieldDef(std::string j, Kind k, bool r = false, std::string m = "")
      : json(std::move(j)), kind(k), repeated(r), message(std::move(m)) {}
  std::string json;
  Kind kind;
  bool repeated;
  std::string message;  // for Kind::Message
};

using MessageDef = std::map<int, FieldDef>;

// Keyed by message name, then by field number. The numbers are the wire contract with the clients:
// a wrong one would file a value under another key, and Decode skips a number that is not listed.
// The table is built once, on the first call.
const std::map<std::string, MessageDef>& Messages() {
  static const std::map<std::string, MessageDef> defs = {
      {"ObjectMeta",
       {{1, {"name", Kind::String}},
        {2, {"generateName", Kind::String}},
        {3, {"namespace", Kind::String}},
        {4, {"selfLink", Kind::String}},
        {5, {"uid", Kind::String}},
        {6, {"resourceVersion", Kind::String}},
        {7, {"generation", Kind::Int}},
        {8, {"creationTimestamp", Kind::Time}},
        {9, {"deletionTimestamp", Kind::Time}},
        {10, {"deletionGracePeriodSeconds", Kind::Int}},
        {11, {"labels", Kind::MapString}},
        {12, {"annotations", Kind::MapString}},
        {13, {"ownerReferences", Kind::Message, true, "OwnerReference"}},
        {14, {"finalizers", Kind::String, true}}}},
      {"OwnerReference",
       {{1, {"kind", Kind::String}},
        {3, {"name", Kind::String}},
        {4, {"uid", Kind::String}},
        {5, {"apiVersion", Kind::String}},
        {6, {"controller", Kind::Bool}},
        {7, {"blockOwnerDeletion", Kind::Bool}}}},
      {"ConfigMap",
       {{1, {"metadata", Kind::Message, false, "ObjectMeta"}},
        {2, {"data", Kind::MapString}},
        {3, {"binaryData", Kind::MapBytes}},
        {4, {"immutable", Kind::Bool}}}},
      {"Secret",
       {{1, {"metadata", Kind::Message, false, "ObjectMeta"}},
        {2, {"data", Kind::MapBytes}},
        {3, {"type", Kind::String}},
        {4, {"stringData", Kind::MapString}},
        {5, {"immutable", Kind::Bool}}}},
      {"Namespace",
       {{1, {"metadata", Kind::Message, false, "ObjectMeta"}},
        {2, {"spec", Kind::Message, false, "NamespaceSpec"}},
        {3, {"status", Kind::Message, false, "NamespaceStatus"}}}},
      {"NamespaceSpec", {{1, {"finalizers", Kind::String, true}}}},
      {"NamespaceStatus", {{1, {"phase", Kind::String}}}},
      {"ServiceAccount",
       {{1, {"metadata", Kind::Message, false, "ObjectMeta"}},
        {2, {"secrets", Kind::Message, true, "ObjectReference"}},
        {3, {"imagePullSecrets", Kind::Message, true, "LocalObjectReference"}},
        {4, {"automountServiceAccountToken", Kind::Bool}}}},
      {"ObjectReference",
       {{1, {"kind", Kind::String}},
        {2, {"namespace", Kind::String}},
        {3, {"name", Kind::String}},
        {4, {"uid", Kind::String}},
        {5, {"apiVersion", Kind::String}},
        {6, {"resourceVersion", Kind::String}},
        {7, {"fieldPath", Kind::String}}}},
      {"LocalObjectReference", {{1, {"name", Kind::String}}}},
      {"ClusterRole",
       {{1, {"metadata", Kind::Message, false, "ObjectMeta"}},
        {2, {"rules", Kind::Message, true, "PolicyRule"}},
        {3, {"aggregationRule", Kind::Message, false, "AggregationRule"}}}},
      {"PolicyRule",
       {{1, {"verbs", Kind::String, true}},
        {2, {"apiGroups", Kind::String, true}},
        {3, {"resources", Kind::String, true}},
        {4, {"resourceNames", Kind::String, true}},
        {5, {"nonResourceURLs", Kind::String, true}}}},
      {"AggregationRule", {{1, {"clusterRoleSelectors", Kind::Message, true, "LabelSelector"}}}},
      {"LabelSelector",
       {{1, {"matchLabels", Kind::MapString}},
        {2, {"matchExpressions", Kind::Message, true, "LabelSelectorRequirement"}}}},
      {"LabelSelectorRequirement",
       {{1, {"key", Kind::String}},
        {2, {"operator", Kind::String}},
        {3, {"values", Kind::String, true}}}},
      {"ClusterRoleBinding",
       {{1, {"metadata", Kind::Message, false, "ObjectMeta"}},
        {2, {"subjects", Kind::Message, true, "Subject"}},
        {3, {"roleRef", Kind::Message, false, "RoleRef"}}}},
      {"Subject",
       {{1, {"kind", Kind::String}},
        {2, {"apiGroup", Kind::String}},
        {3, {"name", Kind::String}},
        {4, {"namespace", Kind::String}}}},
      {"RoleRef",
       {{1, {"apiGroup", Kind::String}}, {2, {"kind", Kind::String}}, {3, {"name", Kind::String}}}},
  };
  return defs;
}

// A cursor over bytes it does not own: the views it returns point into the same buffer, which must
// outlive them. Once ok is false it stays false.
struct Reader {
  std::string_view data;
  size_t pos = 0;
  bool ok = true;

  bool Done() const { return pos >= data.size() || !ok; }
  // Seven bits per byte, lowest group first, with the high bit set while more follow: 0xAC 0x02 is
  // 44 + (2 << 7) = 300.
  uint64_t Varint() {
    uint64_t v = 0;
    // Allows ten bytes, enough for 64 bits; a tenth byte that still announces another is an error.
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= data.size()) {
        ok = false;
        return 0;
      }
      unsigned char b = data[pos++];
      v |= uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    ok = false;
    return 0;
  }
  std::string_view Bytes() {
    uint64_t n = Varint();
    // Compares the length with what is left, because pos + n could wrap around for a huge n and
    // pass the test.
    if (!ok || n > data.size() - pos) {
      ok = false;
      return {};
    }
    std::string_view s = data.substr(pos, n);
    pos += n;
    return s;
  }
  // Moves past a value of a known wire type without interpreting it: a varint, 8 bytes, a
  // length-delimited run or 4 bytes. Other wire types, groups among them, have no length to go by
  // here and count as malformed.
  void Skip(int wire) {
    if (wire == 0)
      Varint();
    else if (wire == 1)
      pos += 8;
    else if (wire == 2)
      Bytes();
    else if (wire == 5)
      pos += 4;
    else
      ok = false;
    // The fixed-width steps advance without looking, so running past the end is caught here.
    if (pos > data.size()) ok = false;
  }
};

Result<Json> Decode(std::string_view data, const std::string& message);

// A map entry: key = field 1, value = field 2.
bool DecodeEntry(std::string_view data, std::string& key, std::string& value) {
  Reader r{data};
  while (!r.Done()) {
    uint64_t tag = r.Varint();
    // The low three bits of a tag are the wire type and the rest the field number: 0x12 is field
    // 2, length-delimited.
    int field = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    if (wire == 2 && (field == 1 || field == 2)) {
      (field == 1 ? key : value) = std::string(r.Bytes());
    } else {
      r.Skip(wire);
    }
  }
  // A key or value missing from the entry keeps what the caller passed in, here the empty string,
  // which is also the protobuf default.
  return r.ok;
}

Result<Json> Decode(std::string_view data, const std::string& message) {
  const auto& defs = Messages();
  auto it = defs.find(message);
  if (it == defs.end()) return Fail(errors::BadRequest("no protobuf decoding for " + message));
  const MessageDef& def = it->second;
  Json out = Json::object();
  Reader r{data};
  auto bad = [] { return Fail(errors::BadRequest("malformed protobuf body")); };
  while (!r.Done()) {
    uint64_t tag = r.Varint();
    int field = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    auto f = def.find(field);
    // Unknown fields are skipped, as is usual for protobuf, so a message with fields outside the
    // table still decodes. A listed field with the wrong wire type is an error instead.
    if (f == def.end()) {
      r.Skip(wire);
      continue;
    }
    const FieldDef& fd = f->second;
    Json value;
    switch (fd.kind) {
      case Kind::String:
      case Kind::Bytes:
        if (wire != 2) return bad();
        value = std::string(r.Bytes());
        break;
      case Kind::Int:
        if (wire != 0) return bad();
        // A negative number is sent as its 64-bit two's complement, which the cast turns back.
        value = static_cast<int64_t>(r.Varint());
        break;
      case Kind::Bool:
        if (wire != 0) return bad();
        value = r.Varint() != 0;
        break;
      case Kind::Time: {
        if (wire != 2) return bad();
        // A time is a nested message. Only field 1, the seconds, is read, so any fraction is
        // dropped.
        Reader t{r.Bytes()};
        int64_t seconds = 0;
        while (!t.Done()) {
          uint64_t tt = t.Varint();
          if ((tt >> 3) == 1 && (tt & 7) == 0) {
            seconds = static_cast<int64_t>(t.Varint());
          } else {
            t.Skip(static_cast<int>(tt & 7));
          }
        }
        // Zero seconds leaves value null, and the field is then omitted instead of printed as
        // 1970.
        if (seconds != 0) value = FormatRFC3339(seconds);
        break;
      }
      case Kind::Message: {
        if (wire != 2) return bad();
        auto sub = Decode(r.Bytes(), fd.message);
        if (!sub) return sub;
        value = *sub;
        break;
      }
      case Kind::MapString:
      case Kind::MapBytes: {
        if (wire != 2) return bad();
        std::string k, v;
        if (!DecodeEntry(r.Bytes(), k, v)) return bad();
        // Every map entry arrives as its own occurrence of the field, so the object is made for
        // the first one and filled by the rest.
        if (!out.contains(fd.json)) out[fd.json] = Json::object();
        out[fd.json][k] = fd.kind == Kind::MapBytes ? util::Base64Encode(v) : v;
        // Skips the storing below, since the entry is already in place. If r itself ran out of
        // data, the check after the loop reports it.
        continue;
      }
    }
    if (!r.ok) return bad();
    // Comes before the test for defaults, so empty strings in lists survive: "" in the apiGroups
    // of a rule stands for the core API group.
    if (fd.repeated) {
      if (!out.contains(fd.json)) out[fd.json] = Json::array();
      out[fd.json].push_back(value);
    } else if (!value.is_null() && value != Json("") && value != Json(0) && value != Json(false)) {
      // A single value equal to the protobuf default ("", 0 or false) does not get here and is
      // left out of the JSON. A nested message that decodes to {} is kept.
      out[fd.json] = value;
    } else if (fd.json == "roleRef" || message == "RoleRef") {
      // Members of a RoleRef are written even when empty, so an empty apiGroup that was sent still
      // shows as "".
      out[fd.json] = value.is_null() ? Json("") : value;
    }
  }
  if (!r.ok) return bad();
  return out;
}

}  // namespace

Result<Json> DecodeProtobufObject(std::string_view body) {
  // The length is given because the prefix ends in a NUL, where a view made from the plain literal
  // would stop.
  static const std::string_view kMagic("k8s\0", 4);
  if (!body.starts_with(kMagic)) {
    return Fail(errors::BadRequest("the protobuf body lacks the k8s envelope"));
  }
  Reader r{body.substr(4)};
  std::string apiVersion, kind;
  std::string_view raw;
  while (!r.Done()) {
    uint64_t tag = r.Varint();
    int field = static_cast<int>(tag >> 3), wire = static_cast<int>(tag & 7);
    // Field 1 of the envelope holds the apiVersion and kind, field 2 the encoded object.
    if (field == 1 && wire == 2) {
      Reader tm{r.Bytes()};
      while (!tm.Done()) {
        uint64_t t = tm.Varint();
        if ((t & 7) == 2 && ((t >> 3) == 1 || (t >> 3) == 2)) {
          ((t >> 3) == 1 ? apiVersion : kind) = std::string(tm.Bytes());
        } else {
          tm.Skip(static_cast<int>(t & 7));
        }
      }
    } else if (field == 2 && wire == 2) {
      // Only remembered here and decoded after the loop, since the kind that selects its table
      // entry may come later in the bytes.
      raw = r.Bytes();
    } else {
      r.Skip(wire);
    }
  }
  if (!r.ok) return Fail(errors::BadRequest("malformed protobuf envelope"));
  auto obj = Decode(raw, kind);
  if (!obj) return obj;
  Json out = Json::object();
  // kind and apiVersion come from the envelope, as the encoded object does not carry them, and are
  // set ahead of its own fields.
  out["kind"] = kind;
  out["apiVersion"] = apiVersion;
  for (auto& [k, v] : obj->items()) out[k] = v;
  return out;
}

}  // namespace drel::emulator

// The resource verbs: get, list, create, update, patch, delete and
// deletecollection of a served kind, and the controllers' view of each write.
#include <httplib.h>

#include "patch.h"
#include "presentation.h"
#include "proto.h"
#include "reply.h"
#include "request_options.h"
#include "server.h"
#include "table.h"
#include "util/strings.h"
#include "util/yaml.h"

namespace drel::emulator {
namespace {

// kubectl asks for a table with an Accept header such as
// application/json;as=Table;v=v1;g=meta.k8s.io. A plain search suffices, and the order of
// alternatives in the header is not weighed.
bool WantsTable(const httplib::Request& req) {
  return req.get_header_value("Accept").find("as=Table") != std::string::npos;
}

}  // namespace

// Runs the checks on subresource, parameters, patch type, delete body and dry run first, so a
// request they refuse never reaches the store. After that each verb makes its store call, tells
// the controllers through Notify if the write succeeded and was no dry run, and answers through
// reply.
void Server::HandleResource(const httplib::Request& req, httplib::Response& res, const Target& tg,
                            const std::string& verb) {
  const ResourceType& t = *tg.type;
  if (!tg.subresource.empty()) {
    // Status is the one subresource served, and only for kinds that declare it. A wrong verb on it
    // gives method not allowed; another subresource, or status on a kind without it, gives not
    // found.
    bool ok = tg.subresource == "status" && t.statusSubresource &&
              (verb == "get" || verb == "update" || verb == "patch");
    if (!ok) {
      SendError(res, tg.subresource == "status" && t.statusSubresource ? errors::MethodNotAllowed()
                                                                       : errors::NotFoundPath());
      return;
    }
  }
  // This has to come before the list branch, where ParseListOptions converts the limit and would
  // throw on bad text.
  if (auto bad = BadParams(req)) return SendError(res, *bad);
  if (verb == "patch") {
    // The patch type is checked before the options, as the API server's patch handler does.
    std::string type = MediaType(req.get_header_value("Content-Type"));
    if (auto bad = RefusedPatchType(t, type)) return SendError(res, *bad);
    if (auto bad = BadPatchOptions(req, type)) return SendError(res, *bad);
  }
  // Stays an empty object for the other verbs, so ParseDryRun then looks at the query alone.
  Json deleteBody = Json::object();
  if (verb == "delete" || verb == "deletecollection") {
    auto b = ParseDeleteBody(req);
    if (!b) return SendError(res, b.error());
    deleteBody = *b;
  }
  auto dryRun = ParseDryRun(req, verb, deleteBody);
  if (!dryRun) return SendError(res, dryRun.error());
  std::vector<std::string> warnings;
  WriteOptions wo;
  wo.dryRun = *dryRun;
  wo.fieldValidation = Param(req, "fieldValidation");
  // The store gets a pointer to this local list; reply reads it after the store call has returned.
  wo.warnings = &warnings;
  // Picks the decoder by a substring of Content-Type; a missing or unfamiliar type is read as
  // JSON. Create and update use it, while patch hands its raw body to the store, since a patch is
  // not an object of the kind.
  auto parseBody = [&]() -> Result<Json> {
    std::string ct = req.get_header_value("Content-Type");
    if (ct.find("protobuf") != std::string::npos) return DecodeProtobufObject(req.body);
    if (ct.find("cbor") != std::string::npos) {
      return Fail(APIError{415, "UnsupportedMediaType",
                           "the body of the request was in an unknown format - accepted media "
                           "types include: application/json, application/yaml",
                           nullptr});
    }
    if (ct.find("yaml") != std::string::npos) {
      auto j = util::YAMLToJSON(req.body, true);
      if (!j) return Fail(errors::BadRequest(j.error().Text()));
      return *j;
    }
    auto j = util::ParseJSON(req.body);
    if (!j)
      return Fail(errors::BadRequest(t.kind + " in version \"" + t.version +
                                     "\" cannot be handled as a " + t.kind + ": " +
                                     j.error().Text()));
    return *j;
  };
  auto reply = [&](int code, const Result<Json>& r) {
    // Warnings go out before the result is looked at, so a failed write carries them too.
    // set_header adds a header and does not replace one, so each warning keeps its own.
    for (const auto& w : warnings) {
      res.set_header("Warning", "299 - " + util::GoQuote(w));
    }
    if (!r) {
      // The error brings its own status code and the code argument is dropped, which is why early
      // failures pass 0.
      SendError(res, r.error());
      return;
    }
    const Json& obj = *r;
    // Both the list kind and an items field are required, so a single object is not taken for a
    // list.
    bool isList = obj.value("kind", "") == t.listKind && obj.contains("items");
    // A Status and the answer to a single delete stay plain JSON even when a table was asked for.
    if (WantsTable(req) && verb != "delete" && obj.value("kind", "") != "Status") {
      Json tableInput = obj;
      SendJSON(res, code, ToTable(t, tableInput, isList));
      return;
    }
    if (isList) {
      res.status = code;
      res.set_content(PresentList(t, obj), "application/json");
      return;
    }
    SendJSON(res, code, obj.value("kind", "") == "Status" ? obj : Present(t, obj));
  };
  if (verb == "get") {
    // The controllers can make a stored object look absent to a get. The list branch below does
    // not ask them.
    if (controllers_.HideOnRead(t, tg.ns, tg.name))
      return reply(200, Fail(errors::NotFound(t, tg.name)));
    return reply(200, store_.Get(t, tg.ns, tg.name));
  }
  if (verb == "list") return reply(200, store_.List(t, tg.ns, ParseListOptions(req)));
  if (verb == "watch") return Watch(req, res, tg);
  if (verb == "create") {
    if (!tg.name.empty()) return reply(0, Fail(errors::MethodNotAllowed()));
    auto body = parseBody();
    if (!body) return reply(0, body);
    // The revision is read before the write, so that Notify finds the events of this write after
    // it. Reading it afterwards would miss the deletions the write caused.
    uint64_t since = store_.CurrentRV();
    auto r = store_.Create(t, tg.ns, *body, wo);
    // The path of a create holds no name, so the name is taken from the stored object.
    if (r && !wo.dryRun) Notify("create", t, tg.ns, (*r)["metadata"].value("name", ""), *r, since);
    return reply(201, r);
  }
  if (verb == "update") {
    auto body = parseBody();
    if (!body) return reply(0, body);
    uint64_t since = store_.CurrentRV();
    // The flag tells the store that the write came through a subresource, which after the check at
    // the top can only be status.
    auto r = store_.Update(t, tg.ns, tg.name, *body, !tg.subresource.empty(), wo);
    if (r && !wo.dryRun) Notify("update", t, tg.ns, tg.name, *r, since);
    return reply(200, r);
  }
  if (verb == "patch") {
    uint64_t since = store_.CurrentRV();
    auto r = store_.Patch(t, tg.ns, tg.name, req.get_header_value("Content-Type"), req.body,
                          !tg.subresource.empty(), wo);
    if (r && !wo.dryRun) Notify("patch", t, tg.ns, tg.name, *r, since);
    return reply(200, r);
  }
  if (verb == "delete" || verb == "deletecollection") {
    DeleteOptions options = ToDeleteOptions(deleteBody, wo.dryRun);
    uint64_t since = store_.CurrentRV();
    auto r = verb == "delete" ? store_.Delete(t, tg.ns, tg.name, options)
                              : store_.DeleteCollection(t, tg.ns, Param(req, "labelSelector"),
                                                        Param(req, "fieldSelector"), options);
    // Notify skips its first step for these two verbs and reports removed objects from the store's
    // events, so it does not matter that tg.name is empty for a deletecollection.
    if (r && !wo.dryRun) Notify(verb, t, tg.ns, tg.name, *r, since);
    return reply(200, r);
  }
  // Reached by methods that ParseTarget does not map, such as OPTIONS, which arrive here as their
  // lowercased name.
  SendError(res, errors::MethodNotAllowed());
}

// Tells the controllers about a finished write in two steps: the written object if it still
// exists, then each deletion recorded after since. An update that takes away the last finalizer is
// thus reported as a delete and not as an update.
void Server::Notify(const std::string& verb, const ResourceType& t, const std::string& ns,
                    const std::string& name, const Json& written, uint64_t since) {
  // The write itself, while its object still exists.
  if ((verb == "create" || verb == "update" || verb == "patch") && store_.Get(t, ns, name)) {
    controllers_.OnWrite(verb, t, ns, name, written);
  }
  // Every object the write removed, however: a delete, the last finalizer
  // taken away, a namespace emptied. A controller's watch sees these as
  // deletions whatever the verb was.
  for (const auto& e : store_.WaitEvents(since, 0)) {
    // An event without a type cannot be passed on, because OnWrite takes the type by reference.
    if (e.type != "DELETED" || e.rtype == nullptr) continue;
    const Json& m = e.object["metadata"];
    // Type, namespace and name come from the event and not from the request: emptying a namespace
    // removes objects of kinds other than the one addressed.
    controllers_.OnWrite("delete", *e.rtype, m.value("namespace", ""), m.value("name", ""),
                         e.object);
  }
}

}  // namespace drel::emulator

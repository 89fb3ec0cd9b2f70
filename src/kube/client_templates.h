/*
 * Wraps the client's raw JSON requests in calls that take and return typed objects. The public
 * calls check the type against the scheme before sending a request, and the answers they use are
 * decoded through decodeInto or, for items of a plain list, one at a time in listOnce. Number
 * texts travel beside the JSON as pending state, so a decode has to follow the request it belongs
 * to, with no other request between. Calls given poll options hand one attempt, written as a
 * lambda, to the poller; the others run it once.
 */
#pragma once

// The definitions of the cluster client's typed operations. Part of
// client.h, which includes it at its end: include client.h, not this file.

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/names.h"
#include "api/raw_json.h"
#include "api/registry.h"
#include "kube/client.h"
#include "kube/log.h"

namespace drel::kube {

template <typename T>
util::Status Client::decodeInto(T& out, const util::Json& j) {
  // Raw values keep the digits the server wrote.
  api::NumberTextScope numbers(api::TakePendingNumberTexts());
  // Records are decoded without their own "cannot decode <kind>" wrapping, so
  // the message names the kind once.
  util::Result<T> r = [&] {
    if constexpr (api::Record<T>) {
      return api::DecodeRecord<T>(j);
    } else {
      return T::FromJSON(j);
    }
  }();
  if (!r) return util::Fail(util::Wrapf(r.error(), "unable to decode {}", TypeName<T>()));
  // Reached only after the whole decode succeeded, so a failed one leaves the caller's object as
  // it was.
  out = std::move(*r);
  return {};
}

namespace internal {
// The type must be complete and registered in the scheme.
util::Status CheckType(const api::Scheme& scheme, const api::TypeInfo& type);
util::Json WithTypeMeta(util::Json j, const api::TypeInfo& type);
}  // namespace internal

template <api::Object T>
util::Status Client::getOnce(T& obj, const std::string& name, const std::string& ns,
                             const std::type_identity_t<PostVerifyFunc<T>>& postVerify) {
  auto j = Get(T::kType, ns, name);
  if (!j) return util::Fail(std::move(j.error()));
  return checkObject(obj, *j, postVerify);
}

// Shared by plain reads and by changes a follower delivers, so both are judged alike. The object
// is replaced before postVerify runs: when verification fails, obj still holds the state that
// failed it.
template <api::Object T>
util::Status Client::checkObject(T& obj, const util::Json& j,
                                 const std::type_identity_t<PostVerifyFunc<T>>& postVerify) {
  if (auto st = decodeInto(obj, j); !st) return st;
  if (postVerify) return postVerify(obj);
  return {};
}

// An empty ns is resolved by namespaceOrCurrent before the type check and the first request.
// Without poll the object is read and verified once. With poll, a read, decode or postVerify error
// is the result of that attempt and goes to the poller.
template <api::Object T>
util::Status Client::GetResource(T& obj, const std::string& name, const std::string& ns,
                                 const std::type_identity_t<PostVerifyFunc<T>>& postVerify,
                                 std::optional<PollOptions> poll) {
  auto resolved = namespaceOrCurrent(ns);
  if (!resolved) return util::Fail(std::move(resolved.error()));
  // Refers into resolved, which has to outlive the poll because the attempt captures this name by
  // reference.
  const std::string& namespace_ = *resolved;
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  if (!poll) return getOnce(obj, name, namespace_, postVerify);
  LogV(4,
       fmt::format("waiting for resource {} of type {} to be up and running", name, TypeName<T>()));
  // Each attempt judges the object's state as a change of it brought it, or
  // as read.
  ObjectFollower follower(*this, T::kType, namespace_, name);
  auto attempt = [&]() -> util::Status {
    // A change that carries a live object is judged without another request. After a DELETED
    // change the attempt falls through to Get, so the caller sees the server's own answer: a
    // not-found error, or the object if it has been created again.
    if (auto change = follower.TakeChange(); change && change->type != "DELETED") {
      follower.Read(change->object);
      // This JSON did not come from the latest request. Clearing the pending texts keeps
      // decodeInto from applying the digits of another body to it.
      api::SetPendingNumberTexts({});
      return checkObject(obj, change->object, postVerify);
    }
    auto j = Get(T::kType, namespace_, name);
    if (!j) {
      // Only a not-found answer tells the follower that the object is absent; after another error,
      // such as a lost connection, its state is unknown.
      if (util::IsNotFound(j.error())) follower.Missing();
      return util::Fail(std::move(j.error()));
    }
    follower.Read(*j);
    return checkObject(obj, *j, postVerify);
  };
  return GetPoller().PollImmediateWithGetterFollowing(poll->Interval, poll->Timeout, attempt,
                                                      follower.Func());
}

// Items go to each as they are decoded, before the outcome of the list is known, so a failed call
// may already have delivered some. If items[2] of five does not decode, each has received items 0
// and 1, items 3 and 4 are passed over, the error names items[2], and list is unchanged.
template <api::ObjectList L>
util::Status Client::listOnce(L& list, const ListOptions& options,
                              const std::function<void(typename L::Item&&)>& each) {
  using Item = typename L::Item;
  if constexpr (std::same_as<L, api::List<Item>>) {
    std::optional<util::Error> itemError;
    size_t index = 0;
    // Number texts arrive with each item, or all at once with the first when
    // the body was parsed as a whole.
    api::NumberTexts texts;
    auto head = ListItems(Item::kType, options, [&](util::Json&& j) {
      size_t i = index++;
      // Taken even after an item has failed, so that no texts stay pending for a later decode.
      // They add up across items because the first may bring the texts of all; a text for a path
      // already known replaces the older one.
      for (auto& [path, text] : api::TakePendingNumberTexts()) {
        texts.insert_or_assign(path, std::move(text));
      }
      // The callback returns nothing and so cannot stop the listing; the first error is kept and
      // later items are dropped undecoded.
      if (itemError) return;
      api::NumberTextScope numbers(texts);
      auto item = api::DecodeRecord<Item>(j, "items[" + std::to_string(i) + "]");
      if (!item) {
        itemError = std::move(item.error());
        return;
      }
      each(std::move(*item));
    });
    if (!head) return util::Fail(std::move(head.error()));
    // The list's own fields come before its items, as in a decode of the whole.
    L decoded;
    if (auto st = decodeInto(decoded, *head); !st) return st;
    if (itemError) {
      return util::Fail(util::Wrapf(std::move(*itemError), "unable to decode {}", TypeName<L>()));
    }
    list = std::move(decoded);
  } else {
    // A list record of its own making decodes as a whole.
    auto j = List(Item::kType, options);
    if (!j) return util::Fail(std::move(j.error()));
    L decoded;
    if (auto st = decodeInto(decoded, *j); !st) return st;
    for (auto& item : decoded.items) each(std::move(item));
    // The items were offered as rvalues and may be empty shells by now, so none of them stays in
    // the list.
    decoded.items.clear();
    list = std::move(decoded);
  }
  return {};
}

// Selects the objects whose ClusterNameLabel equals clusterName. Polling lists everything again on
// each attempt, without a follower, and postVerify sees the complete list after it has been stored
// in the caller's variable.
template <api::ObjectList L>
util::Status Client::GetResourceList(L& list, const std::string& clusterName, const std::string& ns,
                                     const std::type_identity_t<PostVerifyFunc<L>>& postVerify,
                                     std::optional<PollOptions> poll) {
  auto resolved = namespaceOrCurrent(ns);
  if (!resolved) return util::Fail(std::move(resolved.error()));
  const std::string& namespace_ = *resolved;
  if (auto st = internal::CheckType(GetScheme(), L::Item::kType); !st) return st;
  ListOptions opts{
      .Namespace = namespace_,
      .LabelSelector = SelectorFromLabels({{std::string(api::ClusterNameLabel), clusterName}}),
      .FieldSelector = ""};
  auto once = [&]() -> util::Status {
    // New for each attempt, so items delivered before a failure are not counted again by the next
    // one.
    std::vector<typename L::Item> items;
    L head;
    auto st = listOnce(head, opts, [&](typename L::Item&& i) { items.push_back(std::move(i)); });
    if (!st) return st;
    head.items = std::move(items);
    list = std::move(head);
    if (postVerify) return postVerify(list);
    return {};
  };
  if (!poll) return once();
  LogV(4, fmt::format("waiting for resources type {} to be up and running", TypeName<L>()));
  return GetPoller().PollImmediateWithGetter(poll->Interval, poll->Timeout, once);
}

// Collects the items that ListResourcesEach hands out and replaces list only once all have
// arrived. The options are used as given: an empty namespace is not resolved to the current one
// here.
template <api::ObjectList L>
util::Status Client::ListResources(L& list, const ListOptions& options) {
  std::vector<typename L::Item> items;
  L head;
  auto st = ListResourcesEach<L>(head, options,
                                 [&](typename L::Item&& i) { items.push_back(std::move(i)); });
  if (!st) return st;
  head.items = std::move(items);
  list = std::move(head);
  return {};
}

// For callers that need not hold all items at once. They must cope with an error after each has
// already run, and take the items from the callback, not from list.
template <api::ObjectList L>
util::Status Client::ListResourcesEach(L& list, const ListOptions& options,
                                       const std::function<void(typename L::Item&&)>& each) {
  if (auto st = internal::CheckType(GetScheme(), L::Item::kType); !st) return st;
  if (auto st = listOnce(list, options, each); !st) {
    return util::Fail(util::Wrapf(st.error(), "failed to list {}", TypeName<L>()));
  }
  return {};
}

// The request goes by the object's own metadata; name and ns only word the error. On success obj
// becomes the server's answer, including what the server filled in. An error can also mean that
// the object was created but the answer did not decode.
template <api::Object T>
util::Status Client::CreateResource(T& obj, const std::string& name, const std::string& ns) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto j =
      Create(T::kType, obj.metadata.namespace_, internal::WithTypeMeta(obj.ToJSON(), T::kType));
  util::Status st = j ? decodeInto(obj, *j) : util::Fail(std::move(j.error()));
  if (!st) {
    return util::Fail(util::Wrapf(st.error(), "error while creating object for {} {}/{}",
                                  QuotedTypeInfo<T>(), ns, name));
  }
  return {};
}

// Sends the whole object, addressed by its own metadata, and then replaces it with the server's
// answer. As in CreateResource, name and ns serve only the error text.
template <api::Object T>
util::Status Client::UpdateResource(T& obj, const std::string& name, const std::string& ns) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto j = Update(T::kType, obj.metadata.namespace_, obj.metadata.name,
                  internal::WithTypeMeta(obj.ToJSON(), T::kType));
  util::Status st = j ? decodeInto(obj, *j) : util::Fail(std::move(j.error()));
  if (!st) {
    return util::Fail(util::Wrapf(st.error(), "error while creating object for {} {}/{}",
                                  QuotedTypeInfo<T>(), ns, name));
  }
  return {};
}

// Returns once the delete request is answered; WaitForResourceDeletion is the call that waits
// until the object is gone.
template <api::Object T>
util::Status Client::DeleteResource(const T& obj) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto st = Delete(T::kType, obj.metadata.namespace_, obj.metadata.name);
  if (!st) return util::Fail(util::Wrapf(st.error(), "failed to delete {}", TypeName<T>()));
  return {};
}

// Reads the object before patching, so a missing one fails as a read error and no patch is sent.
// Each polled attempt repeats both steps: a patch that was applied but whose answer failed to
// decode can be sent again, so it should bear being applied twice.
template <api::Object T>
util::Status Client::PatchResource(T& obj, const std::string& name, const std::string& ns,
                                   std::string_view patch, std::string_view patchType,
                                   std::optional<PollOptions> poll) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto once = [&]() -> util::Status {
    if (auto st = getOnce<T>(obj, name, ns, nullptr); !st) {
      return util::Fail(
          util::Wrapf(st.error(), "error reading {} {}/{}", QuotedTypeInfo<T>(), ns, name));
    }
    auto j = Patch(T::kType, ns, name, patchType, patch);
    util::Status st = j ? decodeInto(obj, *j) : util::Fail(std::move(j.error()));
    if (!st) {
      return util::Fail(util::Wrapf(st.error(), "error while applying patch for {} {}/{}",
                                    QuotedTypeInfo<T>(), ns, name));
    }
    return {};
  };
  if (!poll) return once();
  LogV(6, fmt::format("Applying patch to resource {} of type {} ...", name, TypeName<T>()));
  return GetPoller().PollImmediateWithGetter(poll->Interval, poll->Timeout, once);
}

// Turns the usual outcome round: not finding the object is success, finding it is an error for the
// poller. Until then obj holds the last state decoded. Poll options are required, since a single
// look is no wait.
template <api::Object T>
util::Status Client::WaitForResourceDeletion(
    T& obj, const std::string& name, const std::string& ns,
    const std::type_identity_t<PostVerifyFunc<T>>& postVerify, std::optional<PollOptions> poll) {
  if (!poll) return util::Failf("missing pollOptions");
  auto resolved = namespaceOrCurrent(ns);
  if (!resolved) return util::Fail(std::move(resolved.error()));
  const std::string& namespace_ = *resolved;
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  LogV(4, fmt::format("waiting for {} resource of type {} to be deleted", name, TypeName<T>()));
  ObjectFollower follower(*this, T::kType, namespace_, name);
  auto attempt = [&]() -> util::Status {
    util::Status st;
    if (auto change = follower.TakeChange()) {
      // The deletion event is proof enough; no further read is made.
      if (change->type == "DELETED") return {};
      follower.Read(change->object);
      api::SetPendingNumberTexts({});
      st = checkObject(obj, change->object, postVerify);
    } else if (auto j = Get(T::kType, namespace_, name); !j) {
      st = util::Fail(std::move(j.error()));
    } else {
      follower.Read(*j);
      st = checkObject(obj, *j, postVerify);
    }
    if (!st) {
      // Applies to postVerify as well as to Get: a not-found error from either one ends the wait
      // successfully.
      if (util::IsNotFound(st.error())) return {};
      return st;
    }
    // Reached even when postVerify accepts the object, because being there at all means the wait
    // goes on. An object created again under the same name counts as present when it is read.
    return util::Failf("resource is still present");
  };
  return GetPoller().PollImmediateWithGetterFollowing(poll->Interval, poll->Timeout, attempt,
                                                      follower.Func());
}
}  // namespace drel::kube

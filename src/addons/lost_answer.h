#pragma once

// A write whose answer did not arrive may have landed or not: the object is
// read once and what it holds decides, never a guess.

#include "api/api.h"
#include "kube/api_errors.h"
#include "kube/client.h"
#include "util/error.h"

namespace drel::addons {

// Updates obj as read (its resourceVersion makes a concurrent change a
// conflict). When the answer is lost, the object is read once: when
// landed(sent, now) holds, the update counts as made; otherwise the error
// stands.
template <api::Object T, typename Landed>
util::Status UpdateLookingUpLostAnswer(kube::Client& c, T& obj, Landed landed) {
  const T sent = obj;
  auto st = c.UpdateResource(obj, obj.metadata.name, obj.metadata.namespace_);
  if (st || !kube::IsNoAnswer(st.error())) return st;
  T now;
  if (c.GetResource(now, sent.metadata.name, sent.metadata.namespace_) && landed(sent, now)) {
    obj = std::move(now);
    return {};
  }
  return st;
}

}  // namespace drel::addons

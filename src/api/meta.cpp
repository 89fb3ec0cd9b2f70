/*
 * Each record's field table is a function-local static, built on the first call and shared by all
 * later ones, even when threads race to be first. The record codec takes the table through
 * Fields() for both directions, so one entry decides how a key is read and when it is written.
 */
#include "api/meta.h"

namespace drel::api {

// This record has no `unknown` member, so keys outside the table are not kept. A `controller` that
// is present and false is still written; an absent one is left out.
const FieldTable<OwnerReference>& OwnerReference::Fields() {
  static const FieldTable<OwnerReference> t{
      Required("apiVersion", &OwnerReference::apiVersion),
      Required("kind", &OwnerReference::kind),
      Required("name", &OwnerReference::name),
      Required("uid", &OwnerReference::uid),
      Optional("controller", &OwnerReference::controller),
      Optional("blockOwnerDeletion", &OwnerReference::blockOwnerDeletion),
  };
  return t;
}

// The member type decides what counts as empty: `generation` 0 is left out, but a
// `deletionGracePeriodSeconds` of 0 is written because the optional is set. An empty
// `creationTimestamp` becomes null, an empty `deletionTimestamp` disappears.
const FieldTable<ObjectMeta>& ObjectMeta::Fields() {
  static const FieldTable<ObjectMeta> t{
      Optional("name", &ObjectMeta::name),
      Optional("generateName", &ObjectMeta::generateName),
      Optional("namespace", &ObjectMeta::namespace_),
      Optional("selfLink", &ObjectMeta::selfLink),
      Optional("uid", &ObjectMeta::uid),
      Optional("resourceVersion", &ObjectMeta::resourceVersion),
      Optional("generation", &ObjectMeta::generation),
      NullIfEmpty("creationTimestamp", &ObjectMeta::creationTimestamp),
      Optional("deletionTimestamp", &ObjectMeta::deletionTimestamp),
      Optional("deletionGracePeriodSeconds", &ObjectMeta::deletionGracePeriodSeconds),
      Optional("labels", &ObjectMeta::labels),
      Optional("annotations", &ObjectMeta::annotations),
      Optional("ownerReferences", &ObjectMeta::ownerReferences),
      Optional("finalizers", &ObjectMeta::finalizers),
      Optional("managedFields", &ObjectMeta::managedFields),
  };
  return t;
}

// Default options, so the keys held in `unknown` go back out too.
util::Json ObjectMeta::ToJSON() const { return EncodeRecord(*this); }

// The path starts at "metadata", so errors read as they would inside a whole object.
util::Result<ObjectMeta> ObjectMeta::FromJSON(const util::Json& j) {
  return DecodeRecord<ObjectMeta>(j, "metadata");
}

// As with owner references, undeclared keys are dropped here.
const FieldTable<ListMeta>& ListMeta::Fields() {
  static const FieldTable<ListMeta> t{
      Optional("selfLink", &ListMeta::selfLink),
      Optional("resourceVersion", &ListMeta::resourceVersion),
      Optional("continue", &ListMeta::continue_),
      Optional("remainingItemCount", &ListMeta::remainingItemCount),
  };
  return t;
}

util::Json ListMeta::ToJSON() const { return EncodeRecord(*this); }

util::Result<ListMeta> ListMeta::FromJSON(const util::Json& j) {
  return DecodeRecord<ListMeta>(j, "metadata");
}

}  // namespace drel::api

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "types.h"

namespace drel::emulator {

// One change, as a watch reports it.
struct Event {
  std::string type;  // ADDED, MODIFIED, DELETED
  TypePtr rtype;
  Json object;
  uint64_t rv = 0;
  // The object as it was before the change (null for ADDED): pages of a list
  // read the objects as they were at the first page's version.
  Json previous;
};

// A list request: selectors and a page (limit 0: everything).
struct ListOptions {
  std::string labelSelector, fieldSelector;
  int64_t limit = 0;
  std::string continueToken;
};

// Dry run has one form for every verb: nothing is persisted, no version
// moves, and the answer is what the write would have answered.
struct WriteOptions {
  bool dryRun = false;
  // "Strict" rejects fields the schema does not know; otherwise they are
  // pruned and reported as warnings.
  std::string fieldValidation;
  std::vector<std::string>* warnings = nullptr;
};

struct DeleteOptions {
  bool dryRun = false;
  // Preconditions: the object is deleted only when these match (empty: any).
  std::string uid, resourceVersion;
};

// Every object the server holds, with the rules the API server applies on
// each write. One lock serialises all access.
class Store {
 public:
  explicit Store(Registry& registry);

  Result<Json> Get(const ResourceType& t, const std::string& ns, const std::string& name);
  // An empty namespace lists all namespaces.
  Result<Json> List(const ResourceType& t, const std::string& ns, const std::string& labelSelector,
                    const std::string& fieldSelector);
  // One page of a list; a continue token older than the retained history is 410 Expired.
  Result<Json> List(const ResourceType& t, const std::string& ns, const ListOptions& options);
  Result<Json> Create(const ResourceType& t, const std::string& ns, Json obj,
                      const WriteOptions& opts = {});
  // statusOnly writes the status subresource.
  Result<Json> Update(const ResourceType& t, const std::string& ns, const std::string& name,
                      Json obj, bool statusOnly = false, const WriteOptions& opts = {});
  Result<Json> Patch(const ResourceType& t, const std::string& ns, const std::string& name,
                     const std::string& contentType, const std::string& body,
                     bool statusOnly = false, const WriteOptions& opts = {});
  // Returns a Status of success, or the object when finalizers keep it.
  Result<Json> Delete(const ResourceType& t, const std::string& ns, const std::string& name,
                      const DeleteOptions& options = {});
  // Deletes every selected object; answers the list of them as they were.
  Result<Json> DeleteCollection(const ResourceType& t, const std::string& ns,
                                const std::string& labelSelector, const std::string& fieldSelector,
                                const DeleteOptions& options);

  // Stores an object exactly as written (status included), for seeding.
  util::Status Seed(Json obj);
  // Remembers the present objects as the state Reset restores.
  void Snapshot();
  void Reset();

  uint64_t CurrentRV();
  // Events newer than rv, waiting up to timeoutMs for one to arrive.
  std::vector<Event> WaitEvents(uint64_t rv, int timeoutMs);
  // The newest version whose history is gone: watches and continue tokens
  // from before it are expired.
  uint64_t CompactedRV();
  // Forgets the history of changes up to now.
  void Compact();
  void Close();

 private:
  using Objects = std::map<std::pair<std::string, std::string>, Json>;

  Result<Json> GetLocked(const ResourceType& t, const std::string& ns, const std::string& name);
  Result<Json> UpdateLocked(const ResourceType& t, const std::string& ns, const std::string& name,
                            Json obj, bool statusOnly, const WriteOptions& opts);
  Result<Json> DeleteLocked(const ResourceType& t, const std::string& ns, const std::string& name,
                            const DeleteOptions& options);
  Result<Json> DeleteNamespaceLocked(const ResourceType& t, const std::string& name, Json obj,
                                     bool dryRun);
  void Emit(const std::string& type, const ResourceType& t, const Json& obj, const Json& previous);
  // Removes an object (before: what it was before the write that removed it,
  // when that write stored it first).
  void RemoveLocked(const ResourceType& t, const std::string& ns, const std::string& name,
                    const Json* before = nullptr);
  // The objects of a kind as they were at version rv, from the retained
  // history; none when nothing of the kind changed since.
  std::optional<Objects> ObjectsAt(const ResourceType& t, uint64_t rv);
  void MaybeFinishNamespace(const std::string& ns);
  void RemoveCustomResources(const Json& crd);
  std::string NextRV();

  Registry& registry_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  uint64_t rv_ = 1;
  std::map<std::string, Objects> data_;  // by ResourceType::Key()
  std::map<std::string, Objects> snapshot_;
  std::deque<Event> events_;
  uint64_t compacted_ = 0;
  uint64_t resetRV_ = 0;  // versions before a Reset have no history to page through
};

}  // namespace drel::emulator

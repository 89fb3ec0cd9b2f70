/*
 * Finds and reads the product family's client configuration from its YAML files, taking a lock
 * file around each read. The metadata file comes first and picks the mode: the next-generation
 * file alone, or the main configuration file with the next-generation file laid over it. The
 * metadata lock is released before the others are sought, and where two locks are held together
 * the main one is taken before the next-generation one. Whatever is returned has first passed the
 * checks of DecodeProductClientConfig.
 */
#include "config/product_config.h"

#include <mutex>
#include <unordered_map>

#include "config/yaml_decode.h"
#include "util/file.h"
#include "util/std_streams.h"
#include "util/strings.h"

namespace drel::config {

namespace {

// One per lock file, for the whole process.
std::mutex& ProcessMutex(int which) {
  // Indexed by the value of ProductConfigReader::Lock: 0 is the main file, 1 the next-generation
  // file, 2 the metadata. The index is not range checked, so a new Lock value needs a larger
  // array. Separate readers in one process share these mutexes.
  static std::mutex mutexes[3];
  return mutexes[which];
}

util::Result<std::string> PathFromEnv(const Env& env, std::string_view var, std::string_view name) {
  // A set variable is used as it stands, without joining it to the product directory, so a home
  // directory that cannot be found is no error in that case.
  if (auto v = env.lookup(var)) return *v;
  auto dir = ProductConfigDir(env);
  if (!dir) return dir;
  return util::JoinPath(*dir, name);
}

// Reads one file of the set: missing, unreadable or empty is an empty (null)
// document.
util::Result<util::YAMLNode> ReadDocument(const util::Result<std::string>& path,
                                          std::string_view pathMsg, std::string_view syntaxMsg) {
  if (!path) return util::Fail(util::Wrap(path.error(), std::string(pathMsg)));
  auto data = util::ReadFile(*path);
  if (!data || data->empty()) return util::YAMLNode();
  auto doc = ParseYAMLDocument(*data);
  if (!doc) return util::Fail(util::Wrap(doc.error(), std::string(syntaxMsg)));
  return doc;
}

std::string_view FileWord(int which) { return which == 2 ? "config metadata" : "config"; }

util::Status ReleaseLock(FileLock& lock, int which) {
  if (auto st = lock.Release(); !st) {
    return util::Failf("cannot release lock for mirelo {} file, reason: {}", FileWord(which),
                       st.error().Text());
  }
  return {};
}

// Takes either a whole document node or merged entries; overload resolution picks the matching
// DecodeProductClientConfig.
template <typename Doc>
util::Result<ProductClientConfig> Decode(const Doc& doc) {
  auto cfg = DecodeProductClientConfig(doc);
  if (!cfg) return util::Fail(util::Wrap(cfg.error(), "failed to convert node to ClientConfig"));
  return cfg;
}

}  // namespace

LockWaitNotice StderrLockWaitNotice() {
  return [](const std::string& line) {
    util::WriteStdStream(stderr, line + "\n");
    util::FlushStdStream(stderr);
  };
}

util::Result<std::string> ProductConfigDir(const Env& env) {
  auto home = env.homeDir();
  if (!home) return util::Fail(util::Wrap(home.error(), "could not locate local mirelo dir"));
  return util::JoinPath(*home, ".config/mirelo");
}

util::Result<std::string> ProductConfigPath(const Env& env) {
  return PathFromEnv(env, "MIRELO_CONFIG", "config.yaml");
}

util::Result<std::string> ProductConfigNextGenPath(const Env& env) {
  return PathFromEnv(env, "MIRELO_CONFIG_NEXT_GEN", "config-ng.yaml");
}

util::Result<std::string> CfgMetadataFilePath(const Env& env) {
  return PathFromEnv(env, "MIRELO_CONFIG_METADATA", ".config-metadata.yaml");
}

util::Result<std::string> ProductConfigReader::LockPath(Lock which) {
  int i = static_cast<int>(which);
  // Only a path that was found is cached; after a failure the next call tries again.
  if (lockPaths_[i]) return *lockPaths_[i];
  static constexpr std::string_view kNames[] = {".mirelo.lock", ".mirelo-config-ng.lock",
                                                ".mirelo-metadata.lock"};
  util::Result<std::string> file = which == Lock::kConfig    ? ProductConfigPath(env_)
                                   : which == Lock::kNextGen ? ProductConfigNextGenPath(env_)
                                                             : CfgMetadataFilePath(env_);
  if (!file) {
    return util::Failf("cannot get config path while acquiring lock on mirelo {} file, reason: {}",
                       FileWord(i), file.error().Text());
  }
  // The lock sits beside the file it guards: with MIRELO_CONFIG set to /tmp/a.yaml, the main lock
  // is /tmp/.mirelo.lock. The names in kNames must stay in the order of the Lock values.
  lockPaths_[i] = util::JoinPath(ParentDir(*file), kNames[i]);
  return *lockPaths_[i];
}

util::Result<FileLock> ProductConfigReader::AcquireLock(Lock which) {
  int i = static_cast<int>(which);
  auto path = LockPath(which);
  if (!path) return util::Fail(path.error());
  auto lock = FileLock::Acquire(*path, ProcessMutex(i), clock_, timeout_, notice_);
  if (!lock) {
    return util::Failf("cannot acquire lock for mirelo {} file, reason: {}", FileWord(i),
                       lock.error().Text());
  }
  return lock;
}

util::Result<bool> ProductConfigReader::UseUnifiedConfig() {
  auto lock = AcquireLock(Lock::kMetadata);
  if (!lock) return util::Fail(lock.error());
  auto doc = ReadDocument(CfgMetadataFilePath(env_), "failed getting config metadata path",
                          "failed to construct struct from config metadata data");
  // Released before the document is judged, so bad metadata cannot return early with the lock
  // held.
  if (auto st = ReleaseLock(*lock, 2); !st) return util::Fail(st.error());
  if (!doc || !doc->IsMap()) return false;
  const util::YAMLNode& root = *doc;
  // Each level is checked to be a mapping before it is indexed. A scalar "TRUE" under
  // configMetadata, settings, useUnifiedConfig gives true; "yes", a list or an absent key gives
  // false.
  const util::YAMLNode meta = root["configMetadata"];
  if (!meta.IsMap()) return false;
  const util::YAMLNode settings = meta["settings"];
  if (!settings.IsMap()) return false;
  const util::YAMLNode unified = settings["useUnifiedConfig"];
  return unified.IsScalar() && util::EqualFold(unified.Scalar(), "true");
}

util::Result<ProductClientConfig> ProductConfigReader::GetClientConfig() {
  auto unified = UseUnifiedConfig();
  if (!unified) return util::Fail(unified.error());

  // Takes and releases the next-generation lock itself, so the caller must not hold that lock when
  // calling it.
  auto readNextGen = [&]() -> util::Result<util::YAMLNode> {
    auto lock = AcquireLock(Lock::kNextGen);
    if (!lock) return util::Fail(lock.error());
    auto doc = ReadDocument(ProductConfigNextGenPath(env_), "failed getting client config path",
                            "failed to construct struct from config ng data");
    if (auto st = ReleaseLock(*lock, 1); !st) return util::Fail(st.error());
    return doc;
  };

  if (*unified) {
    auto ng = readNextGen();
    if (!ng) return util::Fail(ng.error());
    return Decode(*ng);
  }

  // The configuration lock also takes the next-generation lock.
  auto cfgLock = AcquireLock(Lock::kConfig);
  if (!cfgLock) return util::Fail(cfgLock.error());
  auto ngLock = AcquireLock(Lock::kNextGen);
  if (!ngLock) {
    // The second lock's failure is the one to report.
    cfgLock->Release().IgnoreError();
    return util::Fail(ngLock.error());
  }
  auto cfgDoc = ReadDocument(
      ProductConfigPath(env_), "getClientConfigNodeNoLock: failed getting client config path",
      "getClientConfigNodeNoLock: failed to construct struct from config data");
  // Both locks are released before either result is looked at; returning on the first failure
  // would skip the second release. A read error is reported only after that.
  auto ngReleased = ReleaseLock(*ngLock, 1);
  auto cfgReleased = ReleaseLock(*cfgLock, 0);
  if (!ngReleased) return util::Fail(ngReleased.error());
  if (!cfgReleased) return util::Fail(cfgReleased.error());
  if (!cfgDoc) return util::Fail(cfgDoc.error());

  auto ng = readNextGen();
  if (!ng) return util::Fail(ng.error());
  // The next-generation file is checked alone and the decoded value dropped. Without this a
  // document that is, say, a list would go unnoticed, because the merge below passes over anything
  // but a mapping.
  if (auto checked = Decode(*ng); !checked) return checked;

  // The next-generation file's keys replace those of the configuration file.
  YAMLEntries merged;
  // Maps a key to its index in merged, so a replaced key keeps its place. Main keys kind and
  // servers with next-generation keys servers and contexts give kind, servers, contexts, where
  // servers sits at index 1 with the next-generation value. Values are replaced whole, not merged
  // inside.
  std::unordered_map<std::string, size_t> at;
  auto set = [&](const util::YAMLNode& key, const util::YAMLNode& value) {
    auto [it, fresh] = at.emplace(key.Scalar(), merged.size());
    if (fresh) {
      merged.emplace_back(key, value);
    } else {
      merged[it->second] = {key, value};
    }
  };
  const util::YAMLNode& cfg = *cfgDoc;
  std::unordered_map<std::string, std::pair<util::YAMLNode, util::YAMLNode>> first;
  if (cfg.IsMap()) {
    for (const auto& [k, v] : cfg.Entries()) {
      if (k.IsScalar()) first.emplace(k.Scalar(), std::pair{k, v});
    }
    // Only these keys are taken from the main file, and in this order rather than the file's own;
    // its contexts, for example, are left out.
    for (const char* key :
         {"apiVersion", "kind", "metadata", "clientOptions", "servers", "current"}) {
      if (auto it = first.find(key); it != first.end()) set(it->second.first, it->second.second);
    }
  }
  if (ng->IsMap()) {
    for (const auto& [k, v] : ng->Entries()) {
      if (k.IsScalar()) set(k, v);
    }
  }
  // The second check covers the main file's values, which have not been checked until now.
  return Decode(merged);
}

util::Result<ProductClientConfig> GetClientConfig() {
  // Created on first use and never destroyed, so calls made while static objects are being torn
  // down still find it.
  static ProductConfigReader* reader = new ProductConfigReader();
  return reader->GetClientConfig();
}

}  // namespace drel::config

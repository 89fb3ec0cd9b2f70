#include "kube/kubeconfig_write.h"

#include <unistd.h>

#include <filesystem>

#include "kube/document_errors.h"
#include "util/file.h"
#include "util/replace_file.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

namespace drel::kube {

util::Result<std::string> SetAuthProviderConfig(std::string_view kubeconfig,
                                                const std::string& user,
                                                const std::map<std::string, std::string>& values) {
  auto root = util::YAMLToJSON(kubeconfig);
  if (!root) return util::Fail(YAMLErrorWithoutInput(root.error()));
  if (!root->is_object()) return util::Failf("a kubeconfig must be a mapping");
  auto users = root->find("users");
  if (users != root->end() && users->is_array()) {
    for (util::Json& entry : *users) {
      if (!entry.is_object() || entry.value("name", util::Json()) != user) continue;
      util::Json* ap = nullptr;
      if (auto body = entry.find("user"); body != entry.end() && body->is_object()) {
        if (auto a = body->find("auth-provider"); a != body->end() && a->is_object()) ap = &*a;
      }
      if (ap == nullptr) return util::Failf("user {} has no auth-provider", util::GoQuote(user));
      util::Json& cfg = (*ap)["config"];
      if (!cfg.is_object()) cfg = util::Json::object();
      for (const auto& [k, v] : values) cfg[k] = v;
      util::YAMLWriteOptions o;
      o.indent = 2;
      return util::MarshalYAML(*root, o);
    }
  }
  return util::Failf("user {} is not in the kubeconfig", util::GoQuote(user));
}

util::Status WriteAuthProviderConfig(const std::string& path, const std::string& user,
                                     const std::map<std::string, std::string>& values) {
  auto text = util::ReadFile(path);
  if (!text) return util::Fail(text.error());
  auto updated = SetAuthProviderConfig(*text, user, values);
  if (!updated) return util::Fail(util::Wrapf(updated.error(), "{}", path));
  // A temporary file beside it needs a writable directory; where only the
  // file itself may be written (as kubectl writes it), it is written in place.
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  std::string dir = (ec ? std::filesystem::path(path) : target).parent_path().string();
  if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0 && ::access(path.c_str(), W_OK) == 0) {
    return util::WriteFile(path, *updated);
  }
  return util::ReplaceFile(path, *updated);
}

}  // namespace drel::kube

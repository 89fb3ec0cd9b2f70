#include "kube/request_headers.h"

#include <gtest/gtest.h>

#include "kube/rest_config.h"

namespace drel::kube {
namespace {

// From the kubeconfig's user entry to the header fields that go on the wire.
TEST(RequestHeaders, ImpersonationFromTheKubeconfig) {
  auto cfg = Kubeconfig::Parse(R"(current-context: x
clusters: [{name: c, cluster: {server: "https://h"}}]
contexts: [{name: x, context: {cluster: c, user: u}}]
users:
- name: u
  user:
    token: t
    as: jane
    as-uid: "1234"
    as-groups: [devs, "system:authenticated"]
    as-user-extra:
      scopes: [view, edit]
      acme.com/project: [p1]
      "odd key%": [v]
      "": [empty-key]
)");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  auto rc = RESTConfigFromKubeconfig(*cfg, "", KubeconfigTrust::kLocalFile);
  ASSERT_TRUE(rc) << rc.error().Text();
  std::vector<HeaderField> want = {
      {"Impersonate-User", "jane"},
      {"Impersonate-Uid", "1234"},
      {"Impersonate-Group", "devs"},
      {"Impersonate-Group", "system:authenticated"},
      {"Impersonate-Extra-", "empty-key"},
      {"Impersonate-Extra-Acme.com%2fproject", "p1"},
      {"Impersonate-Extra-Odd%20key%25", "v"},
      {"Impersonate-Extra-Scopes", "view"},
      {"Impersonate-Extra-Scopes", "edit"},
  };
  EXPECT_EQ(ImpersonationHeaders(rc->impersonate), want);
}

TEST(RequestHeaders, AnEmptyValueIsSentEmpty) {
  EXPECT_EQ(CurlHeaderLine({"Impersonate-Group", ""}), "Impersonate-Group;");
  EXPECT_EQ(CurlHeaderLine({"Impersonate-User", "jane"}), "Impersonate-User: jane");
}

TEST(RequestHeaders, ValuesThatWouldBreakTheHeaderAreInvalid) {
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {"Bearer abc.def-ghi_~+/=", true},
      {"tab\tinside", true},
      {"", true},
      {"caf\xC3\xA9", true},
      {"abc\r\nImpersonate-User: system:admin", false},
      {"abc\n", false},
      {"abc\r", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidHeaderValue(c.value), c.valid) << c.value;
}

}  // namespace
}  // namespace drel::kube

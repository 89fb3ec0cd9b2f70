#include "api/core.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace drel::api {
namespace {

static_assert(Object<Secret> && Object<ConfigMap> && Object<ServiceAccount> && Object<Namespace>);
static_assert(ObjectList<SecretList> && ObjectList<ConfigMapList>);

util::Json J(std::string_view text) { return *util::ParseJSON(text); }

TEST(CoreTest, SecretDataIsBase64AndRoundTrips) {
  auto s = Secret::FromJSON(J(R"({"kind":"Secret","apiVersion":"v1",
      "metadata":{"name":"c1-kubeconfig","namespace":"ns","creationTimestamp":"2026-01-02T03:04:05Z",
                  "extra":{"k":1}},
      "data":{"value":"aGVsbG8="},"type":"cluster.x-k8s.io/secret","future":true})"));
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->data.at("value"), "hello");
  EXPECT_EQ(s->metadata.name, "c1-kubeconfig");
  EXPECT_EQ(
      util::MarshalJSON(s->ToJSON()),
      R"({"kind":"Secret","apiVersion":"v1","metadata":{"name":"c1-kubeconfig","namespace":"ns",)"
      R"("creationTimestamp":"2026-01-02T03:04:05Z","extra":{"k":1}},"data":{"value":"aGVsbG8="},)"
      R"("type":"cluster.x-k8s.io/secret","future":true})");
  EXPECT_EQ(
      util::MarshalJSON(Printable(*s)),
      R"({"kind":"Secret","apiVersion":"v1","metadata":{"name":"c1-kubeconfig","namespace":"ns",)"
      R"("creationTimestamp":"2026-01-02T03:04:05Z"},"data":{"value":"aGVsbG8="},)"
      R"("type":"cluster.x-k8s.io/secret"})");
}

TEST(CoreTest, EmptyConfigMapWritesNullCreationTimestamp) {
  ConfigMap cm;
  cm.metadata.name = "p.app";
  EXPECT_EQ(util::MarshalJSON(cm.ToJSON()),
            R"({"metadata":{"name":"p.app","creationTimestamp":null}})");
}

TEST(CoreTest, BadBase64IsAnError) {
  auto s = Secret::FromJSON(J(R"({"data":{"value":"!!"}})"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("cannot decode Secret: data.value: illegal base64"),
            std::string::npos)
      << s.error().Text();
}

}  // namespace
}  // namespace drel::api

// Lists decoded one item at a time give what a decode of the whole body gives:
// the same records, and for broken bodies the same errors.
#include "kube/list_stream.h"

#include <gtest/gtest.h>

#include "api/core.h"
#include "fakes.h"
#include "kube/api_errors.h"
#include "kube/client.h"
#include "kube/client_factory.h"
#include "tempdir.h"

namespace drel::kube {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeServer;
using testing::FakeTransportFactory;
using testing::JSONResponse;

// The host and namespace here must agree with the URL in decodeWhole and with kPath, because error
// texts are compared in full.
constexpr const char* kListKubeconfig = R"(current-context: dev
clusters: [{name: c1, cluster: {server: "https://h:6443", insecure-skip-tls-verify: true}}]
users: [{name: u1, user: {token: tok}}]
contexts: [{name: dev, context: {cluster: c1, user: u1, namespace: team-a}}]
)";

const std::string kPath = "/api/v1/namespaces/team-a/configmaps";
const ListOptions kTeamA{.Namespace = "team-a", .LabelSelector = "", .FieldSelector = ""};

// Pastes name and data into the JSON without escaping. Valid input gives a valid record, while a
// name such as "a" plus a newline puts a raw control character into the string, which the
// broken-body cases rely on.
std::string configMap(const std::string& name, const std::string& data = R"({"k":"v"})") {
  return R"({"metadata":{"name":")" + name + R"(","namespace":"team-a"},"data":)" + data + "}";
}

// What the client gave before lists were streamed: the whole body parsed,
// then the whole list decoded.
util::Result<api::ConfigMapList> decodeWhole(const std::string& body) {
  // The second argument is the request description used in error texts; it must match what the
  // client builds for the same list call.
  auto j = DecodeResponse(JSONResponse(200, body), "Get \"https://h:6443" + kPath + "\"");
  if (!j) return util::Fail(util::Wrap(j.error(), "failed to list ConfigMapList"));
  // As the client decodes a whole body: the kind is named once.
  auto l = [&] {
    if constexpr (api::Record<api::ConfigMapList>) {
      return api::DecodeRecord<api::ConfigMapList>(*j);
    } else {
      return api::ConfigMapList::FromJSON(*j);
    }
  }();
  if (!l) {
    // Two layers of context, in the order the client adds them: the decode failure inside, the
    // failed list outside. A body that is not valid JSON gets only the outer one, above.
    return util::Fail(util::Wrap(util::Wrap(l.error(), "unable to decode ConfigMapList"),
                                 "failed to list ConfigMapList"));
  }
  return l;
}

// Connects a real Client to a FakeServer. The server is shared with the transport factory, so a
// test can set its answers and read the requests it received.
class ListStreamTest : public ::testing::Test {
 protected:
  ListStreamTest() : server(std::make_shared<FakeServer>()) {
    path = dir.Write("kubeconfig", kListKubeconfig);
    // The options keep the address of the clock member, so the clock has to outlive their use.
    // Waiting moves only this fake time and does not slow the test.
    options.clock = &clock;
    options.poller = NewPoller(clock);
    options.transportFactory = std::make_shared<FakeTransportFactory>(server);
  }

  std::unique_ptr<Client> connectServing(const std::string& body) {
    // The body is captured by value because the handler stays in the server after this function
    // returns. /version gets its own answer, so the list body is not served as version
    // information.
    server->handler = [body](const HTTPRequest& r) -> util::Result<HTTPResponse> {
      if (r.path == "/version") return JSONResponse(200, R"({"gitVersion":"v1.31.0"})");
      return JSONResponse(200, body);
    };
    auto c = NewClient(path, "", options);
    // A non-fatal check, since the fatal ASSERT macros only work in functions returning void. On
    // failure the null pointer returned below lets the caller stop with its own ASSERT_TRUE.
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }

  testing::TempDir dir;
  std::string path;
  FakeClock clock;
  std::shared_ptr<FakeServer> server;
  Options options;
};

// Expected results are computed by decodeWhole and not written out, so a row needs only a body.
// That covers odd but accepted JSON, such as repeated or escaped keys, as well as broken bodies.
TEST_F(ListStreamTest, GivesWhatADecodeOfTheWholeBodyGives) {
  const std::string a = configMap("a"), b = configMap("b");
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"plain", R"({"kind":"ConfigMapList","apiVersion":"v1","metadata":{"resourceVersion":"7"},)"
                R"("items":[)" +
                    a + "," + b + "]}"},
      {"spaced", " \n{ \"items\" : [ " + a + " ,\r\n\t" + b + " ] , \"metadata\" : {} }\n "},
      {"empty object", "{}"},
      {"null items", R"({"items":null})"},
      {"no items", R"({"items":[]})"},
      {"unknown list keys", R"({"extra":{"n":[1,{"x":"]}"}]},"items":[)" + a + "]}"},
      {"brackets and escapes in strings",
       R"({"items":[)" + configMap("a", R"({"k":"]}\"[{\\","\u005d":"x"})") + "]}"},
      {"non-ASCII", R"({"items":[)" + configMap("a", R"({"k":"größe 日本"})") + "]}"},
      {"escaped items key", R"({"\u0069tems":[)" + a + "]}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"items\":[" + a + "]}"},
      {"repeated items key", R"({"items":[)" + a + R"(],"items":[)" + b + "]}"},
      {"repeated other key", R"({"kind":"X","items":[)" + a + R"(],"kind":"ConfigMapList"})"},
      // Broken bodies and broken records: the same error.
      {"items not an array", R"({"items":{"a":1}})"},
      {"an item not an object", R"({"items":[)" + a + ",1]}"},
      {"an item of a wrong field type", R"({"items":[)" + a + R"(,{"metadata":{"name":5}}]})"},
      {"list fields before items", R"({"items":[{"metadata":3}],"metadata":"x"})"},
      {"truncated", R"({"items":[)" + a + ","},
      {"truncated inside an item", R"({"items":[{"metadata":{"name":"a")"},
      {"trailing comma", R"({"items":[)" + a + ",]}"},
      {"bad literal", R"({"items":[)" + a + ",tru]}"},
      {"bad number in an item", R"({"items":[{"metadata":{"generation":01}}]})"},
      {"invalid UTF-8", "{\"items\":[" + configMap("a", "{\"k\":\"\xff\"}") + "]}"},
      {"control character in a string", "{\"items\":[" + configMap("a\n") + "]}"},
      {"trailing text", R"({"items":[)" + a + "]} x"},
      {"two objects", R"({"items":[]}{})"},
      {"missing colon", R"({"items" [])"},
      {"unquoted key", R"({items:[]})"},
      {"not an object", "[]"},
      {"empty body", ""},
      {"HTML", "<html>502</html>"},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    auto want = decodeWhole(body);
    // The handler is replaced and a new client made for each body, so no state of a client carries
    // over between rows.
    auto c = connectServing(body);
    ASSERT_TRUE(c);
    api::ConfigMapList got;
    // One placeholder item makes a partly filled result visible: it must still be the only one
    // after a failure, and be gone after a success.
    got.items.resize(1);  // filled in place only on success
    auto st = c->ListResources(got, kTeamA);
    if (!want) {
      ASSERT_FALSE(st);
      // Where a body has several faults, the streaming path must report the one the whole decode
      // reports. With a bad item and also bad list metadata, it may not simply report whichever it
      // met first.
      EXPECT_EQ(st.error().Text(), want.error().Text());
      EXPECT_EQ(got.items.size(), 1u);
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(got, *want);
  }
}

// The callback receives the items one by one, and head receives only the fields of the list
// itself.
TEST_F(ListStreamTest, HandsOverItemsInOrderWithoutKeepingThem) {
  // The list metadata stands before the items here and must still reach head once the items have
  // been handed over.
  auto c = connectServing(R"({"metadata":{"resourceVersion":"9"},"items":[)" + configMap("a") +
                          "," + configMap("b") + "," + configMap("c") + "]}");
  ASSERT_TRUE(c);
  std::vector<std::string> names;
  api::ConfigMapList head;
  auto st =
      c->ListResourcesEach(head, {.Namespace = "team-a", .LabelSelector = "", .FieldSelector = ""},
                           [&](api::ConfigMap&& cm) { names.push_back(cm.metadata.name); });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // Items passed to the callback are not also stored in the list, which is what keeps a long list
  // from being held in memory as a whole.
  EXPECT_TRUE(head.items.empty());
  EXPECT_EQ(head.metadata.resourceVersion, "9");
  // The last request the server saw is the list call, with the namespace option turned into the
  // path.
  EXPECT_EQ(server->requests.back().path, kPath);
}

// Works on a parsed JSON value without a client, and uses numbers as items because their type does
// not matter to the splitting.
TEST(TakeListItems, MovesTheItemsOutAndLeavesTheRest) {
  std::vector<util::Json> seen;
  auto rest = TakeListItems(util::Json{{"kind", "L"}, {"items", {1, 2}}},
                            [&](util::Json&& i) { seen.push_back(std::move(i)); });
  // The key stays, holding an empty array, so what is left still has the shape of a list and can
  // be decoded as one.
  EXPECT_EQ(rest, (util::Json{{"kind", "L"}, {"items", util::Json::array()}}));
  EXPECT_EQ(seen, (std::vector<util::Json>{1, 2}));
  // An "items" that is not an array stays for the decoder to report.
  seen.clear();
  // The nested braces build an object, {"items":{"a":1}}, and not an array.
  util::Json odd = {{"items", {{"a", 1}}}};
  // The value comes back unchanged and the callback is not called, so the decoder still sees the
  // wrong type and can name it.
  EXPECT_EQ(TakeListItems(odd, [&](util::Json&& i) { seen.push_back(std::move(i)); }), odd);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace drel::kube

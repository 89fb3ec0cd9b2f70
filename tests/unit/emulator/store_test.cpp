// The store's history: pages of a list read one version, and a deleted CRD
// takes its objects and its kind with it.
#include "store.h"

#include <gtest/gtest.h>

#include "selector.h"

namespace drel::emulator {
namespace {

// Leaves the namespace out of the metadata, since the tests pass it to the store as an argument.
// With no data given, the object still has a "data" key holding an empty object.
Json ConfigMap(const std::string& name, const Json& data = Json::object()) {
  return Json{
      {"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", name}}}, {"data", data}};
}

// Keeps the order of the items, so comparing the result with a vector checks the list's order as
// well as its members.
std::vector<std::string> Names(const Json& list) {
  std::vector<std::string> out;
  for (const auto& i : list["items"]) out.push_back(i["metadata"]["name"]);
  return out;
}

// The continue token ties the second page to the version the first one read. Each change made
// between the two pages would alter the second if it were read from the current objects.
TEST(StoreTest, LaterPagesReadTheObjectsAsOfTheFirstPage) {
  Registry registry;
  Store store(registry);
  auto cm = registry.ByKind("v1", "ConfigMap");
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    ASSERT_TRUE(store.Create(*cm, "default", ConfigMap(name, {{"v", "1"}})));
  }
  // The finalizer splits the deletion of f in two: Delete marks it, and it goes once the finalizer
  // is cleared. The old version of f thus lies behind two changes.
  Json held = ConfigMap("f");
  held["metadata"]["finalizers"] = {"test.drel.dev/keep"};
  ASSERT_TRUE(store.Create(*cm, "default", held));

  ListOptions first;
  // Two of the six objects fill the first page, which leaves c, d, e and f for the second.
  first.limit = 2;
  auto page1 = store.List(*cm, "default", first);
  ASSERT_TRUE(page1);
  EXPECT_EQ(Names(*page1), (std::vector<std::string>{"a", "b"}));

  // After the first page: one goes, one changes, one is added, and the held
  // one is marked for deletion and then let go.
  ASSERT_TRUE(store.Delete(*cm, "default", "c"));
  ASSERT_TRUE(
      store.Patch(*cm, "default", "d", "application/merge-patch+json", R"({"data":{"v":"2"}})"));
  // "cc" sorts between "c" and "d", inside the range of the second page, so its absence there
  // shows that the page is not read from the current objects.
  ASSERT_TRUE(store.Create(*cm, "default", ConfigMap("cc")));
  ASSERT_TRUE(store.Delete(*cm, "default", "f"));
  ASSERT_TRUE(store.Patch(*cm, "default", "f", "application/merge-patch+json",
                          R"({"metadata":{"finalizers":null}})"));

  // No limit is set here, so the rest of the list comes back as one page.
  ListOptions next;
  next.continueToken = (*page1)["metadata"]["continue"];
  auto page2 = store.List(*cm, "default", next);
  ASSERT_TRUE(page2);
  EXPECT_EQ(Names(*page2), (std::vector<std::string>{"c", "d", "e", "f"}));
  EXPECT_EQ((*page2)["metadata"]["resourceVersion"], (*page1)["metadata"]["resourceVersion"]);
  // Items 1 and 3 of the second page are d and f, as the names checked above are c, d, e, f.
  EXPECT_EQ((*page2)["items"][1]["data"]["v"], "1") << "d as it was";
  EXPECT_FALSE((*page2)["items"][3]["metadata"].contains("deletionTimestamp")) << "f as it was";

  // The current list shows the changes did happen: c and f are gone and cc is in.
  auto now = store.List(*cm, "default", "", "");
  ASSERT_TRUE(now);
  EXPECT_EQ(Names(*now), (std::vector<std::string>{"a", "b", "cc", "d", "e"}));

  // Compacting drops the history that the token points into. The token that worked a moment ago
  // now gets 410, the HTTP status Gone.
  store.Compact();
  auto expired = store.List(*cm, "default", next);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, 410);
}

TEST(StoreTest, ADeletedCRDTakesItsObjectsAndKind) {
  Registry registry;
  Store store(registry);
  auto crds = registry.ByKind("apiextensions.k8s.io/v1", "CustomResourceDefinition");
  Json crd = {{"apiVersion", "apiextensions.k8s.io/v1"},
              {"kind", "CustomResourceDefinition"},
              {"metadata", {{"name", "gizmos.test.drel.dev"}}},
              {"spec",
               {{"group", "test.drel.dev"},
                {"scope", "Namespaced"},
                {"names", {{"plural", "gizmos"}, {"kind", "Gizmo"}}},
                {"versions", {{{"name", "v1"}, {"served", true}, {"storage", true}}}}}}};
  // Creating the definition also registers its kind, so the lookup by resource right after it
  // finds gizmos.
  ASSERT_TRUE(store.Create(*crds, "", crd));
  auto gizmos = registry.ByResource("test.drel.dev", "v1", "gizmos");
  ASSERT_TRUE(gizmos);
  Json g = {{"apiVersion", "test.drel.dev/v1"}, {"kind", "Gizmo"}, {"metadata", {{"name", "g"}}}};
  ASSERT_TRUE(store.Create(*gizmos, "default", g));

  // Taken before the deletion, so the events read from here on are those the deletion caused.
  uint64_t before = store.CurrentRV();
  ASSERT_TRUE(store.Delete(*crds, "", "gizmos.test.drel.dev"));
  EXPECT_EQ(registry.ByResource("test.drel.dev", "v1", "gizmos"), nullptr);
  std::vector<std::string> removed;
  for (const auto& e : store.WaitEvents(before, 0)) {
    removed.push_back(e.type + " " + e.object["kind"].get<std::string>());
  }
  // The order matters too: the object's event comes before that of its definition.
  EXPECT_EQ(removed,
            (std::vector<std::string>{"DELETED Gizmo", "DELETED CustomResourceDefinition"}));

  // The same definition again, under the same name, must not bring back the object g of the
  // earlier one.
  ASSERT_TRUE(store.Create(*crds, "", crd));
  auto again = store.List(*registry.ByResource("test.drel.dev", "v1", "gizmos"), "", "", "");
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)["items"].empty()) << "the recreated kind starts empty";
}

// Each kind has its own set of field labels. Parse refuses a label the kind lacks, while an
// accepted selector is then matched against the object.
TEST(FieldSelectorTest, FieldLabelsPerKind) {
  Registry registry;
  struct Case {
    const char* kind;
    const char* selector;
    Json object;
    // The second flag is read when the selector is accepted; for a refused one it has no effect.
    bool accepted, matches;
  } cases[] = {
      {"Secret", "type=Opaque", {{"type", "Opaque"}}, true, true},
      {"Secret", "type!=Opaque", {{"type", "kubernetes.io/tls"}}, true, true},
      {"Secret", "metadata.namespace=ns", {{"metadata", {{"namespace", "ns"}}}}, true, true},
      {"Namespace", "status.phase=Active", {{"status", {{"phase", "Active"}}}}, true, true},
      {"Namespace", "status.phase=Active", {{"status", {{"phase", "Terminating"}}}}, true, false},
      {"Namespace", "metadata.name=x", {{"metadata", {{"name", "x"}}}}, true, true},
      {"Namespace", "metadata.namespace=x", Json::object(), false, false},
      {"ConfigMap", "type=Opaque", Json::object(), false, false},
      {"Secret", "status.phase=x", Json::object(), false, false},
  };
  for (const auto& c : cases) {
    auto t = registry.ByKind("v1", c.kind);
    ASSERT_TRUE(t) << c.kind;
    auto fs = FieldSelector::Parse(c.selector, *t);
    ASSERT_EQ(bool(fs), c.accepted) << c.kind << " " << c.selector;
    if (!fs) {
      // The expected label is the text before the first '=': "status.phase=x" gives
      // "status.phase". A refused case written with "!=" would keep the '!', so refused cases use
      // a plain '='.
      EXPECT_EQ(fs.error().message,
                "field label not supported: " +
                    std::string(c.selector).substr(0, std::string(c.selector).find('=')));
      continue;
    }
    EXPECT_EQ(fs->Matches(c.object), c.matches) << c.kind << " " << c.selector;
  }
}

}  // namespace
}  // namespace drel::emulator

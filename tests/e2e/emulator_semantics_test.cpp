// The emulator's API semantics that any client relies on: dry runs, query
// parameters, watches, versions and generations, pagination, and the typed
// schemas of the add-on kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"
#include "util/error.h"
#include "util/strings.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives one running emulator over HTTP and checks statuses, bodies, headers and version numbers
// against exact expectations. The fixture starts the server once for the whole suite, so tests
// that create objects first make a namespace of their own and count or list inside it. Setup
// mostly goes through the typed helpers of emu_, while the behaviour under test goes through raw
// requests whose status and message can be inspected. The resourceVersion counter is shared by the
// whole server, so a test reads it right before the writes it wants to measure, and an extra write
// in between would change the result.
const char* kWidgets = "test.drel.dev/v1";

// Holds the builders and parsers the tests share. They are static because they keep no state of
// their own and reach the server through emu_, which static setup fills in before the first test
// runs.
class APITest : public EmulatorSuite {
 protected:
  // GoogleTest calls this once before the first test of the suite, so objects left by one test are
  // still there for the next. Controllers are set to none because the tests compare exact versions
  // and event lists: a background write between two ServerRV() calls would fail the dry-run test
  // even though the dry runs wrote nothing.
  static void SetUpTestSuite() {
    EmulatorOptions o;
    o.crds = {SourceDir() + "/tests/e2e/emulator_testdata/widgets.yaml"};
    o.controllers = "none";
    StartEmulator(o);
  }

  // Gives the collection path. Tests append "/name" for one object or "?query" for the collection,
  // so it must not end in a slash.
  static std::string Widgets(const std::string& ns) {
    return "/apis/test.drel.dev/v1/namespaces/" + ns + "/widgets";
  }
  // The smallest widget the tests use. It sets nothing but the size, so a field a test wants to
  // watch, such as labels or finalizers, has to be added to the result before it is created.
  static Json Widget(const std::string& ns, const std::string& name, int size) {
    return Json{{"apiVersion", kWidgets},
                {"kind", "Widget"},
                {"metadata", {{"name", name}, {"namespace", ns}}},
                {"spec", {{"size", size}}}};
  }
  // The server's current resourceVersion, as a list reports it.
  static uint64_t ServerRV() {
    // The namespace list is read for its metadata alone; which namespaces exist does not matter.
    // Reading must not move the counter, since the dry-run test expects two calls with no write
    // between them to agree.
    auto r = emu_->Request("GET", "/api/v1/namespaces");
    // The version travels as a JSON string and is turned into a number here so that it can be
    // compared for equality. Callers that put it in a query turn it back with std::to_string.
    return std::stoull(r.JSON()["metadata"]["resourceVersion"].get<std::string>());
  }
  // The lines of a watch stream, each parsed.
  static std::vector<Json> Events(const Response& r) { return Events(r.body); }
  static std::vector<Json> Events(const std::string& body) {
    std::vector<Json> out;
    for (const auto& line : util::Split(body, "\n")) {
      // Events are separated by newlines, so a stream that ends in one leaves an empty last piece,
      // which is not a JSON document. An empty body therefore gives an empty vector, which the
      // bookmark test relies on.
      if (!line.empty()) out.push_back(Json::parse(line));
    }
    return out;
  }
  // A continue token percent-encoded as a client puts it in a query.
  static std::string Escape(const std::string& token) {
    std::string out;
    for (char c : token) {
      // Escapes just the three base64 characters that mean something else in a query: "a+b="
      // becomes "a%2Bb%3D". A bare plus sign is commonly decoded as a space, which would damage
      // the token. Other characters pass unchanged, so this is no general URL encoder.
      out += c == '=' ? "%3D" : c == '+' ? "%2B" : c == '/' ? "%2F" : std::string(1, c);
    }
    return out;
  }
};

// Takes the list and the server version first, sends a dry run of create, update, patch, delete
// and collection delete, then expects both to be unchanged. Two widgets are needed because delete
// has two outcomes: "a" would go at once, while "held" has a finalizer and would only be marked.
TEST_F(APITest, DryRunPersistsNothingOnAnyVerb) {
  std::string ns = emu_->CreateNamespace("dry-run");
  std::string base = Widgets(ns);
  ASSERT_TRUE(emu_->Create(Widget(ns, "a", 1)));
  Json held = Widget(ns, "held", 1);
  held["metadata"]["finalizers"] = {"test.drel.dev/keep"};
  ASSERT_TRUE(emu_->Create(held));
  auto before = emu_->List(kWidgets, "Widget", ns);
  ASSERT_TRUE(before);
  // Read after both creates, so that a later difference can come only from the dry runs. Moving it
  // above them would make the final comparison fail.
  uint64_t rv = ServerRV();

  auto create = emu_->Request("POST", base + "?dryRun=All", Widget(ns, "new", 2).dump());
  EXPECT_EQ(create.status, 201) << create.body;
  EXPECT_EQ(create.JSON()["metadata"]["name"], "new");
  EXPECT_EQ(create.JSON()["metadata"]["uid"].get<std::string>().size(), 36u);
  // A dry-run create fills in a uid, 36 characters with its hyphens, but has no resourceVersion to
  // report because nothing was stored.
  EXPECT_FALSE(create.JSON()["metadata"].contains("resourceVersion"));

  // The list puts "a" before "held", so element 0 is the widget that the PUT path names. Starting
  // from the listed object keeps its metadata, and the changed size is what takes the reported
  // generation from 1 to 2. The patch that follows still starts from the stored size 1, not from
  // 9.
  Json changed = (*before)[0];
  changed["spec"]["size"] = 9;
  auto update = emu_->Request("PUT", base + "/a?dryRun=All", changed.dump());
  EXPECT_EQ(update.status, 200) << update.body;
  EXPECT_EQ(update.JSON()["spec"]["size"], 9);
  EXPECT_EQ(update.JSON()["metadata"]["generation"], 2);

  auto patch = emu_->Request("PATCH", base + "/a?dryRun=All", R"({"spec":{"size":7}})",
                             "application/merge-patch+json");
  EXPECT_EQ(patch.status, 200) << patch.body;
  EXPECT_EQ(patch.JSON()["spec"]["size"], 7);

  auto del = emu_->Request("DELETE", base + "/a?dryRun=All");
  EXPECT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.JSON()["status"], "Success");

  // Here the dry run is asked for in the DeleteOptions body instead of the query. Because of the
  // finalizer the answer is the object with a deletionTimestamp, not the Success status that "a"
  // gave, and the later comparison shows that the mark was not kept.
  auto delBody = emu_->Request("DELETE", base + "/held", R"({"dryRun":["All"]})");
  EXPECT_EQ(delBody.status, 200) << delBody.body;
  EXPECT_TRUE(delBody.JSON()["metadata"].contains("deletionTimestamp"));

  auto collection = emu_->Request("DELETE", base + "?dryRun=All");
  EXPECT_EQ(collection.status, 200) << collection.body;
  EXPECT_EQ(collection.JSON()["kind"], "WidgetList");
  EXPECT_EQ(collection.JSON()["items"].size(), 2u) << "the objects that would go";

  EXPECT_EQ(ServerRV(), rv) << "no write happened";
  auto after = emu_->List(kWidgets, "Widget", ns);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);

  // The real collection delete answers with what it deleted.
  auto real = emu_->Request("DELETE", base + "?labelSelector=none%20notin%20(x)");
  EXPECT_EQ(real.status, 200);
  EXPECT_EQ(real.JSON()["items"].size(), 2u);
  auto left = emu_->List(kWidgets, "Widget", ns);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u) << "the held one waits for its finalizer";
  EXPECT_TRUE((*left)[0]["metadata"].contains("deletionTimestamp"));
}

// Sends values other than "All" with each writing verb and expects a 422 that names the options
// type of that verb. The widget "w" has to exist so that the PUT, PATCH and DELETE paths point at
// a real object and the refusal can be put down to the parameter.
TEST_F(APITest, AnInvalidDryRunIsRefusedOnEveryVerb) {
  std::string ns = emu_->CreateNamespace("dry-run-bad");
  std::string base = Widgets(ns);
  auto w = emu_->Create(Widget(ns, "w", 1));
  ASSERT_TRUE(w);
  struct Case {
    std::string method, path, body, options;
  };
  // The last two cases cover the less obvious ways in: a bad value in the DELETE body, and a
  // repeated parameter where a valid "All" does not excuse the "x" beside it. The expected text
  // stops at "[]string{" because the listed values differ from case to case.
  for (const auto& c : std::vector<Case>{
           {"POST", base + "?dryRun=true", Widget(ns, "x", 1).dump(), "CreateOptions"},
           {"PUT", base + "/w?dryRun=Al", w->dump(), "UpdateOptions"},
           {"PATCH", base + "/w?dryRun=1", "{}", "PatchOptions"},
           {"DELETE", base + "/w?dryRun=yes", "", "DeleteOptions"},
           {"DELETE", base + "/w", R"({"dryRun":["Some"]})", "DeleteOptions"},
           {"DELETE", base + "?dryRun=All&dryRun=x", "", "DeleteOptions"}}) {
    auto r =
        emu_->Request(c.method, c.path, c.body,
                      c.method == "PATCH" ? "application/merge-patch+json" : "application/json");
    EXPECT_EQ(r.status, 422) << c.path << " " << r.body;
    EXPECT_EQ(r.JSON()["reason"], "Invalid");
    EXPECT_THAT(r.JSON().value("message", ""),
                HasSubstr(c.options + ".meta.k8s.io \"\" is invalid: dryRun: Unsupported value: "
                                      "[]string{"))
        << c.path;
  }
  // One widget left covers both directions: the refused POST did not add "x", and the refused
  // deletes did not remove "w".
  EXPECT_EQ(emu_->List(kWidgets, "Widget", ns)->size(), 1u) << "nothing deleted";
}

TEST_F(APITest, BooleanAndNumericParametersParseAsTheServerDoes) {
  std::string ns = emu_->CreateNamespace("params");
  ASSERT_TRUE(emu_->Create(Widget(ns, "w", 1)));
  std::string base = Widgets(ns);
  // A watch request returns when its stream ends, so timeoutSeconds=1 bounds each round to about a
  // second. With no resourceVersion the stream opens with the existing widget as ADDED, which is
  // why there is an event to check although nothing changes meanwhile.
  for (const char* yes : {"true", "True", "TRUE", "t", "T", "1"}) {
    auto r = emu_->Request("GET", base + "?timeoutSeconds=1&watch=" + std::string(yes));
    EXPECT_EQ(r.status, 200) << yes;
    EXPECT_EQ(r.headers["content-type"], "application/json;stream=watch") << yes;
    auto events = Events(r);
    ASSERT_FALSE(events.empty()) << yes;
    EXPECT_EQ(events[0]["type"], "ADDED") << yes;
  }
  // With watch switched off the same path answers as a plain list and returns at once, so no
  // timeout is needed. The kind WidgetList tells the two modes apart.
  for (const char* no : {"false", "False", "0", "f"}) {
    auto r = emu_->Request("GET", base + "?watch=" + std::string(no));
    EXPECT_EQ(r.JSON()["kind"], "WidgetList") << no;
  }
  struct Case {
    std::string query, message;
  };
  // Expected messages are matched as substrings, some of them cut short. The watch cases matter
  // most: a bad parameter must give a plain 400 Status instead of a stream that opens and then
  // fails, so the parameters have to be checked before the first byte of the stream.
  for (const auto& c : std::vector<Case>{
           {"watch=yes", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
           {"watch=1&allowWatchBookmarks=maybe", "strconv.ParseBool: parsing \"maybe\""},
           {"limit=ten", "strconv.ParseInt: parsing \"ten\": invalid syntax"},
           {"watch=1&timeoutSeconds=x", "strconv.ParseInt: parsing \"x\""},
           {"watch=1&resourceVersion=abc",
            "resourceVersion: Invalid value: \"abc\": strconv.ParseUint"},
           {"continue=garbage", "invalid continue token"}}) {
    auto r = emu_->Request("GET", base + "?" + c.query);
    EXPECT_EQ(r.status, 400) << c.query << " " << r.body;
    EXPECT_EQ(r.JSON()["kind"], "Status") << c.query;
    EXPECT_EQ(r.JSON()["reason"], "BadRequest") << c.query;
    EXPECT_THAT(r.JSON().value("message", ""), HasSubstr(c.message)) << c.query;
  }
}

TEST_F(APITest, WatchReportsChangesInOrderFromAVersion) {
  std::string ns = emu_->CreateNamespace("watch");
  std::string base = Widgets(ns);
  // Taken before the first write, so a watch from this version replays the whole history that
  // follows. Taken later, it would lose the first events from the expected sequence.
  uint64_t start = ServerRV();
  Json w = Widget(ns, "w1", 1);
  w["metadata"]["labels"] = {{"tier", "web"}};
  ASSERT_TRUE(emu_->Create(w));
  ASSERT_TRUE(emu_->Create(Widget(ns, "w2", 2)));
  ASSERT_EQ(
      emu_->Request("PATCH", base + "/w1", R"({"spec":{"size":5}})", "application/merge-patch+json")
          .status,
      200);
  ASSERT_TRUE(emu_->Delete(kWidgets, "Widget", ns, "w2"));

  auto all = Events(emu_->Request(
      "GET", base + "?watch=1&timeoutSeconds=1&resourceVersion=" + std::to_string(start)));
  std::vector<std::string> seen;
  uint64_t last = 0;
  for (const auto& e : all) {
    seen.push_back(e["type"].get<std::string>() + " " +
                   e["object"]["metadata"]["name"].get<std::string>());
    // The strict comparison also covers the DELETED event: its object carries the version of the
    // deletion, not that of its last update. Otherwise w2 would report a version older than the
    // MODIFIED of w1 before it.
    uint64_t rv = std::stoull(e["object"]["metadata"]["resourceVersion"].get<std::string>());
    EXPECT_GT(rv, last) << "versions rise";
    last = rv;
    EXPECT_EQ(e["object"]["kind"], "Widget");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED w1", "ADDED w2", "MODIFIED w1", "DELETED w2"}));

  // Resuming from the second event's version gives what followed it.
  std::string second = all[1]["object"]["metadata"]["resourceVersion"];
  // A watch starts after the version it is given, so the second event, ADDED w2, is not repeated.
  // MODIFIED w1 and DELETED w2 are left.
  auto resumed =
      Events(emu_->Request("GET", base + "?watch=1&timeoutSeconds=1&resourceVersion=" + second));
  ASSERT_EQ(resumed.size(), 2u);
  EXPECT_EQ(resumed[0]["type"], "MODIFIED");
  EXPECT_EQ(resumed[0]["object"]["spec"]["size"], 5);

  // A label selector narrows the events.
  auto web =
      Events(emu_->Request("GET", base + "?watch=1&timeoutSeconds=1&labelSelector=tier%3Dweb" +
                                      "&resourceVersion=" + std::to_string(start)));
  ASSERT_EQ(web.size(), 2u);
  for (const auto& e : web) EXPECT_EQ(e["object"]["metadata"]["name"], "w1");

  // Without a version: the present objects, as ADDED.
  auto present = Events(emu_->Request("GET", base + "?watch=true&timeoutSeconds=1"));
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0]["type"], "ADDED");
  EXPECT_EQ(present[0]["object"]["metadata"]["name"], "w1");
}

TEST_F(APITest, WatchSeesLiveChangesEndsOnTimeAndBookmarksWhenAsked) {
  std::string ns = emu_->CreateNamespace("watch-live");
  std::string base = Widgets(ns);
  // Read before the thread starts, which removes the race between opening the watch and the
  // create. If the create wins, the watch replays it from this version; if the watch wins, it
  // arrives live. Either way there is one ADDED event.
  std::string rv = std::to_string(ServerRV());
  std::string body;
  auto begun = std::chrono::steady_clock::now();
  // The thread writes body and the main thread reads it only after join(), so no lock is needed.
  // If the request fails, body stays empty and the count of events reports it.
  std::thread watcher([&] {
    // A connection of its own: the harness client is busy with the create.
    int port = std::stoi(emu_->URL().substr(emu_->URL().rfind(':') + 1));
    httplib::SSLClient c("127.0.0.1", port, emu_->Dir() + "/client.crt",
                         emu_->Dir() + "/client.key");
    c.set_ca_cert_path(emu_->CACertPath().c_str());
    c.enable_server_certificate_verification(true);
    // The wait must be longer than the three seconds of the watch, or the client could give up
    // during the quiet stretch after the create and the stream would look cut off.
    c.set_read_timeout(10);
    auto r =
        c.Get(base + "?watch=1&timeoutSeconds=3&allowWatchBookmarks=true&resourceVersion=" + rv);
    if (r) body = r->body;
  });
  ASSERT_TRUE(emu_->Create(Widget(ns, "live", 1)));
  watcher.join();
  auto took = std::chrono::steady_clock::now() - begun;
  // Half a second of slack below the three-second timeout allows for timers that differ slightly,
  // and the upper bound of six leaves room for the connection and a slow machine. The clock starts
  // before the thread, so connection time counts too.
  EXPECT_GE(took, std::chrono::milliseconds(2500)) << "ends at its timeout, not before";
  EXPECT_LT(took, std::chrono::seconds(6));
  auto events = Events(body);
  ASSERT_EQ(events.size(), 2u) << body;
  EXPECT_EQ(events[0]["type"], "ADDED");
  EXPECT_EQ(events[1]["type"], "BOOKMARK");
  EXPECT_EQ(events[1]["object"]["kind"], "Widget");
  // The bookmark repeats the version of the last event because nothing was written after it. A
  // client can resume from a bookmark as from an ordinary event.
  EXPECT_EQ(events[1]["object"]["metadata"]["resourceVersion"],
            events[0]["object"]["metadata"]["resourceVersion"]);

  // Resumes after the one create, so there is nothing to replay. A bookmark would be the only
  // possible line, and an empty stream proves there was none.
  auto plain = Events(emu_->Request(
      "GET", base + "?watch=1&timeoutSeconds=1&resourceVersion=" +
                 events[0]["object"]["metadata"]["resourceVersion"].get<std::string>()));
  EXPECT_TRUE(plain.empty()) << "no bookmarks unless asked for";
}

TEST_F(APITest, NoOpWritesKeepVersionsAndMetadataChangesKeepTheGeneration) {
  std::string ns = emu_->CreateNamespace("generation");
  std::string path = Widgets(ns) + "/g";
  Json w = Widget(ns, "g", 1);
  w["spec"]["labels"] = {{"a", "1"}, {"b", "2"}};
  auto created = emu_->Create(w);
  ASSERT_TRUE(created);
  std::string rv0 = (*created)["metadata"]["resourceVersion"];

  // The same object with its keys in another order changes nothing.
  Json reordered = Json::object();
  // The color was not part of the created widget, yet sending "red" must leave the version alone,
  // so the stored object already has that value. Another color here would be a real change and
  // would raise both the version and the generation.
  reordered["spec"] = {{"labels", {{"b", "2"}, {"a", "1"}}}, {"color", "red"}, {"size", 1}};
  reordered["metadata"] = (*created)["metadata"];
  reordered["kind"] = "Widget";
  reordered["apiVersion"] = kWidgets;
  auto same = emu_->Request("PUT", path, reordered.dump());
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(same.JSON()["metadata"]["resourceVersion"], rv0);
  EXPECT_EQ(same.JSON()["metadata"]["generation"], 1);

  struct Step {
    std::string name, patch;
    bool newVersion;
    int generation;
  };
  // The steps build on one another against the same widget, so their order counts. The generation
  // stays at 1 through the metadata changes, goes to 2 with the spec and stays there. The status
  // patch is accepted with 200 but changes nothing, because it goes to the main path and not to
  // the status subresource. The finalizer has to be in place before the DELETE below, which
  // otherwise would remove the widget instead of marking it.
  for (const auto& s : std::vector<Step>{
           {"no-op patch", R"({"spec":{"size":1}})", false, 1},
           {"labels", R"({"metadata":{"labels":{"x":"y"}}})", true, 1},
           {"annotations", R"({"metadata":{"annotations":{"x":"y"}}})", true, 1},
           {"finalizers", R"({"metadata":{"finalizers":["test.drel.dev/keep"]}})", true, 1},
           {"spec", R"({"spec":{"size":2}})", true, 2},
           {"status", R"({"status":{"phase":"Up"}})", false, 2}}) {
    // Read again for every step, so that newVersion speaks of this patch alone and not of the
    // changes made by earlier ones.
    auto before = emu_->Get(kWidgets, "Widget", ns, "g");
    ASSERT_TRUE(before);
    auto r = emu_->Request("PATCH", path, s.patch, "application/merge-patch+json");
    ASSERT_EQ(r.status, 200) << s.name << " " << r.body;
    EXPECT_EQ(r.JSON()["metadata"]["resourceVersion"] != (*before)["metadata"]["resourceVersion"],
              s.newVersion)
        << s.name;
    EXPECT_EQ(r.JSON()["metadata"]["generation"], s.generation) << s.name;
  }
  // Marking it for deletion is a change of the desired state.
  auto del = emu_->Request("DELETE", path);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(del.JSON()["metadata"]["generation"], 3);
  EXPECT_TRUE(del.JSON()["metadata"].contains("deletionTimestamp"));
}

// Walks five config maps two at a time, then pages with a selector, and finally compacts the
// history to see old tokens and versions expire. The parts share state: listRV from the first walk
// and oddToken from the second are both used after the compaction.
TEST_F(APITest, ListsComeInPagesWithAContinueToken) {
  std::string ns = emu_->CreateNamespace("pages");
  std::string base = "/api/v1/namespaces/" + ns + "/configmaps";
  for (int i = 0; i < 5; i++) {
    Json cm = {
        {"apiVersion", "v1"},
        {"kind", "ConfigMap"},
        {"metadata",
         {{"name", "cm-" + std::to_string(i)}, {"labels", {{"odd", i % 2 ? "yes" : "no"}}}}}};
    cm["metadata"]["namespace"] = ns;
    ASSERT_TRUE(emu_->Create(cm));
  }
  std::vector<std::string> names;
  std::vector<int64_t> remaining;
  std::string token, listRV;
  int pages = 0;
  do {
    auto r = emu_->Request("GET",
                           base + "?limit=2" + (token.empty() ? "" : "&continue=" + Escape(token)));
    ASSERT_EQ(r.status, 200) << r.body;
    Json list = r.JSON();
    EXPECT_LE(list["items"].size(), 2u);
    for (const auto& i : list["items"]) names.push_back(i["metadata"]["name"]);
    // A missing continue field reads as an empty token, which ends the loop. Pages of 2, 2 and 1
    // items leave 3 and then 1 remaining, and the last page carries no count, hence two numbers
    // for three pages.
    token = list["metadata"].value("continue", "");
    if (list["metadata"].contains("remainingItemCount")) {
      remaining.push_back(list["metadata"]["remainingItemCount"]);
    }
    // Later pages must report the version of the first one, since a token continues the list as it
    // was then, not as it is now.
    if (pages == 0) listRV = list["metadata"]["resourceVersion"];
    EXPECT_EQ(list["metadata"]["resourceVersion"], listRV) << "one consistent version";
    pages++;
    // Stops the loop if the server keeps handing out tokens, which would otherwise hang the test.
    ASSERT_LT(pages, 10);
  } while (!token.empty());
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"cm-0", "cm-1", "cm-2", "cm-3", "cm-4"}));
  EXPECT_EQ(remaining, (std::vector<int64_t>{3, 1}));

  // With a selector the remaining count is unknown, but the pages are right.
  auto odd = emu_->Request("GET", base + "?limit=1&labelSelector=odd%3Dyes").JSON();
  ASSERT_EQ(odd["items"].size(), 1u);
  EXPECT_EQ(odd["items"][0]["metadata"]["name"], "cm-1");
  EXPECT_FALSE(odd["metadata"].contains("remainingItemCount"));
  std::string oddToken = odd["metadata"]["continue"];

  // Once the history is compacted an old token is expired; the Status offers
  // a token that goes on with the present state.
  // (A write elsewhere moves the server past the tokens' version.)
  ASSERT_TRUE(emu_->Create(Json{{"apiVersion", "v1"},
                                {"kind", "ConfigMap"},
                                {"metadata", {{"name", "elsewhere"}, {"namespace", "default"}}}}));
  // Drops the history behind the tokens. It has to come after the write to "default": without that
  // write the token's version would still be the current one and would have nothing to expire for.
  auto compact = emu_->Request("POST", "/emulator/v1/compact");
  ASSERT_EQ(compact.status, 200);
  auto expired =
      emu_->Request("GET", base + "?limit=1&labelSelector=odd%3Dyes&continue=" + Escape(oddToken));
  EXPECT_EQ(expired.status, 410) << expired.body;
  EXPECT_EQ(expired.JSON()["reason"], "Expired");
  EXPECT_THAT(expired.JSON().value("message", ""),
              HasSubstr("The provided continue parameter is too old"));
  std::string fresh = expired.JSON()["metadata"]["continue"];
  // The fresh token keeps the position of the old one: the first page gave cm-1, so cm-3 is the
  // one match left. Seeing cm-1 again would mean that the list had started over.
  auto rest = emu_->Request("GET", base + "?labelSelector=odd%3Dyes&continue=" + Escape(fresh));
  ASSERT_EQ(rest.status, 200) << rest.body;
  ASSERT_EQ(rest.JSON()["items"].size(), 1u);
  EXPECT_EQ(rest.JSON()["items"][0]["metadata"]["name"], "cm-3");

  // A watch from before the compaction is told to list again.
  auto gone = Events(emu_->Request("GET", base + "?watch=1&resourceVersion=" + listRV));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]["type"], "ERROR");
  EXPECT_EQ(gone[0]["object"]["code"], 410);
  EXPECT_EQ(gone[0]["object"]["reason"], "Expired");
}

TEST_F(APITest, ImmutableMetadataAndTerminatingObjects) {
  std::string ns = emu_->CreateNamespace("immutable");
  std::string path = Widgets(ns) + "/w";
  auto w = emu_->Create(Widget(ns, "w", 1));
  ASSERT_TRUE(w);
  std::string uid = (*w)["metadata"]["uid"];

  // The same mistake is refused differently by verb. In a PUT the uid acts as a precondition, so a
  // mismatch is a 409 conflict; in a PATCH it is an attempt to change a fixed field, so it is a
  // 422. A changed creationTimestamp is not refused at all: the request succeeds and the old value
  // stays.
  Json otherUID = *w;
  otherUID["metadata"]["uid"] = "00000000-0000-0000-0000-000000000000";
  auto put = emu_->Request("PUT", path, otherUID.dump());
  EXPECT_EQ(put.status, 409) << put.body;
  EXPECT_THAT(put.JSON().value("message", ""),
              HasSubstr("Precondition failed: UID in precondition: "
                        "00000000-0000-0000-0000-000000000000, UID in object meta: " +
                        uid));
  auto patch =
      emu_->Request("PATCH", path, R"({"metadata":{"uid":"x"}})", "application/merge-patch+json");
  EXPECT_EQ(patch.status, 422) << patch.body;
  EXPECT_THAT(patch.JSON().value("message", ""),
              HasSubstr("metadata.uid: Invalid value: \"x\": field is immutable"));
  auto created =
      emu_->Request("PATCH", path, R"({"metadata":{"creationTimestamp":"2001-01-01T00:00:00Z"}})",
                    "application/merge-patch+json");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.JSON()["metadata"]["creationTimestamp"], (*w)["metadata"]["creationTimestamp"]);

  ASSERT_EQ(emu_->Request("PATCH", path, R"({"metadata":{"finalizers":["a.dev/one"]}})",
                          "application/merge-patch+json")
                .status,
            200);
  ASSERT_EQ(emu_->Request("DELETE", path).status, 200);
  // A merge patch replaces a whole array, so the present finalizer is sent along with the new one.
  // The message names just "b.dev/two", which shows that the old and new lists are compared and
  // that keeping an existing finalizer is allowed.
  auto more =
      emu_->Request("PATCH", path, R"({"metadata":{"finalizers":["a.dev/one","b.dev/two"]}})",
                    "application/merge-patch+json");
  EXPECT_EQ(more.status, 422) << more.body;
  EXPECT_THAT(more.JSON().value("message", ""),
              HasSubstr("metadata.finalizers: Forbidden: no new finalizers can be added if the "
                        "object is being deleted, found new finalizers []string{\"b.dev/two\"}"));
  // Emptying the list on an object already marked for deletion completes the deletion. The patch
  // itself still answers 200, and the Get after it finds nothing.
  auto removed = emu_->Request("PATCH", path, R"({"metadata":{"finalizers":[]}})",
                               "application/merge-patch+json");
  EXPECT_EQ(removed.status, 200);
  EXPECT_FALSE(emu_->Get(kWidgets, "Widget", ns, "w"));
}

// Posts a body without kind and apiVersion to both sorts of collection. For the config map the
// server fills them in and returns them; for the widget the same omission is a 400, so clients
// must send the type with custom resources.
TEST_F(APITest, BuiltinKindsTakeTheirTypeFromTheURLCustomResourcesDoNot) {
  std::string ns = emu_->CreateNamespace("typeless");
  auto cm = emu_->Request("POST", "/api/v1/namespaces/" + ns + "/configmaps",
                          R"({"metadata":{"name":"bare"},"data":{"k":"v"}})");
  ASSERT_EQ(cm.status, 201) << cm.body;
  EXPECT_EQ(cm.JSON()["kind"], "ConfigMap");
  EXPECT_EQ(cm.JSON()["apiVersion"], "v1");
  auto cr = emu_->Request("POST", Widgets(ns), R"({"metadata":{"name":"bare"},"spec":{"size":1}})");
  EXPECT_EQ(cr.status, 400) << cr.body;
  EXPECT_THAT(cr.JSON().value("message", ""), HasSubstr("Object 'Kind' is missing"));
}

TEST_F(APITest, ServerSideApplyIsRefusedAndNotAdvertised) {
  std::string ns = emu_->CreateNamespace("apply");
  ASSERT_TRUE(emu_->Create(Widget(ns, "w", 1)));
  auto r = emu_->Request("PATCH", Widgets(ns) + "/w?fieldManager=me", "spec: {size: 2}",
                         "application/apply-patch+yaml");
  EXPECT_EQ(r.status, 415);
  EXPECT_THAT(r.JSON().value("message", ""),
              StartsWith("server-side apply is not supported by this server: "));
  // The refusal lists the patch types that do work, and apply must not be among them, nor in the
  // OpenAPI document, because clients read both to choose a patch type.
  EXPECT_THAT(r.JSON().value("message", ""), Not(HasSubstr("apply-patch")));
  EXPECT_THAT(r.JSON().value("message", ""),
              HasSubstr("application/json-patch+json, application/merge-patch+json"));
  auto doc = emu_->Request("GET", "/openapi/v3/apis/test.drel.dev/v1").body;
  EXPECT_THAT(doc, Not(HasSubstr("apply-patch")));
}

TEST_F(APITest, LoadedCRDsAreServedAsObjects) {
  auto crd = emu_->Request(
      "GET", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/widgets.test.drel.dev");
  ASSERT_EQ(crd.status, 200) << crd.body;
  EXPECT_EQ(crd.JSON()["spec"]["names"]["kind"], "Widget");
  bool established = false;
  // Copied into a local before the loop. If JSON() returns by value, a range-for directly over a
  // member of its result would walk a value that is already destroyed. The items below are held
  // for the same reason.
  Json status = crd.JSON()["status"];
  for (const auto& c : status["conditions"]) {
    established = established || (c["type"] == "Established" && c["status"] == "True");
  }
  EXPECT_TRUE(established);
  auto list = emu_->Request("GET", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions");
  std::vector<std::string> names;
  Json items = list.JSON()["items"];
  for (const auto& i : items) names.push_back(i["metadata"]["name"]);
  // Asks for a superset because the server may serve further definitions besides these three.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"widgets.test.drel.dev", "gadgets.test.drel.dev",
                                              "addonreleases.addons.drel.dev"}));
}

// The add-on kinds are typed: a mistyped field is refused when written.
TEST_F(APITest, TypedAddonSchemasRefuseMistypedFieldsAndPruneUnknownOnes) {
  std::string ns = emu_->CreateNamespace("typed");
  std::string base = "/apis/addons.drel.dev/v1alpha1/namespaces/" + ns + "/addonreleases";
  // Wraps a spec in a release with a fixed name. Reusing the name is fine because the refused
  // requests store nothing; the single POST that succeeds further down would otherwise meet an
  // existing object.
  auto release = [&](Json spec) {
    return Json{{"apiVersion", kAddons},
                {"kind", "AddonRelease"},
                {"metadata", {{"name", "metrics.1.0.0"}, {"namespace", ns}}},
                {"spec", spec}};
  };
  struct Case {
    std::string name;
    Json spec;
    std::string message;
  };
  // Each message gives the full path to the field and the JSON type that was found, so 1.5 is
  // reported as "number" and 3 as "integer". The extra braces around dependsOn make an array of
  // one object, which is where the index in "spec.dependsOn[0]" comes from.
  for (const auto& c : std::vector<Case>{
           {"number version",
            {{"addonRef", {{"name", "metrics"}}}, {"version", 1.5}},
            "AddonRelease.addons.drel.dev \"metrics.1.0.0\" is invalid: spec.version: Invalid "
            "value: \"number\": spec.version in body must be of type string: \"number\""},
           {"missing version",
            {{"addonRef", {{"name", "metrics"}}}},
            "spec.version: Required value"},
           {"nested",
            {{"addonRef", {{"name", 3}}}, {"version", "1"}},
            "spec.addonRef.name: Invalid value: \"integer\": spec.addonRef.name in body must be "
            "of type string: \"integer\""},
           {"array element",
            {{"addonRef", {{"name", "m"}}},
             {"version", "1"},
             {"dependsOn", {{{"addonRef", {{"namespace", "x"}}}}}}},
            "spec.dependsOn[0].addonRef.name: Required value"},
           {"list for object",
            {{"addonRef", Json::array()}, {"version", "1"}},
            "spec.addonRef: Invalid value: \"array\": spec.addonRef in body must be of type "
            "object: \"array\""}}) {
    auto r = emu_->Request("POST", base, release(c.spec).dump());
    EXPECT_EQ(r.status, 422) << c.name << " " << r.body;
    EXPECT_EQ(r.JSON()["reason"], "Invalid") << c.name;
    EXPECT_THAT(r.JSON().value("message", ""), HasSubstr(c.message)) << c.name;
  }

  // The same body is sent twice, with one unknown field nested and one directly in the spec.
  // Strict validation refuses it and names both at once. Without the parameter it is stored with
  // both removed, and the Warning header is what tells the client.
  Json unknown = release({{"addonRef", {{"name", "metrics"}, {"extra", true}}},
                          {"version", "1.0.0"},
                          {"colour", "blue"}});
  auto strict = emu_->Request("POST", base + "?fieldValidation=Strict", unknown.dump());
  EXPECT_EQ(strict.status, 400) << strict.body;
  EXPECT_EQ(strict.JSON()["message"],
            "AddonRelease in version \"v1alpha1\" cannot be handled as a AddonRelease: strict "
            "decoding error: unknown field \"spec.addonRef.extra\", unknown field "
            "\"spec.colour\"");
  auto pruned = emu_->Request("POST", base, unknown.dump());
  ASSERT_EQ(pruned.status, 201) << pruned.body;
  EXPECT_EQ(pruned.JSON()["spec"],
            (Json{{"addonRef", {{"name", "metrics"}}}, {"version", "1.0.0"}}));
  EXPECT_THAT(pruned.headers["warning"], HasSubstr("unknown field"));

  // Arbitrary JSON stays where the kind says a value is arbitrary; a null
  // where the schema allows none counts as absent.
  auto config = emu_->Create(
      Json{{"apiVersion", kAddons},
           {"kind", "AddonConfig"},
           {"metadata", {{"name", "cfg"}, {"namespace", ns}}},
           {"spec",
            {{"clusterName", "c1"}, {"values", {{"any", {{"deep", Json::array({1, "two"})}}}}}}}});
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ((*config)["spec"]["values"]["any"]["deep"], Json::array({1, "two"}));
  // Sends null for two fields that fare differently: the required clusters list keeps its null,
  // while the optional name template is dropped from the stored object. Code that reads clusters
  // must therefore cope with null as well as with a list.
  auto install = emu_->Create(Json{{"apiVersion", kAddons},
                                   {"kind", "AddonInstall"},
                                   {"metadata", {{"name", "i"}, {"namespace", ns}}},
                                   {"spec",
                                    {{"addonRef", {{"name", "metrics"}}},
                                     {"clusters", nullptr},
                                     {"addonConfigNameTemplate", nullptr}}}});
  ASSERT_TRUE(install) << install.error().Text();
  EXPECT_TRUE((*install)["spec"]["clusters"].is_null()) << "a required list may be null";
  EXPECT_FALSE((*install)["spec"].contains("addonConfigNameTemplate"));

  // Status fields are typed as well: condition statuses and timestamps.
  std::string status =
      "/apis/addons.drel.dev/v1alpha1/namespaces/" + ns + "/addoninstalls/i/status";
  // Goes to the status path of the install "i" created above, since the main path ignores status.
  // One request carries two mistakes and both must be in the message, so checking has to go on
  // after the first error.
  auto bad = emu_->Request(
      "PATCH", status,
      R"({"status":{"conditions":[{"type":"Ready","status":"Yes","lastTransitionTime":"soon"}]}})",
      "application/merge-patch+json");
  EXPECT_EQ(bad.status, 422) << bad.body;
  EXPECT_THAT(bad.JSON().value("message", ""),
              HasSubstr("status.conditions[0].status: Unsupported value: \"Yes\": supported "
                        "values: \"True\", \"False\", \"Unknown\""));
  EXPECT_THAT(bad.JSON().value("message", ""),
              HasSubstr("status.conditions[0].lastTransitionTime: Invalid value: \"soon\": "
                        "status.conditions[0].lastTransitionTime in body must be of type "
                        "date-time: \"soon\""));
}

}  // namespace
}  // namespace drel::e2e

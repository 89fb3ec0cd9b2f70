// install list with many rows: the rows' AddonInstalls and Addons come from
// lists, joined in memory; when a list is refused they are read one per row.
// The user sees the same rows and warnings either way.
#include <algorithm>

#include "e2e/commands_fixture.h"
#include "util/json.h"

namespace drel::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Cluster c1 in "rows" has a row for each case a row can degrade in: no
// active install (logging), an install that is gone (dns), one with two
// cluster selectors (calico), one that selects by another label (agent),
// an add-on missing from the catalogue (ghost), an internal add-on (agent),
// and an install in another namespace (dns-elsewhere). Clusters c2 and c10
// have rows of their own in the same namespace.
const char* kSeed = R"(apiVersion: v1
kind: Namespace
metadata: {name: rows}
---
apiVersion: v1
kind: Namespace
metadata: {name: elsewhere}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata: {name: logging, namespace: korvath-system-ostra-public}
spec: {description: log shipping}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata: {name: dns, namespace: korvath-system-ostra-public}
spec: {description: cluster dns}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata: {name: calico, namespace: korvath-system-ostra-public}
spec: {description: networking}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata:
  name: agent
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/internal: "true"}
spec: {description: platform agent}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata: {name: unused, namespace: korvath-system-ostra-public}
spec: {description: installed nowhere}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: metrics-c1, namespace: rows}
spec:
  addonRef: {name: metrics}
  clusters: [{selector: {matchLabels: {cluster.x-k8s.io/cluster-name: c1}}}]
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: calico-two, namespace: rows}
spec:
  addonRef: {name: calico}
  clusters:
  - selector: {matchLabels: {cluster.x-k8s.io/cluster-name: c1}}
  - selector: {matchLabels: {cluster.x-k8s.io/cluster-name: c2}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: agent-env, namespace: rows}
spec:
  addonRef: {name: agent}
  clusters: [{selector: {matchLabels: {env: prod}}}]
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonInstall
metadata: {name: dns-c1, namespace: elsewhere}
spec:
  addonRef: {name: dns}
  clusters: [{selector: {matchLabels: {cluster.x-k8s.io/cluster-name: c1}}}]
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-metrics, namespace: rows}
spec: {clusterName: c1, addonRef: {name: metrics}}
status:
  conditions: [{type: Ready, status: "True", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Reconciled, message: ""}]
  activeAddonInstall: {name: metrics-c1, namespace: rows}
  releaseRef: {name: metrics.2.0.0, namespace: korvath-system-ostra-public}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-logging, namespace: rows}
spec: {clusterName: c1, addonRef: {name: logging}, paused: true}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-dns, namespace: rows}
spec: {clusterName: c1, addonRef: {name: dns}}
status:
  conditions: [{type: Progressing, status: "True", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Working, message: ""}]
  activeAddonInstall: {name: dns-gone, namespace: rows}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-calico, namespace: rows}
spec: {clusterName: c1, addonRef: {name: calico}}
status:
  conditions: [{type: Ready, status: "False", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Failed, message: ""}]
  activeAddonInstall: {name: calico-two, namespace: rows}
  releaseRef: {name: calico.3.1.0, namespace: korvath-system-ostra-public}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-ghost, namespace: rows}
spec: {clusterName: c1, addonRef: {name: ghost}}
status:
  conditions: [{type: Ready, status: "Unknown", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Pending, message: ""}]
  activeAddonInstall: {name: metrics-c1, namespace: rows}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-agent, namespace: rows}
spec: {clusterName: c1, addonRef: {name: agent}}
status:
  conditions: [{type: Ready, status: "True", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Reconciled, message: ""}]
  activeAddonInstall: {name: agent-env, namespace: rows}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-dns-elsewhere, namespace: rows}
spec: {clusterName: c1, addonRef: {name: dns}}
status:
  conditions: [{type: Ready, status: "True", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Reconciled, message: ""}]
  activeAddonInstall: {name: dns-c1, namespace: elsewhere}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c2-metrics, namespace: rows}
spec: {clusterName: c2, addonRef: {name: metrics}}
status:
  activeAddonInstall: {name: missing-too, namespace: rows}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c10-metrics, namespace: rows}
spec: {clusterName: c10, addonRef: {name: metrics}}
)";

// What the per-row reads have always printed for c1.
const char* kTable =
    "  ADDONNAME  NAMESPACE  ADDONRELEASENAME  PAUSED  READY     DELETE/UPGRADE  INTERNAL  \n"
    "  agent      rows                         false   True      NotAllowed      true      \n"
    "  calico     rows       calico.3.1.0      false   False     NotAllowed      false     \n"
    "  dns        rows                         false   NotReady  NotAllowed      false     \n"
    "  dns        rows                         false   True      Allowed         false     \n"
    "  ghost      rows                         false   Unknown   Allowed         unknown   \n"
    "  logging    rows                         true    NotReady  NotAllowed      false     \n"
    "  metrics    rows       metrics.2.0.0     false   True      Allowed         false     \n";
// One line per degraded c1 row, in the order the rows are handled. c1-dns has a Progressing
// condition but no Ready one, and its install dns-gone does not exist, so it warns twice. c1-ghost
// names an add-on that is not there. c1-logging has no status at all, so it lacks both conditions
// and an active install. The calico and agent rows show NotAllowed in the table yet add no
// warning.
const char* kWarnings =
    "No condition type Ready found in Status\n"
    "cannot get AddonInstall for ClusterAddon c1-dns under namespace rows\n"
    "failed to check internal status for addon \"ghost\"\n"
    "no status or conditions found for the ClusterAddon c1-logging under namespace rows\n"
    "cannot get AddonInstall for ClusterAddon c1-logging under namespace rows\n";

// The two paths below are built from kGroup while the program initializes its globals, which
// happens in order of definition within a file, so kGroup must stay above them.
const std::string kGroup = "/apis/addons.drel.dev/v1alpha1";
const std::string kRows = kGroup + "/namespaces/rows";
const std::string kCatalogue = kGroup + "/namespaces/korvath-system-ostra-public/addons";

// ListOf and GetOf build the same "verb path" text that TakeRequests returns, so expected and
// recorded requests compare as plain strings. A change to the form of one has to be made in the
// other.
std::string ListOf(const std::string& path) { return "list " + path; }
std::string GetOf(const std::string& path) { return "get " + path; }

// The tests share one seeded emulator and steer it through its faults and request log: refuse some
// lists, run the command, then compare its output and the requests it sent.
class InstallListTest : public CommandsTest {
 protected:
  // The seed is loaded once for the whole suite. Tests here must leave its objects as they are,
  // because later ones count rows and compare whole tables.
  static void SetUpTestSuite() { StartSeeded(kSeed); }
  void SetUp() override {
    CommandsTest::SetUp();
    // A test may end with lists still refused, as the first one does, so leftover faults are
    // dropped before the next test starts. The request log is emptied last, so that TakeRequests
    // returns what the test's own commands sent.
    emu_->ClearFaults();
    emu_->ClearRequests();
  }

  // The emulator refuses lists of the resource as it does for a user who
  // may get but not list.
  void RefuseLists(const std::string& resource) {
    // The resource name goes into both the match and the message. For "addons" the message begins
    // "addons.addons.drel.dev is forbidden" and goes on to name the resource "addons". Calls add
    // up: refusing a second resource keeps the first one refused until ClearFaults.
    emu_->AddFault({{"verb", "list"},
                    {"resource", resource},
                    {"count", -1},
                    {"code", 403},
                    {"reason", "Forbidden"},
                    {"message", resource +
                                    ".addons.drel.dev is forbidden: User \"viewer\" cannot "
                                    "list resource \"" +
                                    resource + "\" in API group \"addons.drel.dev\""}});
  }

  // "verb path" of every request since the last call, in order.
  std::vector<std::string> TakeRequests() {
    std::vector<std::string> out;
    // The array is held as a value of its own, so the loop below does not depend on the object
    // returned by Requests staying alive.
    const Json log = emu_->Requests()["requests"];
    for (const Json& q : log) {
      out.push_back(q["verb"].get<std::string>() + " " + q["path"].get<std::string>());
    }
    // Emptying the log here lets a test run the command twice and check each run alone; without it
    // the second check would also see the first run's requests.
    emu_->ClearRequests();
    return out;
  }
};

// The per-row reads of c1 in the rows' order: the active install (when the
// row names one), then the add-on.
std::vector<std::string> PerRowReads() {
  // Rows go by ClusterAddon name, so c1-dns comes before c1-dns-elsewhere. Repeated reads are
  // expected and not merged: the add-on dns is read for two rows, and metrics-c1 for both ghost
  // and metrics. The logging row names no active install and so adds one read, not two. That makes
  // 13 reads for seven rows.
  return {GetOf(kRows + "/addoninstalls/agent-env"),
          GetOf(kCatalogue + "/agent"),
          GetOf(kRows + "/addoninstalls/calico-two"),
          GetOf(kCatalogue + "/calico"),
          GetOf(kRows + "/addoninstalls/dns-gone"),
          GetOf(kCatalogue + "/dns"),
          GetOf(kGroup + "/namespaces/elsewhere/addoninstalls/dns-c1"),
          GetOf(kCatalogue + "/dns"),
          GetOf(kRows + "/addoninstalls/metrics-c1"),
          GetOf(kCatalogue + "/ghost"),
          GetOf(kCatalogue + "/logging"),
          GetOf(kRows + "/addoninstalls/metrics-c1"),
          GetOf(kCatalogue + "/metrics")};
}

TEST_F(InstallListTest, ListsAndPerRowReadsPrintTheSame) {
  // With --show-internal the agent row is kept, which kTable needs for its first line.
  const std::vector<std::string> args = {"install", "list", "--cluster-name", "c1",
                                         "-n",      "rows", "--show-internal"};
  auto listed = Tarn(args);
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, kTable);
  EXPECT_EQ(listed.err, kWarnings);
  // Three installs of "rows" and seven add-ons are listed; the one install in
  // "elsewhere" is cheaper read on its own.
  EXPECT_THAT(TakeRequests(),
              ElementsAre("get /version", ListOf(kRows + "/clusteraddons"),
                          ListOf(kRows + "/addoninstalls"), ListOf(kCatalogue),
                          GetOf(kGroup + "/namespaces/elsewhere/addoninstalls/dns-c1")));

  // Both kinds are refused together, so nothing but the per-row reads can fill in the installs and
  // add-ons of this second run.
  RefuseLists("addoninstalls");
  RefuseLists("addons");
  auto perRow = Tarn(args);
  ASSERT_EQ(perRow.exitCode, 0) << perRow.err;
  EXPECT_EQ(perRow.out, kTable);
  EXPECT_EQ(perRow.err, kWarnings);
  // A refused list still reaches the server and is logged. Each is expected once, so a 403 is not
  // tried again, and both come before the first per-row read.
  std::vector<std::string> want = {"get /version", ListOf(kRows + "/clusteraddons"),
                                   ListOf(kRows + "/addoninstalls"), ListOf(kCatalogue)};
  for (auto& r : PerRowReads()) want.push_back(r);
  // The match covers order and number: 4 requests up to the refused lists, then the 13 per-row
  // reads, 17 in all.
  EXPECT_THAT(TakeRequests(), ElementsAreArray(want));
}

TEST_F(InstallListTest, EveryOutputFormIsTheSameWithListsRefused) {
  // The first element spells out its type because the loop cannot deduce one from bare braces; the
  // others convert to it. The last, empty form adds no arguments and so covers the default output.
  for (std::vector<std::string> form : {std::vector<std::string>{"-o", "json", "--show-internal"},
                                        {"-o", "yaml"},
                                        {"-o", "listtable"},
                                        {}}) {
    std::vector<std::string> args = {"install", "list", "--cluster-name", "c1", "-n", "rows"};
    args.insert(args.end(), form.begin(), form.end());
    SCOPED_TRACE(util::Join(args, " "));
    // The previous form ends with "addons" refused. The reference run must have both lists
    // available, or the comparison below would set one fallback against another.
    emu_->ClearFaults();
    auto listed = Tarn(args);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The same warnings are expected where the agent row is hidden, as that row has none. The
    // ghost warning shows that add-ons are looked up even without --show-internal.
    EXPECT_EQ(listed.err, kWarnings);
    // Only one kind refused at a time: the other still comes from its list.
    for (const char* refused : {"addoninstalls", "addons"}) {
      // Drops the refusal of the previous round, so that the second round refuses "addons" alone.
      emu_->ClearFaults();
      RefuseLists(refused);
      auto perRow = Tarn(args);
      ASSERT_EQ(perRow.exitCode, 0) << perRow.err;
      // Compared with the listed run of the same form, as kTable fits just one of the forms.
      EXPECT_EQ(perRow.out, listed.out) << refused;
      EXPECT_EQ(perRow.err, listed.err) << refused;
    }
  }
  // "addons" is still refused from the last round, so the internal label that hides agent comes
  // from a per-row read here.
  auto json = util::ParseJSON(
      Tarn({"install", "list", "--cluster-name", "c1", "-n", "rows", "-o", "json"}).out);
  ASSERT_TRUE(json) << json.error().Text();
  // c1 has seven ClusterAddons; without agent six remain. ghost counts although its internal
  // status is unknown, and c10-metrics must not slip in through a prefix match on "c1".
  EXPECT_EQ(json->size(), 6u) << "the internal agent is hidden";
}

TEST_F(InstallListTest, OneRowIsReadWithoutLists) {
  // c2's one row: its install read (missing) and its add-on read, as always.
  auto r = Tarn({"install", "list", "--cluster-name", "c2", "-n", "rows", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // c2-metrics has a status that names an install but holds no conditions, and it gets the same
  // first warning as c1-logging, which has no status. The missing install is a warning too, so the
  // exit status stays 0.
  EXPECT_EQ(r.err,
            "no status or conditions found for the ClusterAddon c2-metrics under namespace rows\n"
            "cannot get AddonInstall for ClusterAddon c2-metrics under namespace rows\n");
  EXPECT_THAT(TakeRequests(), ElementsAre("get /version", ListOf(kRows + "/clusteraddons"),
                                          GetOf(kRows + "/addoninstalls/missing-too"),
                                          GetOf(kCatalogue + "/metrics")));
}

TEST_F(InstallListTest, ARefusedListOfClusterAddonsFailsTheListing) {
  // The rows themselves come from this list, so there is nothing to read one by one in its place.
  // The command has to fail with no output, where a refused list of installs or add-ons costs it
  // nothing visible.
  RefuseLists("clusteraddons");
  auto r = Tarn({"install", "list", "--cluster-name", "c1", "-n", "rows"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: unable to get the list of installed Addons per "
                                           "cluster: failed to list ClusterAddonList: "));
  // This part comes from the message set in RefuseLists, so it checks that the server's own reason
  // reaches the user behind the program's prefix.
  EXPECT_THAT(r.err, ::testing::HasSubstr("cannot list resource \"clusteraddons\""));
}

}  // namespace
}  // namespace drel::e2e

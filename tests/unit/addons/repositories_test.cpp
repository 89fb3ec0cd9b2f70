/*
 * Runs the add-on repository operations against a fake cluster and checks the requests sent, the
 * time slept and the error texts. Registering reads a file, creates the object and polls until it
 * reads back; deleting sends the request and polls until the object is gone. Both polls run on the
 * cluster's fake clock, so a five minute wait costs no real time. Tests steer the cluster through
 * its fail hook, which can refuse a request, and its after hook, which can change the stored
 * objects once a request is handled. The last test goes through the client's operations with a
 * factory that cannot make a client.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "read_fixture.h"

namespace drel::addons {
namespace {

using std::chrono::seconds;

class RepositoriesTest : public ReadOpsTest {
 protected:
  // A repository that the "controller" makes readable only from `readyAt` on.
  void ReadableFrom(kube::Duration readyAt) {
    // The start is taken from the fake clock when the helper is called, so it has to be called
    // right before the operation whose wait is measured.
    auto start = cluster_->clock.Now();
    cluster_->fail = [this, start,
                      readyAt](const testing::Request& r) -> std::optional<util::Error> {
      // The limit itself counts as readable: with readyAt at 20 s a get at 10 s fails and one at
      // 20 s passes. Other verbs go through, so the create succeeds while the object is still
      // unreadable.
      if (r.verb == "get" && cluster_->clock.Now() - start < readyAt) {
        return testing::NotFound(api::AddonRepository::kType, r.name);
      }
      return std::nullopt;
    };
  }
  void PutRepository(const std::string& name, const std::string& ns, Json spec) {
    Put<api::AddonRepository>({{"metadata", Meta(name, ns)}, {"spec", std::move(spec)}});
  }
};

// The first document has another kind and must be skipped, and the third is a second repository
// that must not be created. The keys "colour" and "digest" in the middle document are unknown to
// the type and must be dropped.
constexpr const char* kRepoFile = R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: not-a-repository
  namespace: korvath-system-ostra-public
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata:
  name: partner
  namespace: korvath-system-ostra-public
  labels: {team: x}
spec:
  version: "1.0"
  colour: blue
  fetch:
    stowboxBundle: {imageURL: "registry.example/bundle:1.0", digest: abc}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata:
  name: second
  namespace: korvath-system-ostra-public
)";

TEST_F(RepositoriesTest, RegisterCreatesTheFirstRepositoryDocumentWithoutUnknownKeys) {
  std::string path = WriteTemp("repo.yaml", kRepoFile);
  auto st = drel_->RegisterAddonRepository({"partner", kPublic, path});
  ASSERT_TRUE(st.has_value()) << st.error().Text();

  EXPECT_EQ(cluster_->Count("create"), 1);
  // The create is the first request of all, so registering does not look for an existing
  // repository beforehand.
  EXPECT_EQ(cluster_->requests[0].resource, "addonrepositories");
  EXPECT_EQ(Find<api::AddonRepository>(kPublic, "second"), nullptr);
  const Json* created = Find<api::AddonRepository>(kPublic, "partner");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ((*created)["metadata"]["labels"]["team"], "x");
  EXPECT_EQ((*created)["spec"]["version"], "1.0");
  EXPECT_EQ((*created)["spec"]["fetch"]["stowboxBundle"]["imageURL"],
            "registry.example/bundle:1.0");
  EXPECT_FALSE((*created)["spec"].contains("colour"));
  EXPECT_FALSE((*created)["spec"]["fetch"]["stowboxBundle"].contains("digest"));
  // The first read comes straight after the create, without a sleep before it, so a repository
  // that is readable at once costs no waiting.
  EXPECT_EQ(cluster_->Count("get"), 1);
  EXPECT_EQ(cluster_->clock.Slept(), kube::Duration::zero());
}

TEST_F(RepositoriesTest, RegisterWaitsUntilTheRepositoryReadsBack) {
  std::string path = WriteTemp("repo.yaml", kRepoFile);
  ReadableFrom(seconds(20));
  auto st = drel_->RegisterAddonRepository({"partner", kPublic, path});
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // Reads come at 0, 10 and 20 seconds. The first two are refused, and the third passes because 20
  // is not less than 20.
  EXPECT_EQ(cluster_->Count("get"), 3);
  EXPECT_EQ(cluster_->clock.Slept(), seconds(20));
}

TEST_F(RepositoriesTest, RegisterGivesUpAfterFiveMinutesWithTheLastReadError) {
  std::string path = WriteTemp("repo.yaml", kRepoFile);
  // This is far beyond the wait limit, so no read succeeds before registering gives up.
  ReadableFrom(seconds(100000));
  auto st = drel_->RegisterAddonRepository({"partner", kPublic, path});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "unable to get the AddonRepository partner under namespace "
            "korvath-system-ostra-public: addonrepositories.addons.drel.dev \"partner\" not found");
  // Reads at 0, 10 and so on up to 290 seconds make 30. A last sleep brings the clock to 300,
  // where the wait ends without another read.
  EXPECT_EQ(cluster_->Count("get"), 30);
  EXPECT_EQ(cluster_->clock.Slept(), seconds(300));
  // The repository stays registered: nothing is rolled back.
  EXPECT_NE(Find<api::AddonRepository>(kPublic, "partner"), nullptr);
}

TEST_F(RepositoriesTest, RegisterStopsWaitingOnADeniedRequest) {
  std::string path = WriteTemp("repo.yaml", kRepoFile);
  // Not found means "not yet" and is retried, but a 403 will not go away by waiting. It must end
  // the loop at the first read, before any sleep.
  FailOn("get", "addonrepositories",
         util::Errorf("admission webhook \"x\" denied the request: no")
             .WithAPIStatus(403, "Forbidden"));
  auto st = drel_->RegisterAddonRepository({"partner", kPublic, path});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(cluster_->Count("get"), 1);
  EXPECT_EQ(cluster_->clock.Slept(), kube::Duration::zero());
}

TEST_F(RepositoriesTest, RegisterFailuresBeforeTheWriteChangeNothing) {
  std::string missing = (dir_ / "missing.yaml").string();
  struct Case {
    std::string what;
    std::string path;
    std::string want;
  };
  // The wanted texts are compared as prefixes, because the decoder and the YAML parser add details
  // of their own after them.
  const std::vector<Case> cases = {
      {"unreadable file", missing,
       "unable to get add-on repository configuration: error while reading input file " + missing +
           " : : open " + missing + ": no such file or directory"},
      {"record that does not decode",
       WriteTemp("bad.yaml", "kind: AddonRepository\nmetadata: {name: r}\nspec: {version: [1]}\n"),
       "cannot decode AddonRepository: "},
      {"no repository document", WriteTemp("cm.yaml", "kind: ConfigMap\nmetadata: {name: r}\n"),
       "no document of kind AddonRepository in the file "},
      {"not YAML", WriteTemp("junk.yaml", "kind: [AddonRepository\n"),
       "error converting YAML to JSON: "},
  };
  for (const auto& tc : cases) {
    auto st = drel_->RegisterAddonRepository({"r", kPublic, tc.path});
    ASSERT_FALSE(st.has_value()) << tc.what;
    EXPECT_EQ(st.error().Text().substr(0, tc.want.size()), tc.want)
        << tc.what << ": " << st.error().Text();
  }
  // The check stands after the loop, so it holds for all four cases: the file is read and decoded
  // before the first request goes out.
  EXPECT_TRUE(cluster_->requests.empty());
}

TEST_F(RepositoriesTest, RegisterOfAnExistingRepositoryFailsAtTheCreate) {
  // The stored repository has an empty spec while the one in the file has a version and a bundle.
  // The two differ, so the create error has to stand.
  PutRepository("partner", kPublic, Json::object());
  std::string path = WriteTemp("repo.yaml", kRepoFile);
  auto st = drel_->RegisterAddonRepository({"partner", kPublic, path});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(util::IsAlreadyExists(st.error()));
  EXPECT_EQ(
      st.error().Text(),
      "failed to register the add-on repository partner: error while creating object for "
      "\"addons.drel.dev/v1alpha1, Kind=AddonRepository\" korvath-system-ostra-public/partner: "
      "addonrepositories.addons.drel.dev \"partner\" already exists");
  // One look at what is there: it is not the repository of the file.
  EXPECT_EQ(cluster_->Count("get"), 1);
}

TEST_F(RepositoriesTest, ListGivesOneRowPerRepositoryOfThePublicNamespace) {
  auto empty = drel_->ListAddonRepositories();
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  // "b" is stored before "a", yet the rows are expected in name order.
  PutRepository("b", kPublic,
                {{"version", "2.0"}, {"fetch", {{"stowboxBundle", {{"imageURL", "img:2"}}}}}});
  PutRepository("a", kPublic, {{"version", "1.0"}});
  PutRepository("elsewhere", "other", {{"version", "9"}});
  // The list call above has already left a request in the log. Clearing it lets the size check
  // below count the second call alone.
  cluster_->requests.clear();
  auto rows = drel_->ListAddonRepositories();
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  // A repository without a "fetch" section still gets a row, with an empty url instead of an
  // error.
  EXPECT_EQ((*rows)[0].ToJSON(),
            (Json{{"name", "a"}, {"namespace", kPublic}, {"version", "1.0"}, {"url", ""}}));
  EXPECT_EQ((*rows)[1].URL, "img:2");
  ASSERT_EQ(cluster_->requests.size(), 1u);
  // The request itself is limited to the public namespace, so "elsewhere" is left out by the
  // server and not by filtering the answer.
  EXPECT_EQ(cluster_->requests[0].ns, kPublic);

  FailAll(util::Errorf("connection reset"));
  auto failed = drel_->ListAddonRepositories();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "unable to get list of AddonRepositories: failed to list AddonRepositoryList: "
            "connection reset");
}

TEST_F(RepositoriesTest, DescribeReadsOnceWithStatus) {
  Put<api::AddonRepository>(
      {{"metadata", Meta("a", kPublic)},
       {"spec", {{"version", "1"}}},
       {"status", {{"conditions", Json::array({{{"type", "Ready"}, {"status", "True"}}})}}}});
  auto repo = drel_->DescribeAddonRepository({"a"});
  ASSERT_TRUE(repo.has_value()) << repo.error().Text();
  ASSERT_EQ(repo->status.conditions.size(), 1u);
  EXPECT_EQ(repo->status.conditions[0].status, "True");

  auto missing = drel_->DescribeAddonRepository({"b"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(util::IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Text(),
            "unable to get AddonRepository with name b: addonrepositories.addons.drel.dev \"b\" "
            "not found");
  // One get for the repository that exists and one for the missing one. Unlike registering,
  // describing does not retry a not found error.
  EXPECT_EQ(cluster_->Count("get"), 2);
  EXPECT_EQ(cluster_->clock.Slept(), kube::Duration::zero());
}

TEST_F(RepositoriesTest, DeleteWaitsUntilTheRepositoryIsGone) {
  PutRepository("a", kPublic, Json::object());
  // The capture has to exist before the call, since the waiting message is written while the
  // delete runs.
  logging::CaptureTerminal term;
  auto st = drel_->DeleteAddonRepository({"a"});
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(Find<api::AddonRepository>(kPublic, "a"), nullptr);
  EXPECT_EQ(cluster_->Count("delete"), 1);
  // The fake removes the object at once, so the first read already reports not found, which is the
  // success condition of this wait.
  EXPECT_EQ(cluster_->Count("get"), 1);
  EXPECT_NE(
      term.Stderr().find(
          "Waiting for deleting AddonRepository a under namespace korvath-system-ostra-public"),
      std::string::npos);
}

TEST_F(RepositoriesTest, DeleteOfAMissingRepositoryFailsAtTheDelete) {
  auto st = drel_->DeleteAddonRepository({"a"});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(util::IsNotFound(st.error()));
  EXPECT_EQ(
      st.error().Text(),
      "failed to delete AddonRepository a under namespace korvath-system-ostra-public: failed "
      "to delete AddonRepository: addonrepositories.addons.drel.dev \"a\" not found");
  // A failed delete returns before the wait begins. Otherwise the first read would report not
  // found and turn the failure into a success.
  EXPECT_EQ(cluster_->Count("get"), 0);
}

TEST_F(RepositoriesTest, DeleteThatNeverCompletesTimesOutAfterFiveMinutes) {
  PutRepository("a", kPublic, Json::object());
  // This has to be a copy: the delete removes the stored object, and the hook below needs its
  // contents to put it back.
  Json kept = *Find<api::AddonRepository>(kPublic, "a");
  // A finalizer keeps the object: the delete request leaves it in place.
  cluster_->after = [this, kept](const testing::Request& r) {
    // The hook runs once the delete has been handled, so the request succeeds but each read that
    // follows still finds the object.
    if (r.verb == "delete") cluster_->Put(api::AddonRepository::kType, kept);
  };
  logging::CaptureTerminal term;
  auto st = drel_->DeleteAddonRepository({"a"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "resource is still present");
  EXPECT_EQ(cluster_->clock.Slept(), seconds(300));
  // The timing is that of registering: 30 reads from 0 to 290 seconds, then a last sleep up to
  // 300.
  EXPECT_EQ(cluster_->Count("get"), 30);
  EXPECT_NE(term.Stderr().find(
                "Failed to delete AddonRepository a under namespace korvath-system-ostra-public"),
            std::string::npos);
}

// Every operation that builds its own client names itself in front of the
// client's error, and sends nothing.
TEST_F(RepositoriesTest, EveryOperationNamesItselfWhenTheClientCannotBeMade) {
  FailClientCreation();
  // The text starts with a colon because it is appended to what the operation says of itself, such
  // as "when listing addon repositories".
  const std::string cause = ": unable to get cluster client: dial tcp: connection refused";
  struct Case {
    std::string want;
    std::function<std::optional<util::Error>()> run;
  };
  // The operations return results of different value types. The generic lambda reduces each to an
  // optional error, so that one table can hold them all.
  auto err = [](const auto& r) -> std::optional<util::Error> {
    if (r) return std::nullopt;
    return r.error();
  };
  DrelClient& d = *drel_;
  const std::vector<Case> cases = {
      {"unable to get cluster client while registering add-on repository r under namespace n",
       [&] {
         // An error about reading "f" would not match the wanted text, so the client has to be
         // made before the file is opened.
         return err(d.RegisterAddonRepository({"r", "n", "f"}));
       }},
      {"when listing addon repositories", [&] { return err(d.ListAddonRepositories()); }},
      {"when getting addonRepository with name r",
       [&] { return err(d.DescribeAddonRepository({"r"})); }},
      {"unable to get cluster client while deleting AddonRepository r",
       [&] { return err(d.DeleteAddonRepository({"r"})); }},
      {"when listing addon repository installs", [&] { return err(d.ListInstalledAddonRepos()); }},
      {"unable to get cluster client while getting the installed addon repository",
       [&] { return err(d.DescribeInstalledRepo({"i"})); }},
      {"unable to get cluster client while updating add-on repository install i",
       [&] {
         return err(d.UpdateRepositoryInstall({"i", "r"}));
       }},
      {"unable to get cluster client while resetting AddonRepositoryInstall i",
       [&] { return err(d.ResetRepositoryInstall({"i"})); }},
      {"when listing available addon objects", [&] { return err(d.ListAddonObjects()); }},
      {"when listing available addons", [&] { return err(d.ListAvailableAddons({"a"})); }},
      {"unable to get cluster client while getting the available addon a details",
       [&] {
         return err(d.DescribeAvalAddon({"a", "1", "", false}));
       }},
      {"when listing installed addons for cluster c",
       [&] {
         return err(d.ListInstalledAddons({"c", "n"}));
       }},
      {"unable to get cluster client while getting the installed addon a for cluster c",
       [&] {
         return err(d.DescribeInstalledAddon({"a", "c", "n", false}));
       }},
  };
  for (const auto& tc : cases) {
    auto e = tc.run();
    ASSERT_TRUE(e.has_value()) << tc.want;
    EXPECT_EQ(e->Text(), tc.want + cause);
  }
  EXPECT_TRUE(cluster_->requests.empty());
}

}  // namespace
}  // namespace drel::addons

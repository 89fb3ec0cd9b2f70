/*
 * Covers listing, describing, updating and resetting add-on repository installs on a fake cluster.
 * An install refers to a repository, and one of them, known by its name together with a label, is
 * the default. Updating the default install also sets a skip annotation that marks the choice as
 * the user's; resetting removes that annotation and is refused for other installs. Both read the
 * install first and write it back with the version they read, so a change in between ends in a
 * conflict. The tests store objects directly, run an operation and compare the stored result and
 * the request counts.
 */
#include <gtest/gtest.h>

#include "addons/status.h"
#include "read_fixture.h"

namespace drel::addons {
namespace {

constexpr const char* kDefaultLabel = "addons.drel.dev/default-addon-repository-install";
constexpr const char* kSkip = "addons.drel.dev/skip-ostra-managed-addon-repository-update";

class RepositoryInstallsTest : public ReadOpsTest {
 protected:
  // Annotations and status that are left null are omitted from the object. This differs from an
  // empty value: the list test relies on telling a missing status from one with an empty condition
  // list.
  void PutInstall(const std::string& name, Json labels, Json annotations = nullptr,
                  Json status = nullptr) {
    Json meta = Meta(name, kPublic, std::move(labels));
    if (!annotations.is_null()) meta["annotations"] = std::move(annotations);
    Json obj = {{"metadata", meta},
                {"spec", {{"addonRepositoryRef", {{"name", "standard"}, {"namespace", kPublic}}}}}};
    if (!status.is_null()) obj["status"] = std::move(status);
    Put<api::AddonRepositoryInstall>(std::move(obj));
  }
  void PutRepository(const std::string& name) {
    Put<api::AddonRepository>({{"metadata", Meta(name, kPublic)}});
  }
  // Returns a copy, so the result keeps its contents through later writes. A missing install gives
  // a null value instead of a failure.
  Json Install(const std::string& name) {
    const Json* j = Find<api::AddonRepositoryInstall>(kPublic, name);
    return j == nullptr ? Json() : *j;
  }
  void PutDefault(Json annotations = nullptr) {
    PutInstall("default-addon-repo-install", {{kDefaultLabel, ""}}, std::move(annotations));
  }
};

TEST_F(RepositoryInstallsTest, DefaultInstallNeedsItsNameAndLabel) {
  auto install = [](const std::string& name, Json labels) {
    // The object is decoded from JSON without the cluster, since the check looks at nothing but
    // the install passed to it.
    Json meta = {{"name", name}};
    if (!labels.is_null()) meta["labels"] = labels;
    return api::AddonRepositoryInstall::FromJSON({{"metadata", meta}}).value();
  };
  EXPECT_TRUE(
      CheckDefaultAddonRepository(install("default-addon-repo-install", {{kDefaultLabel, ""}})));
  // The presence of the label decides and its value is ignored, so even "no" marks the default
  // install.
  EXPECT_TRUE(
      CheckDefaultAddonRepository(install("default-addon-repo-install", {{kDefaultLabel, "no"}})));
  EXPECT_FALSE(CheckDefaultAddonRepository(install("default-addon-repo-install", nullptr)));
  EXPECT_FALSE(CheckDefaultAddonRepository(install("default-addon-repo-install", {{"x", ""}})));
  EXPECT_FALSE(CheckDefaultAddonRepository(install("partner-install", {{kDefaultLabel, ""}})));
  // The name is compared with case, so a capital D is enough to make it another install.
  EXPECT_FALSE(
      CheckDefaultAddonRepository(install("Default-addon-repo-install", {{kDefaultLabel, ""}})));
}

TEST_F(RepositoryInstallsTest, ListShowsReadinessWithFallbacks) {
  // The names are chosen to sort in the order of the expected list below. "a-none" comes before
  // "a2-empty" because a hyphen sorts before a digit.
  PutInstall("a-none", nullptr);
  PutInstall("a2-empty", nullptr, nullptr, {{"conditions", Json::array()}});
  PutInstall("b-other", nullptr, nullptr,
             {{"conditions", Json::array({{{"type", "Reconciling"}, {"status", "True"}}})}});
  PutInstall("c-unknown", nullptr, nullptr, {{"conditions", ReadyConditions("Unknown")}});
  PutInstall("d-false", nullptr, nullptr, {{"conditions", ReadyConditions("False")}});
  // The lower-case "ready" comes first and says False. A match that ignored case, or one that took
  // the first condition, would show False instead of True.
  PutInstall("e-ready", nullptr, nullptr,
             {{"conditions", Json::array({{{"type", "ready"}, {"status", "False"}},
                                          {{"type", "Ready"}, {"status", "True"}}})}});
  logging::CaptureTerminal term;
  auto rows = drel_->ListInstalledAddonRepos();
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  std::vector<std::string> ready;
  for (const auto& r : *rows) ready.push_back(r.Ready);
  // With no Ready condition to read, for any of the three reasons, the row says NotReady.
  // Otherwise the status of the condition is shown unchanged, Unknown included.
  EXPECT_EQ(ready, (std::vector<std::string>{"NotReady", "NotReady", "NotReady", "Unknown", "False",
                                             "True"}));
  EXPECT_EQ((*rows)[0].ToJSON(), (Json{{"name", "a-none"},
                                       {"namespace", kPublic},
                                       {"addonRepoName", "standard"},
                                       {"ready", "NotReady"}}));
  EXPECT_NE(
      term.Stderr().find("no status or conditions found for the AddonRepositoryInstall a-none"),
      std::string::npos);
  // An empty list is a status without the Ready condition, not a missing status.
  EXPECT_EQ(term.Stderr().find("no status or conditions found for the AddonRepositoryInstall a2-"),
            std::string::npos);
  const std::string noReady = "No condition type Ready found in Status";
  size_t noReadyLines = 0;
  // Each search starts one character after the last hit, so the loop counts all occurrences and
  // ends when find returns npos.
  for (size_t at = term.Stderr().find(noReady); at != std::string::npos;
       at = term.Stderr().find(noReady, at + 1)) {
    ++noReadyLines;
  }
  EXPECT_EQ(noReadyLines, 2u);  // b-other and a2-empty
  // One list request supplies all six rows; readiness is taken from the listed objects without a
  // get for each install.
  EXPECT_EQ(cluster_->requests.size(), 1u);

  FailAll(util::Errorf("boom"));
  auto failed = drel_->ListInstalledAddonRepos();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "unable to get the list of installed AddonRepositories: failed to list "
            "AddonRepositoryInstallList: boom");
}

TEST_F(RepositoryInstallsTest, DescribeNamesEveryInstallTheSameWay) {
  PutInstall("partner-install", nullptr);
  auto got = drel_->DescribeInstalledRepo({"partner-install"});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->spec.addonRepositoryRef.name, "standard");

  auto missing = drel_->DescribeInstalledRepo({"x"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(util::IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Text(),
            "when getting defaultAddonRepositoryInstall with name x: "
            "addonrepositoryinstalls.addons.drel.dev \"x\" not found");
}

TEST_F(RepositoryInstallsTest, UpdateOfTheDefaultInstallMarksItUserSet) {
  PutDefault();
  PutRepository("partner");
  // The second round starts from an install that already carries the annotation and the new
  // repository. It must succeed again and leave the same object.
  for (int i = 0; i < 2; ++i) {
    auto st = drel_->UpdateRepositoryInstall({"default-addon-repo-install", "partner"});
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  Json install = Install("default-addon-repo-install");
  // The annotation's value is empty; the key alone is the mark. Comparing the whole map shows that
  // the second update added nothing else.
  EXPECT_EQ(install["metadata"]["annotations"], (Json{{kSkip, ""}}));
  EXPECT_EQ(install["spec"]["addonRepositoryRef"],
            (Json{{"name", "partner"}, {"namespace", kPublic}}));
  EXPECT_EQ(install["metadata"]["labels"], (Json{{kDefaultLabel, ""}}));
  // The second update changes nothing in the object but is written all the same.
  EXPECT_EQ(cluster_->Count("update"), 2);
}

TEST_F(RepositoryInstallsTest, UpdateOverwritesAnExistingSkipValueAndKeepsOtherAnnotations) {
  // The old value must be replaced by the empty one, while "note" shows that the map is extended
  // and not rebuilt.
  PutDefault({{kSkip, "old"}, {"note", "keep"}});
  PutRepository("standard");
  ASSERT_TRUE(drel_->UpdateRepositoryInstall({"default-addon-repo-install", "standard"}));
  // The same repository as before still writes the object.
  EXPECT_EQ(cluster_->Count("update"), 1);
  EXPECT_EQ(Install("default-addon-repo-install")["metadata"]["annotations"],
            (Json{{kSkip, ""}, {"note", "keep"}}));
}

TEST_F(RepositoryInstallsTest, UpdateOfAnotherInstallOnlyRepointsIt) {
  PutInstall("default-addon-repo-install", nullptr);  // the name without the label
  PutRepository("partner");
  ASSERT_TRUE(drel_->UpdateRepositoryInstall({"default-addon-repo-install", "partner"}));
  Json install = Install("default-addon-repo-install");
  // Without the label this is not the default install, so it is repointed but gets no skip
  // annotation, not even an empty map.
  EXPECT_FALSE(install["metadata"].contains("annotations"));
  EXPECT_EQ(install["spec"]["addonRepositoryRef"]["name"], "partner");
}

TEST_F(RepositoryInstallsTest, UpdateFailures) {
  PutDefault();
  // Neither name exists, and the error is about the repository. It is therefore checked first, and
  // the zero count below confirms that the install was not read.
  auto missingRepo = drel_->UpdateRepositoryInstall({"no-such-install", "no-such-repo"});
  ASSERT_FALSE(missingRepo.has_value());
  EXPECT_EQ(missingRepo.error().Text(),
            "the add-on repository no-such-repo doesn't exist: unable to get AddonRepository with "
            "name no-such-repo: addonrepositories.addons.drel.dev \"no-such-repo\" not found");
  EXPECT_EQ(cluster_->Count("get", "addonrepositoryinstalls"), 0);

  PutRepository("partner");
  auto missingInstall = drel_->UpdateRepositoryInstall({"no-such-install", "partner"});
  ASSERT_FALSE(missingInstall.has_value());
  EXPECT_EQ(missingInstall.error().Text(),
            "when getting the installed add-on repository no-such-install: when getting "
            "defaultAddonRepositoryInstall with name no-such-install: "
            "addonrepositoryinstalls.addons.drel.dev \"no-such-install\" not found");

  // Another writer changes the install between the read and the write.
  cluster_->after = [this](const testing::Request& r) {
    if (r.verb == "get" && r.resource == "addonrepositoryinstalls") {
      cluster_->after = nullptr;
      // The get has been answered with the older object by now. Storing the install again gives it
      // a newer version, so the write based on that answer is refused.
      PutDefault({{"other", "writer"}});
    }
  };
  auto conflict = drel_->UpdateRepositoryInstall({"default-addon-repo-install", "partner"});
  ASSERT_FALSE(conflict.has_value());
  EXPECT_TRUE(util::IsConflict(conflict.error())) << conflict.error().Text();
  EXPECT_EQ(Install("default-addon-repo-install")["spec"]["addonRepositoryRef"]["name"],
            "standard");
  // The conflict is passed to the caller after a single attempt. A retry would overwrite the other
  // writer's change, which the check above finds intact.
  EXPECT_EQ(cluster_->Count("update"), 1);
}

TEST_F(RepositoryInstallsTest, ResetGivesTheDefaultInstallBackOnce) {
  // The skip annotation is what a reset undoes, so it has to be there for the first call to have
  // anything to do.
  PutDefault({{kSkip, ""}});
  ASSERT_TRUE(drel_->ResetRepositoryInstall({"default-addon-repo-install"}));
  Json install = Install("default-addon-repo-install");
  // The annotation was the only entry, and the whole map disappears with it. The repository
  // reference is not part of the reset and keeps its value.
  EXPECT_FALSE(install["metadata"].contains("annotations"));
  EXPECT_EQ(install["spec"]["addonRepositoryRef"]["name"], "standard");

  auto again = drel_->ResetRepositoryInstall({"default-addon-repo-install"});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(),
            "the AddonRepositoryInstall default-addon-repo-install has been default settings. "
            "Reset is no need");
  // The second reset finds no skip annotation, reports an error and writes nothing, so the count
  // stays at the one update of the first.
  EXPECT_EQ(cluster_->Count("update"), 1);
}

TEST_F(RepositoryInstallsTest, ResetRefusesOtherInstalls) {
  // The label and the skip annotation are both present, so the name alone causes the refusal.
  PutInstall("partner-install", {{kDefaultLabel, ""}}, {{kSkip, ""}});
  auto st = drel_->ResetRepositoryInstall({"partner-install"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "the AddonRepositoryInstall partner-install is not for standard packages. Reset is not "
            "supported");

  auto missing = drel_->ResetRepositoryInstall({"gone"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "when getting the AddonRepositoryInstall gone: when getting "
            "defaultAddonRepositoryInstall with name gone: addonrepositoryinstalls.addons.drel.dev "
            "\"gone\" not found");
  EXPECT_EQ(cluster_->Count("update"), 0);
}

}  // namespace
}  // namespace drel::addons

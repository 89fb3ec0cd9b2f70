#include "kube/resolver.h"

#include <gtest/gtest.h>

#include "tempdir.h"

namespace drel::kube {
namespace {

using testing::TempDir;

TEST(Resolver, OptionsReadAsTheCLibraryReadsThem) {
  struct Case {
    std::string conf;
    int timeoutSeconds, attempts;
  } cases[] = {
      {"", 5, 2},
      {"nameserver 10.0.0.1\n", 5, 2},
      {"options timeout:1 attempts:1\n", 1, 1},
      {"options\tndots:2  timeout:3\n", 3, 2},
      {"options attempts:9 timeout:99\n", 30, 5},
      {"options timeout:0 attempts:0\n", 1, 1},
      {"options timeout:x attempts:\n", 5, 2},
      {"# options timeout:1\n", 5, 2},
      {"options timeout:1\noptions timeout:4\n", 4, 2},
  };
  for (const auto& c : cases) {
    ResolverOptions o = ParseResolverOptions(c.conf);
    EXPECT_EQ(o.timeout, std::chrono::seconds(c.timeoutSeconds)) << c.conf;
    EXPECT_EQ(o.attempts, c.attempts) << c.conf;
  }
}

TEST(Resolver, HostsFileAsTheSystemReadsIt) {
  const std::string hosts =
      "# the loopback\n"
      "127.0.0.1\tlocalhost\n"
      "10.0.0.5 api.example.com api  # the API server\n"
      "fd00::5 api.example.com\n"
      "not-an-address other.example.com\n"
      "10.0.0.6 Mixed.Example.COM\n"
      "10.0.0.7 dotted.example.com.\n";
  struct Case {
    std::string name;
    std::vector<std::string> want;
  } cases[] = {
      {"api.example.com", {"10.0.0.5", "fd00::5"}},
      {"api", {"10.0.0.5"}},
      {"API.example.com.", {"10.0.0.5", "fd00::5"}},
      {"mixed.example.com", {"10.0.0.6"}},
      {"dotted.example.com", {"10.0.0.7"}},
      {"other.example.com", {}},
      {"the", {}},
      {"localhost", {"127.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(HostsFileAddresses(hosts, c.name), c.want) << c.name;
}

TEST(Resolver, AddressesAndHostsFileNamesNeedNoNameServer) {
  TempDir dir;
  ResolverFiles files{dir.Write("hosts", "10.1.2.3 api.example\n"), dir.path() + "/missing"};
  EXPECT_EQ(*LookupHost("192.0.2.1", files), std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(*LookupHost("[fd00::1]", files), std::vector<std::string>{"fd00::1"});
  EXPECT_EQ(*LookupHost("api.example.", files), std::vector<std::string>{"10.1.2.3"});
  EXPECT_TRUE(IsIPAddress("::ffff:127.0.0.1"));
  EXPECT_FALSE(IsIPAddress("10.9.8"));
}

}  // namespace
}  // namespace drel::kube

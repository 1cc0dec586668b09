// Where the update's downloads come from: URL or local path, and the
// locations below the profile's folder.

#include <gtest/gtest.h>

#include <fstream>

#include "cli/UpdateDownload.h"
#include "support/TempDir.h"

namespace qrv::cli {
namespace {

TEST(UpdateLocation, UrlsAreHttpOrHttpsInAnyCase) {
  for (const char* url : {"http://h/p.json", "https://h/p.json", "HTTPS://h/p.json"})
    EXPECT_TRUE(isUrlLocation(url)) << url;
  for (const char* path :
       {"/tmp/p.json", "p.json", "file:///tmp/p.json", "ftp://h/p.json", "http:/h"})
    EXPECT_FALSE(isUrlLocation(path)) << path;
}

TEST(UpdateLocation, ChildrenLieInTheProfilesFolder) {
  struct Case {
    std::string profile;
    std::string expected;
  };
  const Case cases[] = {
      {"https://u.example/prog/profile.json", "https://u.example/prog/se/SERIES2%20C4/a%2Bb.pkqrv"},
      {"http://127.0.0.1:8080/profile.json", "http://127.0.0.1:8080/se/SERIES2%20C4/a%2Bb.pkqrv"},
      {"https://u.example", "https://u.example/se/SERIES2%20C4/a%2Bb.pkqrv"},
      {"https://u.example/p/profile.json?x=/y", "https://u.example/p/se/SERIES2%20C4/a%2Bb.pkqrv"},
      {"/srv/tree/profile.json", "/srv/tree/se/SERIES2 C4/a+b.pkqrv"},
      {"profile.json", "se/SERIES2 C4/a+b.pkqrv"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(updateChildLocation(c.profile, {"se", "SERIES2 C4", "a+b.pkqrv"}), c.expected)
        << c.profile;
  for (const char* bad : {"..", "../x", "a/b", "", "/etc"}) {
    EXPECT_FALSE(updateChildLocation("https://u.example/p/profile.json", {"se", bad})) << bad;
    EXPECT_FALSE(updateChildLocation("/srv/tree/profile.json", {bad, "x"})) << bad;
  }
}

TEST(UpdateLocation, LocalFilesAreReadWithinTheBound) {
  test::TempDir dir("qrv_update");
  const std::string small = dir.file("small"), large = dir.file("large");
  std::ofstream(small) << "1234";
  std::ofstream(large) << std::string(5000, 'x');
  FetchResult r = fetchLocation(small, 4096);
  EXPECT_EQ(r.status, FetchStatus::Ok);
  EXPECT_EQ(r.bytes, (Bytes{'1', '2', '3', '4'}));
  EXPECT_EQ(fetchLocation(large, 4096).status, FetchStatus::ReadFailed);
  EXPECT_EQ(fetchLocation(dir.file("missing"), 4096).status, FetchStatus::ReadFailed);
  EXPECT_EQ(fetchLocation(dir.path().string(), 4096).status, FetchStatus::ReadFailed);
}

}  // namespace
}  // namespace qrv::cli

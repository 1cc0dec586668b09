// Where the update's downloads come from: URL or local path, and the
// locations below the profile's folder.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/App.h"
#include "cli/procedures/UpdateDownload.h"
#include "console/Output.h"
#include "support/LocalHttpServer.h"
#include "support/TempDir.h"

namespace qrv::cli {
namespace {

// Other schemes, and "http:/h" with its single slash, count as local paths and not as errors.
TEST(UpdateLocation, UrlsAreHttpOrHttpsInAnyCase) {
  for (const char* url : {"http://h/p.json", "https://h/p.json", "HTTPS://h/p.json"})
    EXPECT_TRUE(isUrlLocation(url)) << url;
  for (const char* path :
       {"/tmp/p.json", "p.json", "file:///tmp/p.json", "ftp://h/p.json", "http:/h"})
    EXPECT_FALSE(isUrlLocation(path)) << path;
}

// The profile's own file name is replaced by the child's parts. In a URL the parts are
// percent-encoded, so a blank becomes %20 and a plus %2B, while a local path keeps them as they
// are. A query is dropped before the folder is determined: the slash in "?x=/y" must not be taken
// for the end of the folder. A URL without a path gets its children directly below the host.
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
  // A part must be one plain name. Parent steps, slashes and empty parts give no location at all,
  // for URLs and local paths alike and in the first place as well as the last.
  for (const char* bad : {"..", "../x", "a/b", "", "/etc"}) {
    EXPECT_FALSE(updateChildLocation("https://u.example/p/profile.json", {"se", bad})) << bad;
    EXPECT_FALSE(updateChildLocation("/srv/tree/profile.json", {bad, "x"})) << bad;
  }
}

TEST(UpdateLocation, LocalFilesAreReadWithinTheBound) {
  test::TempDir dir("qrv_update");
  const std::string small = dir.file("small"), large = dir.file("large");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // fetched.
  std::ofstream(small) << "1234";
  std::ofstream(large) << std::string(5000, 'x');
  FetchResult r = fetchLocation(small, 4096);
  EXPECT_EQ(r.status, FetchStatus::Ok);
  EXPECT_EQ(r.bytes, (Bytes{'1', '2', '3', '4'}));
  // A file over the bound fails as a whole and is not cut down to 4096 bytes. A missing file and a
  // folder end with the same status.
  EXPECT_EQ(fetchLocation(large, 4096).status, FetchStatus::ReadFailed);
  EXPECT_EQ(fetchLocation(dir.file("missing"), 4096).status, FetchStatus::ReadFailed);
  EXPECT_EQ(fetchLocation(dir.path().string(), 4096).status, FetchStatus::ReadFailed);
}

// The image limit is 30 s plus one second for each 32 KiB, so 32 KiB gives 31000 ms. The profile
// limit stays at 30000 ms even at the largest size.
TEST(UpdateDownloadBounds, TextsHaveAFixedTimeImagesOneThatGrowsWithTheirSize) {
  struct Case {
    DownloadBounds bounds;
    std::size_t size;
    long limit_ms;
  };
  const Case cases[] = {
      {UPDATE_PROFILE_BOUNDS, 0, 30000},
      {UPDATE_PROFILE_BOUNDS, UPDATE_DOWNLOAD_MAX_SIZE, 30000},
      {UPDATE_IMAGE_BOUNDS, 0, 30000},
      {UPDATE_IMAGE_BOUNDS, 32 * 1024, 31000},
      {UPDATE_IMAGE_BOUNDS, UPDATE_DOWNLOAD_MAX_SIZE, 30000 + 1024 * 1000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(downloadTimeLimitMs(c.bounds, c.size), c.limit_ms) << c.size;
  EXPECT_EQ(UPDATE_PROFILE_BOUNDS.stall_ms, 3000);
  EXPECT_EQ(UPDATE_IMAGE_BOUNDS.stall_ms, 3000);
}

// A server that sends a byte now and then (never stalling long enough for
// the no-data rule) is cut off at the request's bound, as a failed
// connection: exit 37 with its message. Bounds far below the real ones keep
// the test short; the real ones let a server that sends at once through.
TEST(UpdateDownloadBounds, TricklingServerIsCutOffAsAFailedConnection) {
  test::TempDir dir("qrv_update");
  const std::string text(100, 'p'), image(300, 'i');
  std::ofstream(dir.file("profile.json")) << text;
  std::ofstream(dir.file("app.pkqrv")) << image;
  test::LocalHttpServer server(dir.path());
  ASSERT_TRUE(server.ok()) << server.error();
  // Each file is fetched with both bounds: the real ones against a prompt server, the small ones
  // against a trickling one.
  struct Case {
    const char* path;
    DownloadBounds bounds, small;
    std::size_t size;
  };
  const Case cases[] = {
      {"profile.json", UPDATE_PROFILE_BOUNDS, {UPDATE_DOWNLOAD_TIMEOUT_MS, 500, 0}, text.size()},
      {"app.pkqrv", UPDATE_IMAGE_BOUNDS, {UPDATE_DOWNLOAD_TIMEOUT_MS, 500, 1024}, image.size()},
  };
  // These fetches must succeed first. They show that the server and the paths work, so the later
  // failures can only come from the slow sending.
  for (const Case& c : cases) {
    const FetchResult r = fetchLocation(server.url(c.path), UPDATE_DOWNLOAD_MAX_SIZE, c.bounds);
    EXPECT_EQ(r.status, FetchStatus::Ok) << c.path;
    EXPECT_EQ(r.bytes.size(), c.size) << c.path;
  }
  // At 10 bytes a second: 10 s for the text, 30 s for the image.
  for (const Case& c : cases) server.serveTrickling(c.path, std::chrono::milliseconds(100));
  for (const Case& c : cases) {
    const FetchResult r = fetchLocation(server.url(c.path), UPDATE_DOWNLOAD_MAX_SIZE, c.small);
    EXPECT_EQ(r.status, FetchStatus::ConnectFailed) << c.path;
    // What had arrived before the cut-off is not handed on.
    EXPECT_TRUE(r.bytes.empty()) << c.path;
  }

  // The same cut-off seen through the profile loader, which prints the message and leaves by
  // throwing Exit. A code still at -1 afterwards would mean that it returned normally.
  std::ostringstream console;
  out().setStream(console);
  int code = -1;
  try {
    func_argparse_update_load_file(server.url("profile.json"), cases[0].small);
  } catch (const Exit& e) {
    code = e.code;
  }
  // The output must leave the local stream before that stream is destroyed at the end of the test.
  out().setStream(std::cout);
  EXPECT_EQ(code, 37);
  EXPECT_NE(console.str().find("There is a problem with the Internet connection"),
            std::string::npos)
      << console.str();
}

}  // namespace
}  // namespace qrv::cli

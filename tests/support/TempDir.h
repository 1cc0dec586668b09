#pragma once
// A fresh private folder under the system's temporary folder, removed with
// everything in it when the object goes. A machine that cannot create one
// cannot run the tests at all, so failure ends the test process at once
// rather than letting a test write into the working folder.

#include <filesystem>
#include <string>

namespace qrv::test {

class TempDir {
 public:
  // `prefix` names the folder (prefix_XXXXXX), which helps to tell leftovers apart.
  explicit TempDir(const std::string& prefix = "qrv_test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qrv::test

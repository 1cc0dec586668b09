// Where the tool looks for the firmware packages it ships with: beside the
// executable in a build folder, under ../lib/qrv_prog7 when installed into a
// bin folder (a package unpacked anywhere works the same).

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "cli/App.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using qrv::cli::programDirectory;
using qrv::cli::setProgramDirectory;
using qrv::test::TempDir;

// The program folder setting is process-wide: every case leaves it unset.
class ProgramDirectory : public ::testing::Test {
 protected:
  void TearDown() override { setProgramDirectory({}); }
};

struct LayoutCase {
  const char* name;
  std::vector<const char*> folders;  // created below the temporary root
  const char* executable_dir;        // what the driver sets
  const char* expected;              // the folder that holds programmer/
};

TEST_F(ProgramDirectory, FindsTheShippedPackagesForEachLayout) {
  const LayoutCase cases[] = {
      {"build folder", {"build/programmer"}, "build", "build"},
      {"installed", {"usr/bin", "usr/lib/qrv_prog7/programmer"}, "usr/bin", "usr/lib/qrv_prog7"},
      {"beside the executable wins",
       {"usr/bin/programmer", "usr/lib/qrv_prog7/programmer"},
       "usr/bin",
       "usr/bin"},
      // Only a bin folder looks at its sibling lib folder.
      {"not a bin folder", {"opt/tool", "opt/lib/qrv_prog7/programmer"}, "opt/tool", "opt/tool"},
      // Nothing anywhere: a missing package is named beside the executable.
      {"nothing shipped", {"usr/bin", "usr/lib/qrv_prog7"}, "usr/bin", "usr/bin"},
  };
  for (const auto& c : cases) {
    TempDir root("qrv_layout");
    for (const char* f : c.folders) fs::create_directories(root.path() / f);
    setProgramDirectory(root.path() / c.executable_dir);
    EXPECT_EQ(programDirectory(), root.path() / c.expected) << c.name;
  }
}

}  // namespace

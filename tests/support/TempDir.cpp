/*
 * Creates the folder with mkdtemp, which rewrites the X's of tmpl in place into the name kept in
 * path_, and deletes it without throwing.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace qrv::test {

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("cannot create a temporary folder");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qrv::test

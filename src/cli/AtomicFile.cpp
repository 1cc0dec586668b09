/*
 * Writes the content to a uniquely named temporary file, flushes it to disk and renames it over
 * the target. `ok` carries the first failure through the remaining steps, so that later ones are
 * skipped while closing and removing the temporary file still happen.
 */
#include "cli/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace qrv::cli {

bool writeFileReplacing(const std::string& path, std::span<const std::uint8_t> content) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Same folder as the target, because rename cannot cross file systems: "out/a.bin" is written as
  // "out/.a.bin." plus six characters that mkstemp fills in.
  std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    // write may take only part of the data or be interrupted by a signal, so the loop goes on from
    // `done`.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file for the owner only; give it the usual mode.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even after a failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(name.data(), path.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}

bool writeFileReplacing(const std::string& path, std::string_view content) {
  return writeFileReplacing(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()),
                                          content.size()));
}

}  // namespace qrv::cli

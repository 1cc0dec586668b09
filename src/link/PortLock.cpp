#include "link/PortLock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qrv {

namespace {

namespace fs = std::filesystem;

// A command line longer than this is cut: the record is for people to read.
constexpr std::size_t kMaxCommandLength = 512;
constexpr const char* kUucpLockDir = "/var/lock";

std::optional<fs::path> recordPathFor(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return std::nullopt;
  return portLockDirectory() / fmt::format("tty-{}-{}.lock", major(st.st_rdev), minor(st.st_rdev));
}

// The NUL-separated command line of a process, its arguments joined by spaces.
std::string commandLineOf(const std::string& proc_file) {
  std::ifstream in(proc_file, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw) {
    if (c == '\0' || c == '\n') c = ' ';
  }
  if (raw.size() > kMaxCommandLength) raw.resize(kMaxCommandLength);
  return raw;
}

bool processRuns(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Our folder, created owner-only; nullopt when it exists but is not ours.
bool ensureDirectory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<PortLockOwner> readRecord(const fs::path& path) {
  std::ifstream in(path);
  PortLockOwner owner;
  std::string pid_line;
  if (!std::getline(in, pid_line)) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(pid_line.c_str(), &end, 10);
  if (end == pid_line.c_str() || pid <= 0) return std::nullopt;
  owner.pid = static_cast<pid_t>(pid);
  std::getline(in, owner.command);
  if (!processRuns(owner.pid)) return std::nullopt;
  return owner;
}

// A UUCP lock file: the holder's process id as ASCII digits (possibly
// padded with blanks).
std::optional<PortLockOwner> readUucpLock(const std::string& device) {
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  if (ec) return std::nullopt;
  std::ifstream in(fs::path(kUucpLockDir) / ("LCK.." + real.filename().string()));
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  PortLockOwner owner;
  owner.pid = static_cast<pid_t>(pid);
  if (!processRuns(owner.pid)) return std::nullopt;
  owner.command = commandLineOf(fmt::format("/proc/{}/cmdline", pid));
  return owner;
}

}  // namespace

fs::path portLockDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return fs::path(runtime) / "qrv_prog7";
  return fs::path("/tmp") / fmt::format("qrv_prog7-{}", ::geteuid());
}

std::optional<fs::path> portLockRecordPath(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return recordPathFor(st);
}

std::optional<fs::path> portLockRecordPath(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return std::nullopt;
  return recordPathFor(st);
}

bool writePortLockRecord(int fd) {
  const auto path = portLockRecordPath(fd);
  if (!path || !ensureDirectory(path->parent_path())) return false;
  const std::string text = fmt::format("{}\n{}\n", ::getpid(), commandLineOf("/proc/self/cmdline"));
  // Written aside and renamed, so a reader never sees half a record.
  const fs::path temp = path->string() + fmt::format(".{}", ::getpid());
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  const bool written = ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(out);
  if (!written || ::rename(temp.c_str(), path->c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void removePortLockRecord(int fd) {
  const auto path = portLockRecordPath(fd);
  if (!path) return;
  std::ifstream in(*path);
  long pid = 0;
  if (in >> pid && pid == ::getpid()) ::unlink(path->c_str());
}

std::optional<PortLockOwner> readPortLockOwner(const std::string& device) {
  if (const auto path = portLockRecordPath(device)) {
    if (auto owner = readRecord(*path)) return owner;
  }
  return readUucpLock(device);
}

}  // namespace qrv

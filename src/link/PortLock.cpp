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
#include <vector>

#include "link/PortHolder.h"

namespace qrv {

namespace {

namespace fs = std::filesystem;

// A command line longer than this is cut: the record is for people to read.
constexpr std::size_t kMaxCommandLength = 512;
// Where UUCP-style lock files are kept, in the order they are looked at.
constexpr const char* kUucpLockDirs[] = {"/var/lock", "/run/lock"};

std::optional<fs::path> recordPathFor(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return std::nullopt;
  return portLockDirectory() / fmt::format("tty-{}-{}.lock", major(st.st_rdev), minor(st.st_rdev));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// The NUL-separated command line of a process, its arguments joined by spaces.
std::string commandLineOf(const std::string& proc_file) {
  std::string raw = slurp(proc_file);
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

std::optional<PortLockOwner> ownerNamed(int pid) {
  if (!processRuns(pid)) return std::nullopt;
  return PortLockOwner{static_cast<pid_t>(pid),
                       commandFromCmdline(slurp(fmt::format("/proc/{}/cmdline", pid)))};
}

// The process holding an flock on the device, as the kernel lists it.
std::optional<PortLockOwner> flockOwner(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return std::nullopt;
  const auto pid =
      flockHolderIn(slurp("/proc/locks"), major(st.st_dev), minor(st.st_dev), st.st_ino);
  return pid ? ownerNamed(*pid) : std::nullopt;
}

// A UUCP lock file of the device's own name (a link's target, so that
// /dev/serial/by-id names find ttyACM0's lock) or of the name given.
std::optional<PortLockOwner> uucpOwner(const std::string& device) {
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  std::vector<std::string> names;
  if (!ec) names.push_back(real.filename().string());
  const std::string given = fs::path(device).filename().string();
  if (names.empty() || names[0] != given) names.push_back(given);
  for (const char* dir : kUucpLockDirs) {
    for (const std::string& name : names) {
      const auto pid = uucpLockPid(slurp(fmt::format("{}/LCK..{}", dir, name)));
      if (pid) {
        if (auto owner = ownerNamed(*pid)) return owner;
      }
    }
  }
  return std::nullopt;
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
  if (auto owner = flockOwner(device)) return owner;
  return uucpOwner(device);
}

}  // namespace qrv

#include "link/PortHolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace qrv {

namespace {

// Where UUCP-style lock files are kept, in the order they are looked at.
constexpr const char* kUucpLockDirs[] = {"/var/lock", "/run/lock"};
constexpr std::size_t kBinaryPidSize = 4;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
bool parseWhole(std::string_view text, T& value, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// A process id that names a running process.
bool running(int pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

std::optional<int> flockHolderIn(std::string_view proc_locks, unsigned dev_major,
                                 unsigned dev_minor, unsigned long inode) {
  std::istringstream lines{std::string(proc_locks)};
  for (std::string line; std::getline(lines, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:4 0 EOF"; a waiter has "->"
    // after the number and holds nothing.
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    if (w.size() < 6 || w[1] == "->" || w[1] != "FLOCK") continue;
    const std::string& id = w[5];
    const auto c1 = id.find(':');
    const auto c2 = id.find(':', c1 == std::string::npos ? c1 : c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    int pid = 0;
    if (!parseWhole(std::string_view(id).substr(0, c1), maj, 16) ||
        !parseWhole(std::string_view(id).substr(c1 + 1, c2 - c1 - 1), min, 16) ||
        !parseWhole(std::string_view(id).substr(c2 + 1), ino) || !parseWhole(w[4], pid))
      continue;
    if (maj == dev_major && min == dev_minor && ino == inode && pid > 0) return pid;
  }
  return std::nullopt;
}

std::optional<int> uucpLockPid(std::string_view content) {
  std::string_view text = content;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  int pid = 0;
  if (!text.empty() && parseWhole(text, pid))
    return pid > 0 ? std::optional<int>(pid) : std::nullopt;
  const bool text_file = std::all_of(content.begin(), content.end(),
                                     [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); });
  if (!text_file && content.size() == kBinaryPidSize) {
    std::int32_t binary = 0;
    std::memcpy(&binary, content.data(), kBinaryPidSize);
    if (binary > 0) return binary;
  }
  return std::nullopt;
}

std::string commandFromCmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string_view::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return {};
  std::string command = std::filesystem::path(args[0]).filename().string();
  if (args.size() > 1) command += " " + args[1];
  return command;
}

std::optional<PortHolder> findPortHolder(const std::string& path) {
  std::optional<int> pid;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    pid = flockHolderIn(slurp("/proc/locks"), major(st.st_dev), minor(st.st_dev), st.st_ino);
  if (!pid) {
    const std::string base = std::filesystem::path(path).filename().string();
    for (const char* dir : kUucpLockDirs) {
      const auto found = uucpLockPid(slurp(std::string(dir) + "/LCK.." + base));
      if (found && running(*found)) {
        pid = found;
        break;
      }
    }
  }
  if (!pid) return std::nullopt;
  return PortHolder{*pid, commandFromCmdline(slurp("/proc/" + std::to_string(*pid) + "/cmdline"))};
}

}  // namespace qrv

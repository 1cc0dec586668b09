/*
 * Extracts process ids and a command name from text the caller has already read; nothing here
 * opens a file. The functions do not depend on each other, but both pid parsers use parseWhole for
 * strict number parsing. Malformed lock lines are skipped, and content without a usable pid gives
 * nullopt.
 */
#include "link/PortHolder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <vector>

namespace qrv {

namespace {

constexpr std::size_t kBinaryPidSize = 4;

template <class T>
bool parseWhole(std::string_view text, T& value, int base = 10) {
  // from_chars stops at the first foreign character, so the end check is what rejects text like
  // 12a; leading blanks are not accepted either.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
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
    // Device numbers are hexadecimal and the inode is decimal: 00:1a:4 means major 0, minor 26,
    // inode 4.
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
  // A number in text form settles the matter: zero or a negative value returns nullopt without
  // trying the binary form.
  if (!text.empty() && parseWhole(text, pid))
    return pid > 0 ? std::optional<int>(pid) : std::nullopt;
  const bool text_file = std::all_of(content.begin(), content.end(),
                                     [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); });
  // Four printable characters such as 12ab count as text, not as a binary number; a binary one is
  // read in host byte order.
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
    // Steps over the NUL, so a final NUL adds no empty argument: /usr/bin/python3 and -m, each
    // NUL-terminated, give "python3 -m".
    start = end + 1;
  }
  if (args.empty()) return {};
  std::string command = std::filesystem::path(args[0]).filename().string();
  if (args.size() > 1) command += " " + args[1];
  return command;
}

}  // namespace qrv

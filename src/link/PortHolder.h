#pragma once
// Who holds a serial port that this process cannot take: the process named
// by the port's lock. Every run of this tool locks its port with flock, which
// the kernel lists with the holder's process id; other programs may leave a
// UUCP-style lock file (/var/lock/LCK..ttyACM0) with theirs.

#include <optional>
#include <string>
#include <string_view>

namespace qrv {

struct PortHolder {
  int pid = 0;
  std::string command;  // program name and its first argument; empty when unknown
};

// The process id holding an flock on the file with that device number and
// inode, in the text of /proc/locks; nullopt when none does.
std::optional<int> flockHolderIn(std::string_view proc_locks, unsigned dev_major,
                                 unsigned dev_minor, unsigned long inode);

// The process id in a UUCP lock file's content: ASCII decimal (leading blanks
// allowed) or, from old systems, a 4-byte binary number.
std::optional<int> uucpLockPid(std::string_view content);

// "program first-argument" from a /proc/<pid>/cmdline content (arguments
// separated by NUL bytes), the program without its folder.
std::string commandFromCmdline(std::string_view cmdline);

// The holder of the device at `path`, when it can be known: the flock holder,
// else the process of a UUCP lock file that still runs.
std::optional<PortHolder> findPortHolder(const std::string& path);

}  // namespace qrv

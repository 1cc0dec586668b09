#pragma once
// The texts that name who holds a serial port: the kernel's list of flock
// holders (/proc/locks), UUCP-style lock files (/var/lock/LCK..ttyACM0) that
// other programs leave, and a process's command line. The finder that asks
// them in turn is readPortLockOwner (PortLock.h).

#include <optional>
#include <string>
#include <string_view>

namespace qrv {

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

}  // namespace qrv

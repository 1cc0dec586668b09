#pragma once
// The record of which process holds a serial port. The port itself is locked
// with flock on its descriptor (see Port.h); beside that lock the holder
// writes a small record so that another run, or `list`, can name it.
//
// Record: one file per device in portLockDirectory(), named
// "tty-<major>-<minor>.lock" after the device number (the same for every
// path, link or alias that reaches the device), holding two lines:
//   <process id>\n<command line, arguments separated by single spaces>\n
// A record whose process no longer runs is stale and reads as nothing.
// Without a record of ours, the holder may still be known: the kernel lists
// every flock with its process, and other programs may leave a UUCP-style
// lock file (/var/lock or /run/lock, LCK..<device file name>).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qrv {

struct PortLockOwner {
  pid_t pid = 0;
  // Our record's whole command line; for other holders the program and its
  // first argument. Empty when it cannot be known.
  std::string command;
};

// $XDG_RUNTIME_DIR/qrv_prog7 when that variable is set, else
// /tmp/qrv_prog7-<uid>.
std::filesystem::path portLockDirectory();

// The record's path for the device the descriptor (or path) is open on /
// names; nullopt when it is no character device.
std::optional<std::filesystem::path> portLockRecordPath(int fd);
std::optional<std::filesystem::path> portLockRecordPath(const std::string& device);

// Writes the record of this process for the device open on `fd` (call once
// the flock is held). False when it cannot be written; the port works anyway.
bool writePortLockRecord(int fd);
// Removes this process's record for the device open on `fd`; a record of
// another process stays.
void removePortLockRecord(int fd);

// The process holding the device named by `device`: our record, else the
// flock holder, else the process of a UUCP lock file; nullopt when none
// names a running process. The one answer to "who holds it", for the open
// failure's reason and for `list` alike.
std::optional<PortLockOwner> readPortLockOwner(const std::string& device);

}  // namespace qrv

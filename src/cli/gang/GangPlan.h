#pragma once
// Several programmers with one command: what -d names, which commands may run
// on a list of ports, the command line each box's own run gets, and the exit
// code of the whole. Pure decisions, no ports and no processes.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/Refusal.h"
#include "cli/parse/Parser.h"

namespace qrv::cli {

// -d's word for every programmer that answers the probe of "list".
inline constexpr const char* ALL_PROGRAMMERS = "all";
inline constexpr char PORT_LIST_SEPARATOR = ',';

// True when the text given with -d names more than one box: a list with a
// comma, or "all".
bool namesSeveralProgrammers(const std::string& device);

// The entries of a comma-separated list as written (empty ones kept, so that
// the plan can refuse them; a port named twice stays twice).
std::vector<std::string> splitPortList(const std::string& device);

// False for the commands that serve one box until stopped (a list of ports
// means nothing to them); true for every other device command.
bool takesPortList(const std::string& command);

// Why `command` cannot run on the ports of `device` (a list or "all"), or
// nothing when it can. Refused: an empty entry in the list; the commands that
// serve one box until stopped; the update, which asks a question, unless
// `yes` answers it.
std::optional<Refusal> gangRefusal(const std::string& command, const std::string& device, bool yes);

// The command line of one box's run: `args` (as given, after the program
// name, --json taken out) with the value of every -d spelling ("-d X",
// "-d=X", "-dX", "--device X", "--device=X", a long prefix such as "--dev X")
// replaced by `port`, and "--json" added. `options` are the chosen command's
// arguments, so that a value that happens to start with "-d" and options
// such as "-dp" are told apart from -d as the parser tells them.
std::vector<std::string> childArguments(const std::vector<std::string>& args,
                                        const std::string& command,
                                        const std::deque<Argument>& options,
                                        const std::string& port);

// The exit code of the whole run from the exit code of every box: 0 when all
// succeeded, else NUMBER_ERROR_GANG_FAILED.
int gangExitCode(const std::vector<int>& codes);

}  // namespace qrv::cli

#pragma once
// Shell completion scripts for bash, zsh and fish, generated from the command
// table: command words, each command's options, choice values, file and
// folder names where an option takes one, and for -d the ports that
// `<program> list --no-probe` prints (its first column).

#include <string>

#include "tools/docs/DocModel.h"

namespace qrv::docs {

// Defines _<program>() and registers it with `complete -F` (bash-completion's
// completions/ folder loads it on demand).
std::string bashCompletion(const DocModel& model);
// A #compdef file for the zsh function path (vendor-completions/_<program>).
std::string zshCompletion(const DocModel& model);
// `complete` lines for fish's vendor_completions.d.
std::string fishCompletion(const DocModel& model);

}  // namespace qrv::docs

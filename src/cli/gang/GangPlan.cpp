/*
 * Turns one command line for several programmers into the decisions and arguments the separate
 * runs need, by string work alone. gangRefusal turns away commands and lists that cannot be shared
 * out, and childArguments writes the arguments for one box. To find the device option there,
 * optionOf resolves each token against the command's declared options, because a plain text search
 * would also hit values. gangExitCode folds the boxes' codes into one at the end. Nothing is kept
 * between calls.
 */
#include "cli/gang/GangPlan.h"

#include <algorithm>
#include <iterator>

#include "cli/parse/OptionNames.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"

namespace qrv::cli {

namespace {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

constexpr const char* kJsonOption = "--json";
constexpr const char* kEndOfOptions = "--";

// Commands that serve one box until they are stopped: a list of ports has no
// meaning for them.
constexpr const char* kServiceCommands[] = {"webPort", "radioTune"};
// The command that asks before it changes the box.
constexpr const char* kQuestionCommand = "update";

bool isLong(const std::string& flag) {
  return flag.rfind("--", 0) == 0;
}

// The option a token names, as the parser reads it: an exact option string,
// "NAME=VALUE" of one, an unambiguous prefix of a long one, or a
// two-character option with its value attached. `attached` tells whether the
// value is inside the token.
const Argument* optionOf(const std::deque<Argument>& options, const std::string& token,
                         bool& attached) {
  attached = false;
  if (token.size() < 2 || token[0] != '-') return nullptr;
  // Exact strings are tried before any splitting, so a declared "-dp" is not taken for "-d" with
  // the value "p".
  auto byFlag = [&](const std::string& flag) -> const Argument* {
    for (const Argument& a : options)
      if (std::find(a.flags().begin(), a.flags().end(), flag) != a.flags().end()) return &a;
    return nullptr;
  };
  if (const Argument* a = byFlag(token)) return a;
  const std::size_t eq = token.find('=');
  // Without an equals sign, name is the whole token. With "--dev=X" it is "--dev", which fails the
  // exact test and goes on to the prefix search with `attached` already true.
  const std::string name = token.substr(0, eq);
  attached = eq != std::string::npos;
  if (attached)
    if (const Argument* a = byFlag(name)) return a;
  if (isLong(token)) {
    const Argument* hit = nullptr;
    for (const Argument& a : options)
      for (const std::string& f : a.flags())
        if (isLong(f) && f.rfind(name, 0) == 0) {
          // Two strings of one option may share the prefix; only a second option makes it
          // ambiguous. The caller then copies the token unchanged.
          if (hit != nullptr && hit != &a) return nullptr;  // ambiguous
          hit = &a;
        }
    return hit;
  }
  if (token.size() > 2) {
    attached = true;
    return byFlag(token.substr(0, 2));
  }
  return nullptr;
}

// The token that carries `value` for the option string `token` named.
std::string withValue(const std::string& token, const std::string& value) {
  const std::size_t eq = token.find('=');
  if (eq != std::string::npos) return token.substr(0, eq + 1) + value;
  return token.substr(0, 2) + value;  // "-dX"
}

}  // namespace

bool namesSeveralProgrammers(const std::string& device) {
  return device == ALL_PROGRAMMERS || device.find(PORT_LIST_SEPARATOR) != std::string::npos;
}

std::vector<std::string> splitPortList(const std::string& device) {
  std::vector<std::string> ports;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = device.find(PORT_LIST_SEPARATOR, from);
    // At the last entry comma is npos and substr cuts the huge count to what is left. "A,,B" gives
    // "A", "", "B"; "A," gives "A" and ""; an empty text gives one empty entry.
    ports.push_back(device.substr(from, comma - from));
    if (comma == std::string::npos) return ports;
    from = comma + 1;
  }
}

bool takesPortList(const std::string& command) {
  return std::none_of(std::begin(kServiceCommands), std::end(kServiceCommands),
                      [&](const char* service) { return command == service; });
}

std::optional<Refusal> gangRefusal(const std::string& command, const std::string& device,
                                   bool yes) {
  if (!takesPortList(command))
    return Refusal{strprintf(L::STRING_GANG_REFUSED_SERVICE, command.c_str()),
                   M::NUMBER_ERROR_INVALID_ARG};
  if (command == kQuestionCommand && !yes)
    return Refusal{strprintf(L::STRING_GANG_REFUSED_QUESTION, command.c_str()),
                   M::NUMBER_ERROR_INVALID_ARG};
  // The word for all boxes has no entries to check. Inside a list that same word is an ordinary
  // port name.
  if (device != ALL_PROGRAMMERS) {
    const std::vector<std::string> ports = splitPortList(device);
    if (std::any_of(ports.begin(), ports.end(), [](const std::string& p) { return p.empty(); }))
      return Refusal{strprintf(L::STRING_GANG_REFUSED_EMPTY, device.c_str()),
                     M::NUMBER_ERROR_INVALID_ARG};
  }
  return std::nullopt;
}

std::vector<std::string> childArguments(const std::vector<std::string>& args,
                                        const std::string& command,
                                        const std::deque<Argument>& options,
                                        const std::string& port) {
  std::vector<std::string> out;
  out.reserve(args.size() + 1);
  bool in_command = false;  // the command's own options follow its word
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& token = args[i];
    // Behind this marker a "-d" is no option, so the rest is copied without looking for one.
    if (token == kEndOfOptions) {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (!in_command) {
      out.push_back(token);
      in_command = token == command;
      continue;
    }
    bool attached = false;
    const Argument* option = optionOf(options, token, attached);
    if (option == nullptr || !option->takesValue()) {
      out.push_back(token);
      continue;
    }
    const bool device = std::find(option->flags().begin(), option->flags().end(),
                                  std::string(opt::device)) != option->flags().end();
    if (attached) {
      out.push_back(device ? withValue(token, port) : token);
      continue;
    }
    out.push_back(token);
    // The next token is the value whatever it looks like, so it is consumed here and not tested as
    // an option. An option that ends the line without its value is passed on alone.
    if (i + 1 < args.size()) {
      ++i;
      out.push_back(device ? port : args[i]);
    }
  }
  out.emplace_back(kJsonOption);
  return out;
}

int gangExitCode(const std::vector<int>& codes) {
  // all_of holds for an empty list, so a run on no boxes would count as success.
  const bool all_ok = std::all_of(codes.begin(), codes.end(), [](int c) { return c == 0; });
  return all_ok ? M::NUMBER_OK : M::NUMBER_ERROR_GANG_FAILED;
}

}  // namespace qrv::cli

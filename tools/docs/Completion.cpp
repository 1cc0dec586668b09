/*
 * Writes the completion scripts for bash, zsh and fish, each returned as one string built from the
 * same DocModel. Each builder walks the global options, then the commands and their options, while
 * the helpers above them turn a value's kind into the shell's own way of completing it. Text from
 * the model is first escaped for the construct it stands in and then quoted for the shell, and
 * that order must be kept. Ports are not known when the script is written, so each script holds a
 * function that runs the program itself to list them.
 */
#include "tools/docs/Completion.h"

#include <vector>

namespace qrv::docs {

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Without a line break, find() returns npos and substr() takes the whole text.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// A single-quoted word for bash and zsh.
std::string shQuote(const std::string& s) {
  // Nothing can be escaped inside single quotes here, so a quote closes the word, adds an escaped
  // quote and opens the word again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A single-quoted word for fish (backslash and quote escaped inside).
std::string fishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The shell function name: the program name with characters a function name
// may not hold replaced.
std::string functionName(const std::string& program) {
  // For example, my-tool.v2 becomes _my_tool_v2.
  std::string out = "_";
  for (char c : program) out += (c == '-' || c == '.') ? '_' : c;
  return out;
}

std::vector<std::string> allFlags(const std::vector<DocOption>& options) {
  std::vector<std::string> flags;
  for (const auto& o : options) flags.insert(flags.end(), o.flags.begin(), o.flags.end());
  return flags;
}

// The help of the driver's --json, which every command takes.
std::string jsonHelp(const DocModel& m) {
  // Without such an option the help is empty, and the scripts show --json with an empty
  // description.
  for (const auto& o : m.globalOptions)
    if (o.field == "json") return o.help;
  return {};
}

// Options that end the run by themselves exclude everything else.
bool standsAlone(const DocOption& o) {
  return o.field == "help" || o.field == "version";
}

// The pointer refers into c.options, so it is valid only as long as the command is; null means
// that the command takes no positional argument.
const DocOption* firstPositional(const DocCommand& c) {
  for (const auto& o : c.options)
    if (o.positional()) return &o;
  return nullptr;
}

// bash: the lines that fill COMPREPLY for a value of this kind.
std::string bashValue(const DocOption& o, const std::string& fn) {
  // Reading with mapfile keeps each line as one candidate, so file names with blanks stay whole.
  // The filenames option lets bash quote such names and mark folders with a slash.
  switch (o.kind) {
    case ValueKind::File:
      return "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")";
    case ValueKind::Folder:
      return "compopt -o filenames 2>/dev/null; mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")";
    case ValueKind::Port:
      return "mapfile -t COMPREPLY < <(compgen -W \"$(" + fn + "_ports)\" -- \"$cur\")";
    case ValueKind::Choice:
      return "mapfile -t COMPREPLY < <(compgen -W " + shQuote(join(o.choices, " ")) +
             " -- \"$cur\")";
    case ValueKind::None:
      break;
  }
  // A command that does nothing: callers place this text where bash needs a command, and COMPREPLY
  // stays empty.
  return ":";
}

// The command that prints the ports of `list --no-probe`, one a line: the
// first column of its table rows (local ports are paths). The user's JSON
// setting would change the output's shape, so it is cleared for this run.
std::string portsPipeline(const std::string& prog) {
  // The awk filter keeps rows whose first column starts with a slash, so a row starting with
  // /dev/ttyUSB0 yields that path and a heading yields nothing. Colour codes ahead of the path
  // would defeat this match, hence NO_COLOR.
  return "QRV_PROG7_OUTPUT= NO_COLOR=1 " + prog +
         " list --no-probe 2>/dev/null | awk '$1 ~ /^\\// { print $1 }'";
}

// zsh: the [description] of an _arguments spec.
std::string zshDescription(const std::string& help) {
  std::string out;
  for (char c : firstLine(help)) {
    // Brackets would end the description early and a colon would start the next field: "Speed
    // [baud]" becomes "[Speed \[baud\]]".
    if (c == '[' || c == ']' || c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return "[" + out + "]";
}

std::string zshAction(const DocOption& o, const std::string& fn) {
  switch (o.kind) {
    case ValueKind::File:
      return "_files";
    case ValueKind::Folder:
      return "_files -/";
    case ValueKind::Port:
      return fn + "_ports";
    case ValueKind::Choice: {
      std::vector<std::string> values;
      for (const auto& v : o.choices) {
        std::string escaped;
        for (char c : v) {
          if (c == ' ' || c == '(' || c == ')' || c == '\\' || c == ':') escaped += '\\';
          escaped += c;
        }
        values.push_back(escaped);
      }
      return "(" + join(values, " ") + ")";
    }
    case ValueKind::None:
      break;
  }
  // For _arguments, a single blank means that a value is required but none can be suggested.
  return " ";
}

// The _arguments specs of one option: one per spelling, all excluding each
// other unless the option may repeat.
std::vector<std::string> zshSpecs(const DocOption& o, const std::string& fn) {
  std::vector<std::string> specs;
  // For -b and --baud with a value named rate, the first spec is "(-b --baud)-b[help]:rate:"
  // followed by the action. The list in front stops zsh from offering either spelling once one has
  // been typed.
  const std::string value = o.takesValue() ? ":" + o.valueName + ":" + zshAction(o, fn) : "";
  if (o.positional()) return {":" + o.field + ":" + zshAction(o, fn)};
  const std::string exclude = o.repeatable ? "*" : "(" + join(o.flags, " ") + ")";
  for (const auto& f : o.flags) specs.push_back(exclude + f + zshDescription(o.help) + value);
  return specs;
}

// fish: the arguments naming one option ("-s d -l device", "-o fi").
std::string fishNames(const DocOption& o) {
  std::vector<std::string> names;
  for (const auto& f : o.flags) {
    if (f.rfind("--", 0) == 0)
      names.push_back("-l " + f.substr(2));
    else if (f.size() == 2)
      names.push_back("-s " + f.substr(1));
    else
      names.push_back("-o " + f.substr(1));
  }
  return join(names, " ");
}

// The script turns file names off for the whole program, so -F brings them back for this option.
// -x requires a value and offers no files.
std::string fishValue(const DocOption& o, const std::string& fn) {
  switch (o.kind) {
    case ValueKind::File:
      return " -r -F";
    case ValueKind::Folder:
      return " -x -a '(__fish_complete_directories)'";
    case ValueKind::Port:
      return " -x -a '(" + fn + "_ports)'";
    case ValueKind::Choice:
      return " -x -a " + fishQuote(join(o.choices, " "));
    case ValueKind::None:
      break;
  }
  // An option whose value cannot be suggested must still claim the next word; a plain switch adds
  // nothing.
  return o.takesValue() ? " -x" : "";
}

}  // namespace

// The generated function first finds the command, then completes the value of the option before
// the cursor, then a positional argument, and otherwise offers the command's options. Each earlier
// case returns, so the order decides what wins.
std::string bashCompletion(const DocModel& m) {
  const std::string fn = functionName(m.program);
  std::vector<std::string> words;
  for (const auto& c : m.commands) words.push_back(c.word);
  std::string s;
  s += "# bash completion for " + m.program + ", generated from its command table.\n\n";
  s += "# The ports `" + m.program + " list --no-probe` prints, by the program being completed.\n";
  s += fn + "_ports() {\n";
  s += "  local prog=${COMP_WORDS[0]}\n";
  // Bash hands over the word as typed, and a tilde in a quoted variable is not expanded, so
  // ~/bin/tool is turned into a path under $HOME before it is run.
  s += "  [[ $prog == \"~/\"* ]] && prog=$HOME/${prog#\"~/\"}\n";
  s += "  " + portsPipeline("\"$prog\"") + "\n}\n\n";
  s += fn + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\" cmd=\"\" i\n";
  s += "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n";
  s += "  COMPREPLY=()\n";
  s += "  # The command is the first word that is not an option (the options\n";
  s += "  # before it take no value).\n";
  // Stops short of the word at the cursor, so a command that is still being typed is completed and
  // not taken as chosen.
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  s += "    case ${COMP_WORDS[i]} in -*) ;; *) cmd=${COMP_WORDS[i]}; break ;; esac\n";
  s += "  done\n";
  s += "  if [[ -z $cmd ]]; then\n";
  s += "    if [[ $cur == -* ]]; then\n";
  s += "      mapfile -t COMPREPLY < <(compgen -W " +
       shQuote(join(allFlags(m.globalOptions), " ")) + " -- \"$cur\")\n";
  s += "    else\n";
  s += "      mapfile -t COMPREPLY < <(compgen -W " + shQuote(join(words, " ")) + " -- \"$cur\")\n";
  s += "    fi\n    return 0\n  fi\n";
  s += "  local opts=\"\"\n";
  s += "  case $cmd in\n";
  for (const auto& c : m.commands) {
    s += "    " + c.word + ")\n";
    std::string valueCases;
    for (const auto& o : c.options) {
      if (o.positional() || !o.takesValue()) continue;
      // Gives a line such as "-b|--baud) ...; return 0 ;;", so that both spellings lead to the
      // same values and no options are mixed in.
      valueCases += "        " + join(o.flags, "|") + ") " + bashValue(o, fn) + "; return 0 ;;\n";
    }
    if (!valueCases.empty()) s += "      case $prev in\n" + valueCases + "      esac\n";
    s += "      opts=" + shQuote(join(allFlags(c.options), " ") + " --json") + "\n";
    const DocOption* positional = firstPositional(c);
    s += "      if [[ $cur != -* ]]; then\n";
    if (positional)
      s += "        " + bashValue(*positional, fn) + "\n        return 0\n";
    else
      s += "        :\n";
    s += "      fi\n      ;;\n";
  }
  s += "    *) return 0 ;;\n";
  s += "  esac\n";
  s += "  mapfile -t COMPREPLY < <(compgen -W \"$opts\" -- \"$cur\")\n";
  s += "  return 0\n}\n\n";
  s += "complete -F " + fn + " " + m.program + "\n";
  return s;
}

std::string zshCompletion(const DocModel& m) {
  const std::string fn = functionName(m.program);
  std::string s;
  s += "#compdef " + m.program + "\n";
  s += "# zsh completion for " + m.program + ", generated from its command table.\n\n";
  s += "# The ports `" + m.program + " list --no-probe` prints, by the program being completed.\n";
  s += fn + "_ports() {\n";
  s += "  local -a ports\n";
  // The (f) flag splits the output into one port a line, and the ~ in ${~...} lets zsh expand a
  // leading tilde in the program's name.
  s += "  ports=(${(f)\"$(" + portsPipeline("${~" + fn + "_prog}") + ")\"})\n";
  s += "  _wanted ports expl 'programmer port' compadd -a ports\n}\n\n";
  s += fn + "() {\n";
  // Kept before _arguments runs, because the '*::' spec below cuts words down to the remaining
  // arguments. The ports function sees this local since zsh scopes variables dynamically.
  s += "  local " + fn + "_prog=${words[1]}\n";
  // _arguments sets these, so they are made local to keep them out of the user's shell. ret stays
  // 1 until some step has added matches.
  s += "  local curcontext=$curcontext state state_descr line ret=1\n";
  s += "  typeset -A opt_args\n";
  s += "  _arguments -C \\\n";
  for (const auto& o : m.globalOptions) {
    for (const auto& f : o.flags)
      s += "    " + shQuote((standsAlone(o) ? "(- *)" : "") + f + zshDescription(o.help)) + " \\\n";
  }
  s += "    '1:command:->command' \\\n";
  s += "    '*::argument:->argument' && ret=0\n";
  s += "  case $state in\n";
  s += "    command)\n";
  s += "      local -a commands\n";
  s += "      commands=(\n";
  for (const auto& c : m.commands) {
    std::string word;
    // _describe splits each entry at its first plain colon, so a colon inside the command word is
    // escaped.
    for (char ch : c.word) word += ch == ':' ? std::string("\\:") : std::string(1, ch);
    s += "        " + shQuote(word + ":" + firstLine(c.help)) + "\n";
  }
  s += "      )\n";
  s += "      _describe -t commands '" + m.program + " command' commands && ret=0\n";
  s += "      ;;\n";
  s += "    argument)\n";
  s += "      curcontext=${curcontext%:*:*}:" + m.program + "-$line[1]:\n";
  s += "      case $line[1] in\n";
  for (const auto& c : m.commands) {
    s += "        " + c.word + ")\n";
    s += "          _arguments \\\n";
    s += "            " + shQuote("--json" + zshDescription(jsonHelp(m))) + " \\\n";
    for (const auto& o : c.options)
      for (const auto& spec : zshSpecs(o, fn)) s += "            " + shQuote(spec) + " \\\n";
    // Ends the _arguments call, whose earlier lines all finish with a backslash; a spec added
    // after this would no longer belong to it.
    s += "            && ret=0\n          ;;\n";
  }
  s += "      esac\n";
  s += "      ;;\n";
  s += "  esac\n";
  s += "  return ret\n}\n\n";
  // zsh runs the whole file as the function's body on first use, so after defining the functions
  // it must also call the real one, or the first completion would give nothing.
  s += fn + " \"$@\"\n";
  return s;
}

std::string fishCompletion(const DocModel& m) {
  // Two underscores in front: my-tool gives __my_tool_ports.
  const std::string fn = "_" + functionName(m.program);
  const std::string c = "complete -c " + m.program;
  std::string s;
  s += "# fish completion for " + m.program + ", generated from its command table.\n\n";
  s += "# The ports `" + m.program + " list --no-probe` prints, by the program being completed.\n";
  s += "function " + fn + "_ports\n";
  s += "    set -l prog (commandline -opc)[1]\n";
  s += "    env QRV_PROG7_OUTPUT= NO_COLOR=1 $prog list --no-probe 2>/dev/null | awk '$1 ~ /^\\// "
       "{ print $1 }'\n";
  s += "end\n\n";
  // Switches file names off everywhere; the lines that want them add -F.
  s += c + " -f\n";
  for (const auto& o : m.globalOptions)
    s += c + " -n __fish_use_subcommand " + fishNames(o) + " -d " + fishQuote(firstLine(o.help)) +
         "\n";
  for (const auto& cmd : m.commands)
    s += c + " -n __fish_use_subcommand -a " + cmd.word + " -d " + fishQuote(firstLine(cmd.help)) +
         "\n";
  for (const auto& cmd : m.commands) {
    // True once the command's word is on the line, so its options are not offered for other
    // commands.
    const std::string cond = " -n '__fish_seen_subcommand_from " + cmd.word + "'";
    s += c + cond + " -l json -d " + fishQuote(firstLine(jsonHelp(m))) + "\n";
    for (const auto& o : cmd.options) {
      // A positional argument has no flag to name, so its line holds only the condition and the
      // values.
      if (o.positional()) {
        if (o.kind == ValueKind::File) s += c + cond + " -F\n";
        if (o.kind == ValueKind::Folder) s += c + cond + " -a '(__fish_complete_directories)'\n";
        continue;
      }
      s += c + cond + " " + fishNames(o) + fishValue(o, fn) + " -d " +
           fishQuote(firstLine(o.help)) + "\n";
    }
  }
  return s;
}

}  // namespace qrv::docs

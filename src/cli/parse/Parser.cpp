/*
 * Turns the words of a command line into a ParseOutcome: an action with its arguments, a help
 * text, or an error with the usage line and perhaps a spelling hint. Options, positionals and
 * commands are registered first; parse() then walks the words, with classify deciding how each one
 * reads. At the command word the rest of the line goes to that command's own parser, which fills
 * the same ParsedArgs. Defaults, declared fields and the check for missing arguments come last, in
 * the parser that reads the final word. Text is returned, not printed, and the action is not run
 * here.
 */
#include "cli/parse/Parser.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "base/Text.h"
#include "cli/parse/Suggest.h"
#include "console/Format.h"
#include "console/QRVProgMessageLanguage.h"

namespace qrv::cli {

namespace {

// Help entries start their text at this column at the latest; longer entries
// put their text on the next line.
constexpr std::size_t kMaxHelpPosition = 24;
constexpr std::size_t kSectionIndent = 2;

// Has to produce the same field names as the lookup in ParsedArgs, which also drops every '-':
// "--no-probe" becomes "noprobe" on both sides. If the two differed, a given option would not be
// found.
std::string withoutDashes(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '-') out.push_back(c);
  return out;
}

// A plain range test is defined for any char, whereas std::isdigit is undefined for negative
// values such as non-ASCII bytes where char is signed.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "-5", "-12", "-.5", "-1.5": values, never options.
bool looksLikeNegativeNumber(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return false;
  const std::size_t dot = s.find('.');
  for (std::size_t i = 1; i < s.size(); ++i)
    if (i != dot && !isDigit(s[i])) return false;
  if (dot == std::string::npos) return true;
  // At least one digit has to follow the dot, so "-5." and "-." are not numbers, while "-.5"
  // passes with the dot at 1 and a size of 3.
  return dot + 1 < s.size() && s.find('.', dot + 1) == std::string::npos;
}

// Splits at line breaks only; a final line break adds no empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Steps over the line break. For "a\n" this gives 2, the size of the text, and the loop ends
    // without an extra empty line; "a\n\nb" gives "a", an empty line and "b".
    start = end + 1;
  }
  return lines;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

struct HelpEntry {
  std::size_t indent;
  std::string header;
  std::string help;
};

// Two columns: the entry, then its help text split only at its own line
// breaks (never re-wrapped).
void appendEntries(std::string& out, const std::vector<HelpEntry>& entries,
                   std::size_t helpPosition) {
  for (const auto& e : entries) {
    // Room for the header, with two blanks kept before the help column. At column 24 and indent 2
    // that is 20: a header of 20 characters shares its line with the help, one of 21 stands alone.
    // The values are unsigned, so helpPosition must be at least indent + 2; formatHelp ensures
    // that because "-h, --help" already brings it to 14.
    const std::size_t actionWidth = helpPosition - e.indent - 2;
    std::string line(e.indent, ' ');
    line += e.header;
    const auto helpLines = splitLines(e.help);
    if (helpLines.empty()) {
      out += line + "\n";
      continue;
    }
    std::size_t i = 0;
    if (e.header.size() <= actionWidth) {
      line.append(helpPosition - line.size(), ' ');
      line += helpLines[i++];
    }
    out += line + "\n";
    for (; i < helpLines.size(); ++i) {
      if (helpLines[i].empty())
        out += "\n";
      else
        out += std::string(helpPosition, ' ') + helpLines[i] + "\n";
    }
  }
}

}  // namespace

Argument& Argument::choices(std::initializer_list<std::int64_t> values) {
  // A second call replaces the earlier choices instead of adding to them.
  choices_.clear();
  for (auto v : values) choices_.push_back(std::to_string(v));
  return *this;
}

std::string Argument::errorName() const {
  return flags_.empty() ? field_ : join(flags_, "/");
}

std::string Argument::helpEntry() const {
  return flags_.empty() ? field_ : join(flags_, ", ");
}

ArgumentParser::ArgumentParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
  // Registered in the constructor, so the top parser and each command have -h as their first
  // option, and the options section of the help is never empty.
  Argument& help = addOption({"-h", "--help"}, "show this help message and exit");
  help.count_ = Argument::Count::Help;
}

Argument& ArgumentParser::addOption(std::initializer_list<std::string_view> flag_list,
                                    std::string help) {
  // The returned reference lets the caller chain settings onto the stored argument. Growing a
  // std::deque at its end leaves references to earlier elements valid, so later additions do not
  // disturb it.
  Argument& a = arguments_.emplace_back();
  std::vector<std::string> flags(flag_list.begin(), flag_list.end());
  auto longFlag = std::find_if(flags.begin(), flags.end(),
                               [](const std::string& f) { return f.rfind("--", 0) == 0; });
  // The field is named after the first long flag, or after the first flag if there is no long one,
  // so flag_list must not be empty. This has to precede the move below, because longFlag points
  // into flags.
  a.field_ = withoutDashes(longFlag != flags.end() ? *longFlag : flags.front());
  a.flags_ = std::move(flags);
  a.help_ = std::move(help);
  return a;
}

Argument& ArgumentParser::addPositional(std::string_view name, std::string help) {
  Argument& a = arguments_.emplace_back();
  // Kept as given, without removing dashes. A positional name should contain none, since the
  // lookup strips them and would then search for a different field.
  a.field_ = std::string(name);
  a.help_ = std::move(help);
  a.required_ = true;
  return a;
}

ArgumentParser& ArgumentParser::addCommand(const std::string& word, std::string help,
                                           std::string description) {
  commandParsers_.emplace_back(prog_ + " " + word, std::move(description));
  // The subparser is recorded by its index, not its address, so the entry still holds after the
  // whole parser has been moved or copied, as when it is returned from the function that built it.
  commands_.push_back({word, std::move(help), commandParsers_.size() - 1});
  return commandParsers_.back();
}

const ArgumentParser* ArgumentParser::findCommand(const std::string& word) const {
  for (const auto& c : commands_)
    if (c.word == word) return &commandParsers_[c.parser];
  return nullptr;
}

std::vector<std::string> ArgumentParser::commandWords() const {
  std::vector<std::string> words;
  for (const auto& c : commands_) words.push_back(c.word);
  return words;
}

std::string ArgumentParser::commandHelp(const std::string& word) const {
  for (const auto& c : commands_)
    if (c.word == word) return c.help;
  return {};
}

std::string ArgumentParser::formatUsage() const {
  std::vector<std::string> parts;
  for (const auto& a : arguments_) {
    // Options come first with just their first flag, in brackets when they may be left out.
    // Positionals follow in a second pass, even if they were registered earlier.
    if (a.isPositional() || !a.inUsage()) continue;
    parts.push_back(a.isRequired() ? a.flags().front() : "[" + a.flags().front() + "]");
  }
  for (const auto& a : arguments_)
    if (a.isPositional()) parts.push_back(a.field());
  // The command list's placeholder name is empty: only the "..." of the
  // command's own arguments remains.
  if (!commands_.empty()) parts.push_back("...");
  return "usage: " + prog_ + (parts.empty() ? "" : " " + join(parts, " "));
}

std::string ArgumentParser::formatHelp() const {
  std::vector<HelpEntry> positionals, options, commands;
  for (const auto& a : arguments_)
    (a.isPositional() ? positionals : options).push_back({kSectionIndent, a.helpEntry(), a.help()});
  for (const auto& c : commands_) commands.push_back({kSectionIndent, c.word, c.help});

  std::size_t widest = 0;
  for (const auto* group : {&positionals, &options, &commands})
    for (const auto& e : *group) widest = std::max(widest, e.indent + e.header.size());
  // One column for all three groups: the widest entry plus two blanks, but at most 24. With
  // nothing but "-h, --help" it is 2 + 10 + 2 = 14; an entry 32 wide would give 34 and is capped,
  // so its help starts on the next line.
  const std::size_t helpPosition = std::min(widest + 2, kMaxHelpPosition);

  std::string out = formatUsage() + "\n";
  if (!description_.empty()) {
    out += "\n";
    for (const auto& line : splitLines(description_)) out += line + "\n";
  }
  if (!commands.empty()) {
    out += "\ncommands:\n";
    appendEntries(out, commands, helpPosition);
  }
  if (!positionals.empty()) {
    out += "\npositional arguments:\n";
    appendEntries(out, positionals, helpPosition);
  }
  out += "\noptions:\n";
  appendEntries(out, options, helpPosition);
  out.pop_back();  // the caller prints with its own line break
  return out;
}

ParseOutcome ArgumentParser::error(const std::string& message, const std::string& hint) const {
  ParseOutcome o;
  o.kind = ParseOutcome::Kind::Error;
  o.text = formatUsage() + "\n" + prog_ + ": error: " + message + "\n";
  if (!hint.empty()) o.hint = hint + "\n";
  return o;
}

std::string ArgumentParser::optionHint(const std::vector<std::string>& extras) const {
  std::vector<std::string> flags;
  for (const auto& a : arguments_) flags.insert(flags.end(), a.flags().begin(), a.flags().end());
  for (const std::string& extra : extras) {
    // Stray words and a lone "-" are passed over, as they cannot be misspelt options. An attached
    // value is cut off below, so "--devcie=X" is compared as "--devcie".
    if (extra.size() < 2 || extra[0] != '-') continue;
    // Only the first unknown option gets a line: one hint is read, several are not.
    const auto near = closestName(extra.substr(0, extra.find('=')), flags);
    return near ? strprintf(QRVProgMessageLanguage::STRING_DID_YOU_MEAN, near->c_str())
                : std::string();
  }
  return {};
}

ParseOutcome ArgumentParser::parse(const std::vector<std::string>& args) const {
  ParsedArgs parsed;
  return parseLevel(args, 0, parsed);
}

namespace {

// How one command-line token reads against a parser's options.
struct Token {
  bool isOption = false;                // looks like an option (known or not)
  const Argument* arg = nullptr;        // the known option it names
  std::optional<std::string> attached;  // "--device=X", "-d=X", "-dX"
  std::vector<std::string> ambiguous;   // long options an abbreviation could mean
};

Token classify(const std::deque<Argument>& arguments, const std::string& tok) {
  Token t;
  // Ordinary words, the empty string and a lone "-" are values, not options.
  if (tok.size() < 2 || tok[0] != '-') return t;
  auto byFlag = [&](const std::string& flag) -> const Argument* {
    for (const auto& a : arguments)
      for (const auto& f : a.flags())
        if (f == flag) return &a;
    return nullptr;
  };
  t.isOption = true;
  // The whole word is tried first, so a longer flag such as "-da" is not mistaken for "-d" with a
  // value.
  if ((t.arg = byFlag(tok))) return t;

  const std::size_t eq = tok.find('=');
  const std::string name = tok.substr(0, eq);
  if (eq != std::string::npos) {
    if ((t.arg = byFlag(name))) {
      t.attached = tok.substr(eq + 1);
      return t;
    }
  }
  if (tok.rfind("--", 0) == 0) {
    // An unambiguous prefix of a long option.
    std::set<const Argument*> hits;
    // Hits are counted per argument, so two long flags of one option do not make a prefix
    // ambiguous. For configSpeed, "--s" fits --sapi and --swd and is reported, while "--sa"
    // selects --sapi.
    for (const auto& a : arguments)
      for (const auto& f : a.flags())
        if (f.rfind("--", 0) == 0 && f.rfind(name, 0) == 0 && hits.insert(&a).second)
          t.ambiguous.push_back(f);
    if (hits.size() == 1) {
      t.arg = *hits.begin();
      t.ambiguous.clear();
      if (eq != std::string::npos) t.attached = tok.substr(eq + 1);
      return t;
    }
    if (hits.size() > 1) return t;
    t.ambiguous.clear();
  } else if (tok.size() > 2) {
    // "-dVALUE": a two-character option with its value attached.
    if (const Argument* a = byFlag(tok.substr(0, 2))) {
      // "-dCOM3" becomes -d with the value "COM3". This is tried only after whole flags and the
      // '=' form have failed.
      t.arg = a;
      t.attached = tok.substr(2);
      return t;
    }
  }
  // Reached when no known option matched. A negative number or a word with a blank then counts as
  // a value, which is what lets "-p -5" set a power of -5.
  if (looksLikeNegativeNumber(tok) || tok.find(' ') != std::string::npos) t.isOption = false;
  return t;
}

}  // namespace

ParseOutcome ArgumentParser::parseLevel(const std::vector<std::string>& args, std::size_t from,
                                        ParsedArgs& parsed) const {
  // Unknown words are collected rather than rejected at once, so that one message can name them
  // together and a missing required argument can be reported first.
  std::vector<std::string> extras;
  std::set<const Argument*> seen;
  std::vector<const Argument*> positionals;
  for (const auto& a : arguments_)
    if (a.isPositional()) positionals.push_back(&a);
  std::size_t nextPositional = 0;
  bool onlyPositionals = false;

  // Converts, checks and stores one value; an error message when it fails.
  auto store = [&](const Argument& a, const std::string& raw) -> std::optional<std::string> {
    std::string canonical = raw;
    std::optional<std::int64_t> number;
    if (a.type() == Argument::Type::Integer) {
      // The number is spelled again by std::to_string so that it can be compared with choices
      // stored as text. The error below still quotes what the user typed.
      number = parseDecimal(raw);
      if (!number) return "argument " + a.errorName() + ": invalid int value: " + quoted(raw);
      canonical = std::to_string(*number);
    }
    const auto& choices = a.choiceList();
    if (!choices.empty() && std::find(choices.begin(), choices.end(), canonical) == choices.end()) {
      const bool isInt = a.type() == Argument::Type::Integer;
      std::vector<std::string> shown;
      for (const auto& c : choices) shown.push_back(isInt ? c : quoted(c));
      return "argument " + a.errorName() +
             ": invalid choice: " + (isInt ? canonical : quoted(raw)) + " (choose from " +
             join(shown, ", ") + ")";
    }
    switch (a.count()) {
      case Argument::Count::Append: {
        std::vector<std::string> list;
        // The first use starts a new list and later ones extend a copy: "-o A -o B" stores {A} and
        // then {A, B}.
        if (seen.count(&a)) list = parsed.list(a.field());
        list.push_back(canonical);
        parsed.set(a.field(), std::move(list));
        break;
      }
      case Argument::Count::Presence:
        // The option has already consumed a value, but only the fact that it was given is kept:
        // any word after it stores true, and giving none is an error. A Flag takes no value at
        // all.
        parsed.set(a.field(), true);
        break;
      default:
        // When an option is repeated the later value overwrites the earlier one, without an error.
        if (number)
          parsed.set(a.field(), *number);
        else
          parsed.set(a.field(), raw);
    }
    seen.insert(&a);
    return std::nullopt;
  };

  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& tok = args[i];
    if (!onlyPositionals && tok == "--") {
      // Only the first "--" is dropped; a second one is an ordinary word. The setting belongs to
      // this level, so options are recognised again after a command word.
      onlyPositionals = true;
      continue;
    }
    const Token t = onlyPositionals ? Token{} : classify(arguments_, tok);
    if (!t.ambiguous.empty())
      return error("ambiguous option: " + tok.substr(0, tok.find('=')) + " could match " +
                   join(t.ambiguous, ", "));
    if (t.isOption && !t.arg) {
      // The word after an unknown option is not consumed with it. In "--foo bar", "bar" is read
      // next as a command word or positional.
      extras.push_back(tok);
      continue;
    }
    if (t.arg) {
      const Argument& a = *t.arg;
      // Help ends the parse at once, so unknown options before it and missing required arguments
      // are not reported.
      if (a.count() == Argument::Count::Help) {
        if (t.attached)
          return error("argument " + a.errorName() + ": ignored explicit argument " +
                       quoted(*t.attached));
        ParseOutcome o;
        o.kind = ParseOutcome::Kind::Help;
        o.text = formatHelp();
        return o;
      }
      if (a.count() == Argument::Count::Flag) {
        if (t.attached)
          return error("argument " + a.errorName() + ": ignored explicit argument " +
                       quoted(*t.attached));
        parsed.set(a.field(), true);
        seen.insert(&a);
        continue;
      }
      std::string value;
      if (t.attached) {
        // An attached value is taken as it is, even if empty or starting with a dash: "--name="
        // stores an empty string, and "--name=-x" works where "--name -x" does not.
        value = *t.attached;
      } else if (i + 1 < args.size() && args[i + 1] != "--" &&
                 !classify(arguments_, args[i + 1]).isOption) {
        // Advancing i here keeps the loop from reading the value again as a word of its own.
        value = args[++i];
      } else {
        return error("argument " + a.errorName() + ": expected one argument");
      }
      if (auto fault = store(a, value)) return error(*fault);
      continue;
    }
    // A positional token.
    if (!commands_.empty()) {
      // In a parser that has commands, the first plain word must be one of them; positionals of
      // its own would not be filled.
      const ArgumentParser* command = findCommand(tok);
      if (!command) {
        std::vector<std::string> shown, words;
        for (const auto& c : commands_) {
          shown.push_back(quoted(c.word));
          words.push_back(c.word);
        }
        const auto near = closestName(tok, words);
        return error("argument command: invalid choice: " + quoted(tok) + " (choose from " +
                         join(shown, ", ") + ")",
                     near ? strprintf(QRVProgMessageLanguage::STRING_DID_YOU_MEAN, near->c_str())
                          : std::string());
      }
      // Checked before descending, because extras is local to this level and would otherwise be
      // lost.
      if (!extras.empty())
        return error("unrecognized arguments: " + join(extras, " "), optionHint(extras));
      parsed.command = tok;
      // Values already stored at this level travel along in parsed, but the fields declared at the
      // end are those of the command's parser only.
      return command->parseLevel(args, i + 1, parsed);
    }
    if (nextPositional < positionals.size()) {
      if (auto fault = store(*positionals[nextPositional++], tok)) return error(*fault);
    } else {
      extras.push_back(tok);
    }
  }

  std::vector<std::string> missing;
  for (const auto& a : arguments_) {
    // Declares each field, given or not, so that a handler reading a name outside its command gets
    // an exception instead of "not given". Help stores no value and is left out.
    if (a.count() != Argument::Count::Help) parsed.declare(a.field());
    if (a.count() == Argument::Count::Help || seen.count(&a)) continue;
    // An argument that was not given ends in one of three ways: it is listed as missing; it is
    // required but excused, and stays absent; or it gets its default, if it has one, without the
    // type and choices checks.
    if (a.missingIsError())
      missing.push_back(a.errorName());
    else if (a.isRequired())
      continue;
    else if (!std::holds_alternative<std::monostate>(a.defaultArg()))
      parsed.set(a.field(), a.defaultArg());
  }
  // Missing arguments are reported before unknown ones, but the hint still comes from the unknown
  // ones: a misspelt required option yields both the complaint and the suggested spelling.
  if (!missing.empty())
    return error("the following arguments are required: " + join(missing, ", "),
                 optionHint(extras));
  if (!extras.empty())
    return error("unrecognized arguments: " + join(extras, " "), optionHint(extras));

  ParseOutcome o;
  o.kind = ParseOutcome::Kind::Run;
  o.args = std::move(parsed);
  // If no command word was given, this is the top parser's own action and args.command is empty,
  // so the caller has to handle an action that was not set.
  o.action = action_;
  return o;
}

}  // namespace qrv::cli

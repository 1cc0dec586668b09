/*
 * Connects a command to the programmer and keeps the host-side options that remember its link
 * speed. func_programmer_connect loads the options, tries the speeds in turn, stores the one that
 * answered and hands over the open programmer with its board information. Commands then pass each
 * result to func_argparse_chip_error_cmd, which returns only on success; on failure it reports,
 * disconnects and ends the run. Exits go through exitRun's exception, so the connection is closed
 * explicitly beforehand.
 */
#include "cli/Connection.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/App.h"
#include "console/Format.h"
#include "console/Output.h"
#include "programmer/ResultText.h"

namespace qrv::cli {

namespace fs = std::filesystem;
using L = QRVProgMessageLanguage;

namespace {

std::string homeDirectory() {
  // An empty HOME counts as unset; the user database comes next and the current directory last.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

// Callers append a file name straight to the result, so the separator must be there exactly once.
std::string withSeparator(std::string path) {
  if (path.empty() || path.back() != fs::path::preferred_separator)
    path.push_back(fs::path::preferred_separator);
  return path;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The bootloader-mode branch: report, warning and, when an application is
// installed, the question whether to start it. Always ends the run with 0.
[[noreturn]] void bootloaderMode(QrvProgrammer& prog, const BoardInfoResult& board_info,
                                 const OptionsRecord& options) {
  QRVProgMessage& m = msg();
  out().print(func_argparse_info_print_text(prog, board_info, options).first);
  if (board_info.info->app_slot_free) {
    out().print(m.print_warning(L::STRING_ERROR_DEBUG_MODE_APP_FREE));
  } else {
    out().print(m.print_warning(
        std::string(L::STRING_ERROR_DEBUG_MODE) + "\n" +
        strprintf(L::STRING_ERROR_DEBUG_MODE_OK_NOT, L::STRING_VALUE_YES, L::STRING_VALUE_NOT)));
    // The answer words come from the language texts and are lowered like the typed line, so the
    // comparison ignores case. Blanks are not trimmed: an answer with a space around it matches
    // neither word and the question is asked again.
    const std::string yes = lower(L::STRING_VALUE_YES);
    const std::string no = lower(L::STRING_VALUE_NOT);
    const std::string prompt = strprintf(L::ARGS_CMD_UPDATE_WARNING_INPUT, yes.c_str(), no.c_str());
    for (;;) {
      out().write(m.aplly_input(prompt));
      std::string answer;
      // The end of the input can never bring a "yes": take it as the refusal.
      if (!std::getline(std::cin, answer)) {
        out().write("\n");
        break;
      }
      answer = lower(answer);
      if (answer == no) break;
      if (answer == yes) {
        // Returns only when the application was started; otherwise the common report disconnects
        // and ends the run with its own error code, and the success message is not shown.
        func_argparse_chip_error_cmd(prog, prog.runApp());
        out().print(m.print_info(L::STRING_ERROR_VALUE_SUCCESS));
        break;
      }
    }
  }
  prog.disconnect();
  exitRun(QRVProgMessage::NUMBER_OK);
}

}  // namespace

std::string qrvUserStoragePath(const std::optional<std::string>& sub) {
  fs::path dir = fs::path(homeDirectory()) / STORAGE_DIR_NAME;
  if (sub) dir /= *sub;
  std::error_code ec;
  // A failure to create the folder is not reported here; it shows later, when a file in it cannot
  // be opened.
  fs::create_directories(dir, ec);
  return withSeparator(dir.string());
}

// Without a readable /proc/self/exe the current directory is used, so the result then depends on
// where the tool was started.
std::string func_prog_dir_get() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path().string();
  return fs::current_path(ec).string();
}

std::string getScriptPath() {
  return func_prog_dir_get();
}

std::string optionsFilePath() {
  return qrvUserStoragePath(std::string(STORAGE_SUBDIR_PROG7)) + OPTIONS_FILE_NAME;
}

OptionsRecord func_programmer_get_option() {
  OptionsRecord options = OptionsRecord::object();
  std::ifstream in(optionsFilePath(), std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns parse exceptions off: broken JSON gives a discarded value, which is
    // not an object, so the empty record stays in place.
    OptionsRecord parsed = OptionsRecord::parse(text.str(), nullptr, false);
    if (parsed.is_object()) options = std::move(parsed);
  }
  // Runs for the empty record too, so callers find a usable speed even when there is no options
  // file.
  func_programmer_get_option_valid(options);
  return options;
}

void func_programmer_get_option_valid(OptionsRecord& options) {
  const auto it = options.find(OPTIONS_KEY_UART_SAPI_SPEED);
  bool valid = false;
  // The type is checked before get: a speed stored as the string "230400" is not an integer and is
  // replaced by the default.
  if (it != options.end() && it->is_number_integer()) {
    const auto speed = it->get<std::int64_t>();
    valid = std::find(QrvProgrammer::UART_SAPI_SPEED.begin(), QrvProgrammer::UART_SAPI_SPEED.end(),
                      speed) != QrvProgrammer::UART_SAPI_SPEED.end();
  }
  if (!valid) options[OPTIONS_KEY_UART_SAPI_SPEED] = UART_SAPI_SPEED_DEFAULT;
}

void func_programmer_set_option(const OptionsRecord& options) {
  const std::string path = optionsFilePath();
  // Written beside the file and renamed over it, so that a run that stops
  // half-way never leaves a truncated file.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    // The process number in the name keeps two runs at the same time from writing into one
    // temporary file. The inner block closes the stream before the rename.
    std::ofstream outfile(tmp, std::ios::binary | std::ios::trunc);
    if (!outfile) return;
    outfile << options.dump(1, '\t');
    // Flushing brings out write errors such as a full disk while the old options file is still
    // untouched.
    if (!outfile.flush()) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

int rememberedSpeed(const OptionsRecord& options) {
  const auto it = options.find(OPTIONS_KEY_UART_SAPI_SPEED);
  if (it == options.end() || !it->is_number_integer()) return UART_SAPI_SPEED_DEFAULT;
  return static_cast<int>(it->get<std::int64_t>());
}

std::vector<int> connectionSpeeds(std::optional<std::int64_t> requested, int remembered) {
  // A requested speed is tried alone, without a fallback and without a check against the table of
  // known speeds.
  if (requested) return {static_cast<int>(*requested)};
  std::vector<int> speeds = {remembered};
  for (int s : QrvProgrammer::UART_SAPI_SPEED) {
    // The remembered speed is already at the front; skipping it here avoids a second attempt that
    // would only cost time.
    if (s != remembered) speeds.push_back(s);
  }
  return speeds;
}

ProgrammerConnection func_programmer_connect(const ParsedArgs& args, bool boot_check) {
  QRVProgMessage& m = msg();
  ProgrammerConnection conn;
  conn.options = func_programmer_get_option();
  const std::string device = args.text("--device").value_or("");
  const int remembered = rememberedSpeed(conn.options);

  for (int speed : connectionSpeeds(args.integer("--baudrate"), remembered)) {
    auto prog = std::make_unique<QrvProgrammer>(device, speed);
    // A port that does not open ends the run at once, since the other speeds would use the same
    // device. Only a missing or bad answer moves on to the next speed.
    if (!prog->connect()) {
      out().print(m.print_error(strprintf(L::STRING_ERROR_NOT_OPEN_PORT, device.c_str())));
      exitRun(QRVProgMessage::NUMBER_ERROR_NOT_OPEN_PORT);
    }
    BoardInfoResult board_info = prog->getBoardInfo();
    if (!board_info.ok()) {
      // No answer at this speed, a malformed reply or a refusal alike.
      prog->disconnect();
      continue;
    }
    // Saved only on a change, so an ordinary run does not rewrite the file. A speed given by
    // --baudrate is remembered too once it has answered.
    if (speed != remembered) {
      conn.options[OPTIONS_KEY_UART_SAPI_SPEED] = speed;
      func_programmer_set_option(conn.options);
    }
    // bootloaderMode does not return. With boot_check off, the caller gets the connection in
    // bootloader mode and must look at the flag itself.
    if (board_info.info->bootloader_mode && boot_check) {
      bootloaderMode(*prog, board_info, conn.options);
    }
    conn.prog = std::move(prog);
    conn.board_info = std::move(board_info);
    return conn;
  }
  out().print(m.print_error(L::STRING_ERROR_NOT_CONEECT_FINWARE));
  exitRun(QRVProgMessage::NUMBER_ERROR_NOT_CONECT_FINWARE);
}

std::string func_get_cmd_err(const SapiResult& result) {
  return failedRequestText(result);
}

void func_argparse_chip_error_cmd(QrvProgrammer& prog, const SapiResult& result,
                                  const std::vector<ReportBlock>& blocks, bool reboot) {
  if (result.ok()) return;
  QRVProgMessage& m = msg();
  // This status means that the slots were flashed and only the log failed, hence a warning and an
  // exit code of its own instead of the general error.
  const bool log_failed =
      result.last_status &&
      result.last_status->status ==
          QrvProgrammerSapi::ERRCODE_LAST_STATUS_INVALID_SLOTS_FLASH_OK_LOG_FAILL;
  const std::string text = func_get_cmd_err(result);
  out().print(log_failed ? m.print_warning(text) : m.print_error(text));
  if (!blocks.empty()) out().print(m.print_string(blocks));
  // The reboot request needs the open connection, so it comes before the disconnect; its own
  // result is ignored because the run is ending with the first failure.
  if (reboot) prog.reboot();
  prog.disconnect();
  exitRun(log_failed ? QRVProgMessage::NUMBER_ERROR_SLOTS_FLASH_OK_LOG_FAILL
                     : QRVProgMessage::NUMBER_ERROR_PROGRAMMER_CMD);
}

ValueResult<Bytes> func_programmer_support_tech(QrvProgrammer& prog, const std::string& name) {
  ValueResult<Bytes> mask = prog.supportTech();
  // Must come before mask.value is read: it does not return for a failed request, which has no
  // mask to test.
  func_argparse_chip_error_cmd(prog, mask);
  if (!QrvProgrammer::supportTechTest(*mask.value, name)) {
    out().print(msg().print_error(strprintf(L::STRING_ERROR_NOT_SUPPORT_TECH, name.c_str())));
    prog.disconnect();
    exitRun(QRVProgMessage::NUMBER_ERROR_NOT_SUPPORT_TECH);
  }
  return mask;
}

// The comparison is strict: version 0x135C still counts as old, and 0x135D is the first to pass.
// The radio gate below uses the same limit but stays a separate function, so that either can
// change alone.
bool func_validation_flash_prod_wait(const BoardInfo& info) {
  return info.version > FIRMWARE_VERSION_ASYNC_GATE;
}

bool func_validation_radio_prod(const BoardInfo& info) {
  return info.version > FIRMWARE_VERSION_ASYNC_GATE;
}

}  // namespace qrv::cli

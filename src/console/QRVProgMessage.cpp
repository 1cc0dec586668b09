/*
 * Lays out the console's texts: captions, message boxes, report blocks, tables, hex dumps,
 * progress and waiting lines. The methods return strings and print nothing. Tables and dumps are
 * first turned into a ReportBlock, so that print_string alone decides how blocks are indented and
 * aligned. Colour is fixed at construction; without it the colour methods return empty strings and
 * the same layout code yields plain text. Widths are counted in characters rather than bytes
 * wherever a text may hold UTF-8.
 */
#include "console/QRVProgMessage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "console/Format.h"

namespace qrv {

namespace {

// Line width the layout is tuned for; captions centre on half of it.
constexpr std::size_t kLineWidth = 80;
// Blanks between the caption column and the message column of a report.
constexpr std::size_t kColumnGap = 4;
// Extra width of every table column.
constexpr std::size_t kTableCellPadding = 2;
// Bytes per hex dump line: a byte takes three characters ("FF" after a blank).
constexpr std::size_t kDumpBytesPerLine = (2 * QRVProgMessage::SPACE_MESSAGE_CAPTION_CENTER) / 3;
// Characters of a progress line besides the bar: the brackets and the head.
constexpr std::size_t kProgressFrame = 3;
// Narrowest action column of the connector description.
constexpr std::size_t kIdcActionMinWidth = 3;

// All frames are equally wide, so a redraw covers the one before. The middle position appears
// twice to make the star run back and forth.
constexpr std::array<const char*, 4> kWaitFrames = {"*  ", " * ", "  *", " * "};

// Displayed length: the number of characters (UTF-8 code points), so that
// texts such as the Russian status text or zero-width spaces line up as the
// console shows them.
std::size_t text_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them
    // counts characters: a Cyrillic letter of two bytes counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string spaces(std::size_t n) {
  return std::string(n, ' ');
}

std::string left_indent() {
  return spaces(static_cast<std::size_t>(QRVProgMessage::SPACE_MESSAGE_LEFT));
}

}  // namespace

// Searches the same table as idc_action_code, so names and codes convert both ways. An unknown
// code gives null, which callers must check before using it as text.
const char* QRVProgMessage::idc_action_name(int code) {
  for (const auto& action : IDC_ACTIONS) {
    if (action.code == code) return action.name;
  }
  return nullptr;
}

std::optional<int> QRVProgMessage::idc_action_code(std::string_view name) {
  for (const auto& action : IDC_ACTIONS) {
    if (name == action.name) return action.code;
  }
  return std::nullopt;
}

std::string QRVProgMessage::button_action_text(int code) {
  if (code == BUTTON_ACTION_NOTHING) return BUTTON_ACTION_NOTHING_STR;
  if (code == BUTTON_ACTION_CHIP_REBOOT) return BUTTON_ACTION_CHIP_REBOOT_STR;
  // The product actions take up a run of codes, and the text shows the distance from its start:
  // the first code gives number 0, the third gives 2. The upper bound is exclusive.
  if (code >= BUTTON_ACTION_FLASH_PRODUCT &&
      code < BUTTON_ACTION_FLASH_PRODUCT + BUTTON_ACTION_FLASH_PRODUCT_COUNT) {
    return strprintf("%s:%d", BUTTON_ACTION_FLASH_PRODUCT_STR, code - BUTTON_ACTION_FLASH_PRODUCT);
  }
  return QRVProgMessageLanguage::STRING_VALUE_N_A;
}

std::string QRVProgMessage::button_action_help() {
  // The reboot action does what the command of the same word does.
  return strprintf(QRVProgMessageLanguage::ARGS_CMD_BUTTON_SET_ACTION_HELP,
                   BUTTON_ACTION_NOTHING_STR, BUTTON_ACTION_CHIP_REBOOT_STR,
                   BUTTON_ACTION_CHIP_REBOOT_STR, BUTTON_ACTION_FLASH_PRODUCT_STR);
}

std::string QRVProgMessage::button_click_text(int type) {
  // The negative check has to come first, because the cast would turn a negative type into a huge
  // index.
  if (type >= 0 && static_cast<std::size_t>(type) < BUTTON_CLICK.size()) {
    return BUTTON_CLICK[static_cast<std::size_t>(type)];
  }
  return QRVProgMessageLanguage::STRING_VALUE_N_A;
}

namespace {

// Colour on a terminal, unless the user asked for none: NO_COLOR (any value,
// see no-color.org) or a terminal that declares itself dumb.
bool colourWanted() {
  // Standard output is what counts here; a redirected run gets no escape codes, whatever the
  // environment says.
  if (isatty(STDOUT_FILENO) != 1) return false;
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

}  // namespace

QRVProgMessage::QRVProgMessage() : QRVProgMessage(colourWanted()) {}

QRVProgMessage::QRVProgMessage(bool color) : color_(color) {}

// Every attribute gets an escape sequence of its own: {31, 1} gives red and then bold.
std::string QRVProgMessage::sgr(std::initializer_list<int> attributes) const {
  if (!color_) return {};
  std::string out;
  for (int attribute : attributes) out += strprintf("\x1b[%dm", attribute);
  return out;
}

std::string QRVProgMessage::color_error() const {
  return sgr({31, 1});
}
std::string QRVProgMessage::color_info() const {
  return sgr({32, 1});
}
std::string QRVProgMessage::color_warning() const {
  return sgr({33, 1});
}
std::string QRVProgMessage::color_input() const {
  return sgr({1});
}
std::string QRVProgMessage::color_end() const {
  // Restores the default foreground colour and normal weight, which undoes everything the colour
  // methods above set, and leaves other terminal attributes alone, as a full reset would not.
  return sgr({39, 22});
}

std::string QRVProgMessage::_print_caption(std::string_view caption) const {
  const std::size_t center = SPACE_MESSAGE_CAPTION_CENTER;
  const std::size_t length = text_length(caption);
  const std::size_t half = length / 2;
  // The rule is twice as long as the caption and shares its centre: a caption of 10 characters
  // starts 5 before the centre, its 20 dashes start 10 before. The comparisons keep the unsigned
  // subtractions from wrapping for a long caption, which then starts at the left indent.
  const std::size_t indent_caption = (half < center ? center - half : 0) + SPACE_MESSAGE_LEFT;
  const std::size_t indent_rule = (length < center ? center - length : 0) + SPACE_MESSAGE_LEFT;
  std::string out = "\n" + spaces(indent_caption);
  out += caption;
  out += "\n" + spaces(indent_rule) + std::string(2 * length, '-');
  return out;
}

std::string QRVProgMessage::print_message(std::string_view text) const {
  std::string out;
  std::size_t start = 0;
  // Every line of the text is indented by itself. An empty text still gives one line, and a line
  // break at the end of the text gives an extra empty one, because the loop ends only after the
  // piece behind the last break.
  while (true) {
    const std::size_t end = text.find('\n', start);
    out += "\n" + left_indent();
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += "\n";
  return out;
}

std::string QRVProgMessage::get_caption_error() const {
  return _print_caption(std::string("***") + lang.STRING_ERROR_CAPTION_ERROR + "***");
}

std::string QRVProgMessage::get_caption_warning() const {
  return _print_caption(std::string("***") + lang.STRING_ERROR_CAPTION_WARNING + "***");
}

std::string QRVProgMessage::get_caption_info() const {
  return get_caption_info(lang.STRING_ERROR_CAPTION_INFO);
}

std::string QRVProgMessage::get_caption_info(std::string_view caption) const {
  return _print_caption("***" + std::string(caption) + "***");
}

std::string QRVProgMessage::print_error(std::string_view text) const {
  return color_error() + get_caption_error() + print_message(text) + color_end();
}

std::string QRVProgMessage::print_warning(std::string_view text) const {
  return color_warning() + get_caption_warning() + print_message(text) + color_end();
}

std::string QRVProgMessage::print_info(std::string_view text) const {
  return color_info() + get_caption_info() + print_message(text) + color_end();
}

// Unlike print_error, this expects text that is already laid out and adds only the colour; the
// same split holds for warnings and infos.
std::string QRVProgMessage::aplly_error(std::string_view text) const {
  return color_error() + std::string(text) + color_end();
}

std::string QRVProgMessage::aplly_warning(std::string_view text) const {
  return color_warning() + std::string(text) + color_end();
}

std::string QRVProgMessage::aplly_info(std::string_view text) const {
  return color_info() + std::string(text) + color_end();
}

std::string QRVProgMessage::aplly_input(std::string_view text) const {
  return color_input() + std::string(text) + color_end();
}

std::string QRVProgMessage::print_string(const std::vector<ReportBlock>& blocks) const {
  // First pass: the widest caption and message over all blocks are needed before the first line
  // can be written.
  std::size_t caption_width = 0;
  std::size_t message_width = 0;
  for (const auto& block : blocks) {
    for (const auto& row : block.message_list) {
      for (const auto& text : row.caption)
        caption_width = std::max(caption_width, text_length(text));
      for (const auto& text : row.message)
        message_width = std::max(message_width, text_length(text));
    }
  }
  // Captions of 20 and messages of 30 characters use 54 with the gap, which leaves an extra indent
  // of (80 - 54) / 2 = 13. From 80 on there is none, and lines run past the width uncut.
  const std::size_t used = caption_width + message_width + kColumnGap;
  // One indent for all blocks, so that their columns line up.
  const std::string align = spaces(kLineWidth > used ? (kLineWidth - used) / 2 : 0) + left_indent();

  static const std::string kEmpty;
  std::string out;
  for (const auto& block : blocks) {
    out += _print_caption(block.caption);
    for (const auto& row : block.message_list) {
      // Caption and message of a row may differ in their number of lines; the shorter side is
      // filled with empty texts so that nothing is lost.
      const std::size_t lines = std::max(row.caption.size(), row.message.size());
      for (std::size_t k = 0; k < lines; ++k) {
        const std::string& caption = k < row.caption.size() ? row.caption[k] : kEmpty;
        const std::string& message = k < row.message.size() ? row.message[k] : kEmpty;
        const std::size_t length = text_length(caption);
        out += "\n" + align;
        out += caption;
        // Padding by the displayed length starts the messages in one column. Byte counts would
        // shift rows that hold non-ASCII text.
        out += spaces((caption_width > length ? caption_width - length : 0) + kColumnGap);
        out += message;
      }
    }
    out += "\n";
  }
  return out;
}

// Turns the table into a block whose rows are finished lines in the caption column with an empty
// message. print_string can then place it among other blocks, and needs no knowledge of tables.
ReportBlock QRVProgMessage::print_row(const ReportTable& table) const {
  static const std::string kEmpty;
  const std::size_t columns = table.row.size();
  // Short rows read as empty in the missing cells, while cells beyond the header are not shown,
  // since the loops run over the header's columns. The empty string is static because the lambda
  // returns a reference.
  auto cell = [&](const std::vector<std::string>& cells, std::size_t c) -> const std::string& {
    return c < cells.size() ? cells[c] : kEmpty;
  };

  std::vector<std::size_t> widths(columns);
  std::size_t rule_width = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    // The header counts as well, so a column is never narrower than its own caption.
    std::size_t width = text_length(table.row[c]);
    for (const auto& cells : table.row_list) width = std::max(width, text_length(cell(cells, c)));
    widths[c] = width + kTableCellPadding;
    rule_width += widths[c];
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& text = cell(cells, c);
      // Cells are right-aligned. The subtraction cannot wrap, because the width was taken as the
      // maximum over these same texts plus the padding, which also keeps neighbouring columns
      // apart.
      out += spaces(widths[c] - text_length(text)) + text;
    }
    return out;
  };

  // As wide as all columns together, so it spans the header and the rows exactly.
  const std::string rule(rule_width, '-');
  ReportBlock block{table.caption, {}};
  block.message_list.emplace_back(rule, "");
  block.message_list.emplace_back(line(table.row), "");
  block.message_list.emplace_back(rule, "");
  for (const auto& cells : table.row_list) block.message_list.emplace_back(line(cells), "");
  block.message_list.emplace_back(rule, "");
  return block;
}

std::string QRVProgMessage::print_dump(std::span<const std::uint8_t> bytes) const {
  ReportBlock block{lang.STRING_ERROR_CAPTION_DUMP, {}};
  // The last line holds whatever bytes remain. Without bytes there are no rows, and the dump is
  // just its caption.
  for (std::size_t start = 0; start < bytes.size(); start += kDumpBytesPerLine) {
    const std::size_t end = std::min(bytes.size(), start + kDumpBytesPerLine);
    std::string text;
    for (std::size_t i = start; i < end; ++i) text += strprintf(" %02X", bytes[i]);
    // Drops the blank before the first byte. The text holds at least one byte here, as start is
    // below the size.
    block.message_list.emplace_back(text.substr(1), "");
  }
  return print_string({block});
}

std::string QRVProgMessage::print_progress(long long percent) const {
  percent = std::clamp(percent, 0LL, 100LL);
  const std::string suffix = strprintf(" (%lld%%)", percent);
  // The suffix grows with the number, and the bar gives up that room, so the line keeps its length
  // and a redraw covers the previous one. At 50% the suffix takes 6 characters, the bar 80 - 3 - 6
  // = 71, of which 71 * 50 / 100 = 35 are filled.
  const std::size_t bar = kLineWidth - kProgressFrame - suffix.size();
  const std::size_t filled = bar * static_cast<std::size_t>(percent) / 100;
  return left_indent() + "[" + std::string(filled, '=') + ">" + spaces(bar - filled) + "]" + suffix;
}

std::string QRVProgMessage::print_wait(std::string_view status, std::size_t i) const {
  // The counter may grow without limit; the remainder picks the frame.
  return left_indent() + std::string(status) + "[" + kWaitFrames[i % kWaitFrames.size()] + "]";
}

std::string QRVProgMessage::print_wait_once(std::string_view status) const {
  return left_indent() + std::string(status);
}

std::string QRVProgMessage::print_wait_clear(std::string_view status, std::size_t i) const {
  // Gives as many blanks as print_wait shows for the same status, to write over it. The status
  // must therefore be the one last shown. Moving the cursor back is left to the caller.
  return spaces(text_length(print_wait(status, i)));
}

std::string QRVProgMessage::get_lock_status_txt(long long n) const {
  // A negative number is ruled out before the cast, so it ends as unknown instead of as a large
  // index.
  if (n >= 0 && static_cast<unsigned long long>(n) < lang.LKTEXT.size()) {
    return lang.LKTEXT[static_cast<std::size_t>(n)];
  }
  return lang.STRING_VALUE_UNKNOWN;
}

std::vector<std::string> QRVProgMessage::get_idc_text(
    std::optional<std::span<const std::uint8_t>> pairs, bool full_view) const {
  std::vector<std::string> lines;
  if (!pairs) return lines;

  // The action column fits the longest name in the table, not just those in this record, so
  // different records line up alike.
  std::size_t width = kIdcActionMinWidth;
  for (const auto& action : IDC_ACTIONS) width = std::max(width, text_length(action.name));

  const std::span<const std::uint8_t> record = *pairs;
  // The record is read as pairs of a pin byte and an action byte; an odd byte at the end is
  // ignored.
  for (std::size_t k = 0; k + 1 < record.size(); k += 2) {
    // The low half of the byte is the port and the high half the pin: 0x52 is port 2, pin 5, shown
    // as "PC05".
    const unsigned port = record[k] & 0x0F;
    const unsigned pin = record[k] >> 4;
    const int code = record[k + 1];
    const char* name = idc_action_name(code);
    std::string action = name != nullptr ? name : lang.STRING_VALUE_N_A;
    action += spaces(width > action.size() ? width - action.size() : 0);

    // Positions count from 1: the pair at offset 0 is "01:", the one at offset 2 is "02:".
    std::string text = strprintf("%02zu:", k / 2 + 1) + action;
    if (full_view) {
      // For these three actions the pin byte is not shown, whatever it holds.
      const bool fixed = code == IDC_ACTION_GND || code == IDC_ACTION_VCC || code == IDC_ACTION_NC;
      text += "- ";
      text += fixed ? std::string(lang.STRING_VALUE_N_A)
                    : strprintf("P%c%02u", static_cast<char>('A' + port), pin);
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

}  // namespace qrv

/*
 * Turns JSON text from the peer into the request and message structs, and reads, writes and
 * compares the texts a token travels in. Both decoders start with the same bounded parse and then
 * reach keys through one lookup that tolerates absent keys and non-objects, so a wrong type ends
 * in a refusal or a default. Requests are decoded strictly, stopping at the first fault with its
 * reason; messages are decoded leniently, dropping what does not fit.
 */
#include "link/BridgeMessages.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/Bytes.h"

namespace qrv::bridge {

namespace {

using json = nlohmann::json;

// Nesting deeper than any message of ours is refused before it is built, so
// a hostile peer cannot run the parser's recursion out of stack.
constexpr int kMaxDepth = 8;

std::optional<json> parseBounded(std::string_view text) {
  if (text.size() > MAX_MESSAGE_BYTES) return std::nullopt;
  bool too_deep = false;
  json j = json::parse(
      text,
      [&](int depth, json::parse_event_t, json&) {
        if (depth > kMaxDepth) too_deep = true;
        return !too_deep;
      },
      false);
  // Rejecting a value in the callback drops it without failing the parse, so the flag has to carry
  // that refusal; a syntax error throws nothing here and shows as a discarded value.
  if (too_deep || j.is_discarded()) return std::nullopt;
  return j;
}

// The result points into `obj` and lives only as long as it. A key holding JSON null is still
// found, so callers check the type as well.
const json* member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

PortRecord portRecord(const json& j) {
  PortRecord r;
  auto text = [&](const char* name) -> std::optional<std::string> {
    const json* v = member(j, name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  auto number16 = [&](const char* name) -> std::uint16_t {
    const json* v = member(j, name);
    // The range is checked before the cast: 70000 gives 0, not the truncated 4464. Negative and
    // fractional numbers are not unsigned and give 0 too.
    if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xFFFF)
      return static_cast<std::uint16_t>(v->get<std::uint64_t>());
    return 0;
  };
  r.name = text("name").value_or("");
  r.vid = number16("vid");
  r.pid = number16("pid");
  if (const json* u = member(j, "uuid")) {
    if (u->is_string()) r.uuid = u->get<std::string>();
    // A number is compared as lower-case hexadecimal without prefix.
    else if (u->is_number_unsigned())
      r.uuid = fmt::format("{:x}", u->get<std::uint64_t>());
  }
  r.description = text("description").value_or("");
  return r;
}

}  // namespace

DecodedRequest decodeRequest(std::string_view text) {
  DecodedRequest out;
  const auto parsed = parseBounded(text);
  if (!parsed || !parsed->is_object()) {
    out.why = "message is not a JSON object";
    return out;
  }
  const json& msg = *parsed;
  const json* action = member(msg, "action");
  if (!action) {
    out.why = "no 'action'";
    return out;
  }
  if (!action->is_string()) {
    out.why = "'action' is not a text";
    return out;
  }
  // The request is built aside and moved to `out` only once it is complete, so a refusal carries
  // `why` and no half-filled request.
  Request r;
  const std::string name = action->get<std::string>();
  r.name = name;
  if (name == "info") {
    r.action = Request::Action::Info;
    out.request = std::move(r);
    return out;
  }
  if (name == "open")
    r.action = Request::Action::Open;
  else if (name == "close")
    r.action = Request::Action::Close;
  else if (name == "write")
    r.action = Request::Action::Write;
  else {
    out.request = std::move(r);  // Other: no reply
    return out;
  }
  // Any JSON type passes here: with "params": 5 a close still decodes, without a device, while an
  // open fails at its missing baudrate.
  const json* params = member(msg, "params");
  if (!params) {
    out.why = "no 'params'";
    return out;
  }
  if (const json* device = member(*params, "device"); device && device->is_string())
    r.device = device->get<std::string>();
  if (r.action == Request::Action::Open) {
    const json* baud = member(*params, "baudrate");
    if (!baud) {
      out.why = "no 'baudrate'";
      return out;
    }
    if (!baud->is_number_unsigned() || baud->get<std::uint64_t>() > 0xFFFFFFFFu) {
      out.why = "'baudrate' is not a speed";
      return out;
    }
    r.baudrate = static_cast<std::uint32_t>(baud->get<std::uint64_t>());
  } else if (r.action == Request::Action::Write) {
    const json* buff = member(*params, "buff");
    if (!buff) {
      out.why = "no 'buff'";
      return out;
    }
    if (!buff->is_array()) {
      out.why = "'buff' is not a list";
      return out;
    }
    r.buff.reserve(buff->size());
    for (const json& b : *buff) {
      // One bad element refuses the whole write, so a shortened byte list is not passed on; an
      // empty list is accepted.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        out.why = "'buff' holds a value that is not a byte";
        return out;
      }
      r.buff.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
  }
  out.request = std::move(r);
  return out;
}

std::optional<Message> decodeMessage(std::string_view text) {
  const auto parsed = parseBounded(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& m = *parsed;
  Message out;
  // A "response" key decides first: a message that also has "action" is a Reply.
  if (const json* response = member(m, "response")) {
    out.kind = Message::Kind::Reply;
    if (response->is_string()) out.response = response->get<std::string>();
    const json* done = member(m, "done");
    out.done = done && done->is_boolean() && done->get<bool>();
    // The bridge answers "info" with one record; a list is taken as it is.
    if (const json* info = member(m, "info")) {
      std::vector<PortRecord> records;
      if (info->is_array()) {
        for (const json& e : *info)
          if (e.is_object()) records.push_back(portRecord(e));
      } else if (info->is_object()) {
        records.push_back(portRecord(*info));
      }
      // Set even when "info" is neither list nor object, so an empty list differs from an absent
      // key.
      out.info = std::move(records);
    }
    return out;
  }
  const json* params = member(m, "params");
  const json* buff = params ? member(*params, "buff") : nullptr;
  // Only the presence of "action" matters, not its value. Objects that fit neither form come back
  // as Other, not as none.
  if (member(m, "action") && buff && buff->is_array()) {
    out.kind = Message::Kind::Incoming;
    out.bytes.reserve(buff->size());
    for (const json& b : *buff)
      if (b.is_number_unsigned() && b.get<std::uint64_t>() <= 255)
        out.bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

std::string errorText(std::string_view why) {
  json e;
  e["error"] = std::string(why);
  // The default handler throws on invalid UTF-8, which `why` could hold; this one writes a
  // replacement character instead.
  return e.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> tokenSetting() {
  const char* v = std::getenv(TOKEN_ENV);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool tokensEqual(std::string_view presented, std::string_view token) {
  if (token.empty()) return false;
  // Every character of the presented text is looked at, whatever matched.
  unsigned diff = presented.size() == token.size() ? 0u : 1u;
  // The modulo keeps the index inside `token` when the presented text is longer. With token "ab",
  // "abab" matches at every character, and only the length bit set above makes it unequal.
  for (std::size_t i = 0; i < presented.size(); ++i)
    diff |= static_cast<unsigned char>(presented[i]) ^
            static_cast<unsigned char>(token[i % token.size()]);
  return diff == 0;
}

namespace {

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: "%4" is refused, "%41" gives 4 * 16 + 1 = 65, an
      // 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      const auto hi = hexDigitValue(s[i + 1]), lo = hexDigitValue(s[i + 2]);
      if (!hi || !lo) return std::nullopt;
      out.push_back(static_cast<char>(*hi * 16 + *lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // The first pair with this name settles the answer, even if its value fails to decode. Names
    // are compared without decoding; a name without '=' gives an empty text, not none.
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                          : percentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string queryEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // A plain char may be negative, which isalnum does not accept and which would index kHex out
    // of range; byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<std::string> offeredSubprotocols(std::string_view header) {
  std::vector<std::string> out;
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view item = trimmed(header.substr(0, comma));
    // Empty items are skipped, so "a, ,b" gives a and b.
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace qrv::bridge

#pragma once
// The JSON messages of the WebSocket bridge, decoded and encoded in one place
// for both ends: the service that lends a device and the remote port that
// uses it. Every message comes from the network, so each decoder takes any
// text and answers with a value or a refusal, never an exception.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/PortList.h"

namespace qrv::bridge {

// Largest message either end reads. A write or a burst of incoming bytes of
// 64 KiB is about 256 KiB of JSON; anything far larger is not one of ours.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 1024 * 1024;

// What a client asks the service.
struct Request {
  enum class Action { Info, Open, Close, Write, Other };
  Action action = Action::Other;
  std::string name;                   // the action as the client named it
  std::optional<std::string> device;  // params.device when it is a text
  std::uint32_t baudrate = 0;         // Open
  std::vector<std::uint8_t> buff;     // Write
};

struct DecodedRequest {
  std::optional<Request> request;  // none: malformed, `why` says how
  std::string why;
};

// A message the service must refuse (not JSON, no text "action", a missing
// "params" for open/close/write, a baudrate that is not a 32-bit unsigned
// number, a "buff" that is not a list of bytes) ends that client's
// connection; an unknown action is a request of its own (no reply).
DecodedRequest decodeRequest(std::string_view text);

// What the service sends a client.
struct Message {
  enum class Kind { Reply, Incoming, Other };
  Kind kind = Kind::Other;
  std::string response;                         // Reply: the action answered ("" when not a text)
  bool done = false;                            // Reply: true only for a boolean true
  std::vector<std::uint8_t> bytes;              // Incoming: values that are not bytes are dropped
  std::optional<std::vector<PortRecord>> info;  // Reply to "info": the device records
};

// None when the text is not a JSON object.
std::optional<Message> decodeMessage(std::string_view text);

// The answer to a message the service cannot read: {"error": why}. It has
// neither "response" nor "action", so a client that pairs replies with its
// requests, or reads notifications, passes it by.
std::string errorText(std::string_view why);

// ---- The bridge's key ----

// The setting that fixes the token; when set, every client must present it.
inline constexpr const char* TOKEN_ENV = "QRV_PROG7_BRIDGE_TOKEN";
// A token presented as a WebSocket subprotocol: this prefix, then the token.
inline constexpr std::string_view TOKEN_SUBPROTOCOL_PREFIX = "qrv.token.";
// The query parameter that carries a token.
inline constexpr std::string_view TOKEN_QUERY_NAME = "token";

// The setting's value; none when it is unset or empty.
std::optional<std::string> tokenSetting();
// Equal texts, compared in a time that depends on the lengths only, so that
// a client cannot learn a token a character at a time. An empty token equals
// nothing.
bool tokensEqual(std::string_view presented, std::string_view token);
// The value of the query parameter `name` in a request target ("/?a=1&b=2"),
// percent-decoded; none when absent or badly encoded.
std::optional<std::string> queryValue(std::string_view target, std::string_view name);
// The text percent-encoded for a query value (unreserved characters kept).
std::string queryEncode(std::string_view text);
// The subprotocols offered in a Sec-WebSocket-Protocol header value, in order.
std::vector<std::string> offeredSubprotocols(std::string_view header);

}  // namespace qrv::bridge

// The bridge's messages as both ends read them: whatever a peer sends, the
// decoders answer with a value or a refusal, never an exception.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/BridgeMessages.h"

namespace qrv::bridge {
namespace {

using Action = Request::Action;

TEST(BridgeRequest, WellFormedRequestsDecode) {
  auto open = decodeRequest(R"({"action":"open","params":{"device":"VIRTUAL","baudrate":115200}})");
  ASSERT_TRUE(open.request) << open.why;
  EXPECT_EQ(open.request->action, Action::Open);
  EXPECT_EQ(open.request->device, "VIRTUAL");
  // Open and write each need their own parameters: a baud rate for the one, a byte array for the
  // other.
  EXPECT_EQ(open.request->baudrate, 115200u);

  auto write =
      decodeRequest(R"({"action":"write","params":{"device":"VIRTUAL","buff":[0,1,255]}})");
  ASSERT_TRUE(write.request) << write.why;
  // 0 and 255 are the ends of the range a byte may have.
  EXPECT_EQ(write.request->buff, (std::vector<std::uint8_t>{0, 1, 255}));

  // A device that is not a text matches no device; an unknown action is
  // served with silence, not refused.
  auto close = decodeRequest(R"({"action":"close","params":{"device":7}})");
  ASSERT_TRUE(close.request);
  EXPECT_FALSE(close.request->device);
  auto other = decodeRequest(R"({"action":"dance"})");
  ASSERT_TRUE(other.request);
  EXPECT_EQ(other.request->action, Action::Other);
}

// A refused request has no value but a reason that can be sent back, so both are checked each
// time.
TEST(BridgeRequest, MalformedRequestsAreRefusedWithAReason) {
  // Such nesting could exhaust the stack of a recursive parser, so it has to be turned down
  // without descending all the way.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Several cases lie just past a limit: 4294967296 is one more than 32 bits hold, and 256 one
  // more than a byte. The last is well-formed JSON with an empty array, padded with spaces beyond
  // MAX_MESSAGE_BYTES, so its size alone must get it refused.
  const std::string cases[] = {
      "not json",
      "[1,2]",
      R"({"params":{}})",
      R"({"action":5})",
      R"({"action":"open"})",
      R"({"action":"open","params":{"device":"VIRTUAL"}})",
      R"({"action":"open","params":{"device":"VIRTUAL","baudrate":-1}})",
      R"({"action":"open","params":{"device":"VIRTUAL","baudrate":4294967296}})",
      R"({"action":"open","params":{"device":"VIRTUAL","baudrate":"fast"}})",
      R"({"action":"write","params":{"device":"VIRTUAL","buff":"AA"}})",
      R"({"action":"write","params":{"device":"VIRTUAL","buff":[1,256]}})",
      R"({"action":"write","params":{"device":"VIRTUAL","buff":[1.5]}})",
      R"({"action":"write","params":[1]})",
      R"({"action":"info","x":)" + deep + "}",
      R"({"action":"write","params":{"buff":[)" + std::string(MAX_MESSAGE_BYTES, ' ') + "]}}",
  };
  for (const std::string& text : cases) {
    const DecodedRequest d = decodeRequest(text);
    // Cut to 80 characters because two of the texts are far too long for a failure message.
    EXPECT_FALSE(d.request) << text.substr(0, 80);
    EXPECT_FALSE(d.why.empty()) << text.substr(0, 80);
  }
}

// A peer that sends the wrong types gets its values ignored, not a crash of
// the command using the bridge.
TEST(BridgeMessage, RepliesAndStreamsFromAnyPeerDecodeSafely) {
  // Only a real JSON true counts as done; "yes" and 1 read as false. In a stream, elements that
  // are no byte are dropped and the rest keep their order, so [1,2,300,-1,"x",3] gives 1, 2, 3. A
  // write request with such an element is refused whole.
  struct Case {
    std::string text;
    Message::Kind kind;
    bool done;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {R"({"response":"open","done":true})", Message::Kind::Reply, true, {}},
      {R"({"response":"open","done":"yes"})", Message::Kind::Reply, false, {}},
      {R"({"response":"open","done":1})", Message::Kind::Reply, false, {}},
      {R"({"response":7})", Message::Kind::Reply, false, {}},
      {R"({"action":"incoming_stream","params":{"buff":[1,2,300,-1,"x",3]}})",
       Message::Kind::Incoming,
       false,
       {1, 2, 3}},
      {R"({"action":"incoming_stream","params":{"buff":"AA"}})", Message::Kind::Other, false, {}},
      {R"({"hello":1})", Message::Kind::Other, false, {}},
  };
  for (const Case& c : cases) {
    const auto m = decodeMessage(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->kind, c.kind) << c.text;
    EXPECT_EQ(m->done, c.done) << c.text;
    EXPECT_EQ(m->bytes, c.bytes) << c.text;
  }
  // No message at all comes back when the text is not an object or does not parse.
  EXPECT_FALSE(decodeMessage("[]"));
  EXPECT_FALSE(decodeMessage("{"));
  EXPECT_FALSE(decodeMessage(std::string(1000, '[')));
}

TEST(BridgeMessage, InfoRecordsTakeOnlyValuesOfTheirType) {
  // A single info object is read as a list of one. The vid is no number and the pid 70000 does not
  // fit in 16 bits, so both become 0; a numeric uuid is turned into hex, 255 into "ff".
  const auto one = decodeMessage(
      R"({"response":"info","done":true,"info":{"name":"VIRTUAL","vid":"abc","pid":70000,"uuid":255}})");
  ASSERT_TRUE(one && one->info);
  ASSERT_EQ(one->info->size(), 1u);
  EXPECT_EQ((*one->info)[0].name, "VIRTUAL");
  EXPECT_EQ((*one->info)[0].vid, 0);
  EXPECT_EQ((*one->info)[0].pid, 0);
  EXPECT_EQ((*one->info)[0].uuid, "ff");

  // The 5 is no object and is left out. The object with a numeric name stays, with an empty name,
  // so two of the three entries remain.
  const auto list = decodeMessage(
      R"({"response":"info","info":[{"name":"A","vid":4292,"uuid":"x1"},5,{"name":3}]})");
  ASSERT_TRUE(list && list->info);
  ASSERT_EQ(list->info->size(), 2u);
  EXPECT_EQ((*list->info)[0].vid, 4292);
  EXPECT_EQ((*list->info)[0].uuid, "x1");
  EXPECT_EQ((*list->info)[1].name, "");
}

TEST(BridgeKey, TokensCompareWholeAndQueriesAndSubprotocolsParse) {
  // A token must match in full and in case, so one character less or more fails. An empty token
  // matches nothing, not even an empty text.
  struct Equal {
    std::string presented, token;
    bool equal;
  } equal[] = {
      {"c0ffee", "c0ffee", true}, {"c0ffeE", "c0ffee", false},
      {"c0ffe", "c0ffee", false}, {"c0ffee0", "c0ffee", false},
      {"", "c0ffee", false},      {"", "", false},
      {"x", "", false},
  };
  for (const auto& e : equal)
    EXPECT_EQ(tokensEqual(e.presented, e.token), e.equal) << e.presented << " / " << e.token;

  // A missing key or a broken percent escape gives no value, whereas a key without "=" gives an
  // empty one. A plus sign decodes to a space, and the fragment after "#" is not part of the
  // value.
  struct Query {
    std::string target;
    std::optional<std::string> value;
  } queries[] = {
      {"/", std::nullopt},
      {"/?token=abc", "abc"},
      {"/?a=1&token=abc&b=2", "abc"},
      {"/?tokens=abc", std::nullopt},
      {"/?token", ""},
      {"/?token=a%2Fb+c", "a/b c"},
      {"/?token=a%2", std::nullopt},
      {"/?token=%zz", std::nullopt},
      {"/?token=abc#frag", "abc"},
  };
  for (const auto& q : queries) EXPECT_EQ(queryValue(q.target, "token"), q.value) << q.target;
  // Holds the characters with a meaning of their own in a query, and a byte that is not valid
  // UTF-8; encoding and decoding must give back the same bytes.
  const std::string odd = "a b/&=%\xff~";
  EXPECT_EQ(queryValue("/?token=" + queryEncode(odd), "token"), odd) << queryEncode(odd);

  // Names are trimmed, empty entries dropped and the order kept.
  EXPECT_EQ(offeredSubprotocols(" chat ,qrv.token.x,, y"),
            (std::vector<std::string>{"chat", "qrv.token.x", "y"}));
  EXPECT_TRUE(offeredSubprotocols("").empty());
}

// An error answer has neither a response nor a stream in it, so a reader files it under Other and
// can't mistake it for the reply it waits for.
TEST(BridgeMessage, ErrorAnswersAreNeitherRepliesNorNotifications) {
  const auto m = decodeMessage(errorText("no 'buff'"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, Message::Kind::Other);
  EXPECT_EQ(errorText("no 'buff'"), R"({"error":"no 'buff'"})");
  // Whatever a client sent, the answer stays valid JSON.
  EXPECT_TRUE(decodeMessage(errorText("unknown action '\xff\\\"'")));
  // The name of an unknown action is kept, so that an answer can quote it.
  EXPECT_EQ(decodeRequest(R"({"action":"dance"})").request->name, "dance");
}

}  // namespace
}  // namespace qrv::bridge

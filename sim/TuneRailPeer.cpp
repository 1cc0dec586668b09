#include "sim/TuneRailPeer.h"

#include "link/Frame.h"

namespace qrv::sim {

namespace {

constexpr std::uint8_t kExtensionFunction = 0xFB;
constexpr std::uint8_t kProbe = 0;
constexpr std::uint8_t kRadioStop = 2;
constexpr std::uint8_t kBoardInfo = 3;
// Status byte of a subcommand the firmware does not know.
constexpr std::uint8_t kStatusUnknown = 1;
// An incomplete frame is at most this long (SOF, LEN and up to 255 bytes);
// a host that sends more without completing one loses the oldest bytes.
constexpr std::size_t kMaxPending = 2 + 255;
// Subcommands remembered for inspection.
constexpr std::size_t kMaxServed = 256;

Bytes replyTo(const shipped::TuneRailImageInfo& image, std::uint8_t sub) {
  Bytes data;
  data.reserve(2 + image.identity.size());
  data.push_back(sub);
  data.push_back(0);
  switch (sub) {
    case kProbe:
      data.insert(data.end(), image.identity.begin(), image.identity.end());
      break;
    case kBoardInfo:
      appendLe(data, image.version, 4);
      break;
    case kRadioStop:
      break;
    default:
      data[1] = kStatusUnknown;
      break;
  }
  return buildDeviceFrame(RESPONSE_CODE, kExtensionFunction, data);
}

}  // namespace

std::optional<shipped::TuneRailImageInfo> runningTuneRail(const TargetChip& target) {
  Bytes head;
  // The header is 45 bytes; 64 covers it with room.
  if (target.read(shipped::mainFlashBase(target.family()), 64, head) != MemResult::Ok)
    return std::nullopt;
  return shipped::readTuneRailImage(head);
}

Bytes tuneRailAnswer(const shipped::TuneRailImageInfo& image, ByteView in, Bytes& pending,
                     std::vector<std::uint8_t>& served) {
  pending.insert(pending.end(), in.begin(), in.end());
  Bytes out;
  std::size_t pos = 0;
  for (;;) {
    // Acknowledgements of its own replies and noise between frames are dropped.
    while (pos < pending.size() && pending[pos] != SOF_CODE) ++pos;
    if (pending.size() - pos < 2) break;
    const std::uint8_t len = pending[pos + 1];
    if (len < 3) {
      ++pos;  // not a frame start after all
      continue;
    }
    if (pending.size() - pos < std::size_t{len} + 2) break;
    const ByteView frame(pending.data() + pos, std::size_t{len} + 2);
    pos += frame.size();
    if (Checksum(frame.subspan(1, len)) != frame.back()) {
      out.push_back(NACK_CODE);
      continue;
    }
    out.push_back(ACK_CODE);
    const std::uint8_t type = frame[2], func = frame[3];
    // A request of another function is taken and not answered.
    if (type != REQUEST_CODE || func != kExtensionFunction || len < 4) continue;
    const std::uint8_t sub = frame[4];
    const Bytes reply = replyTo(image, sub);
    out.insert(out.end(), reply.begin(), reply.end());
    if (served.size() >= kMaxServed) served.erase(served.begin());
    served.push_back(sub);
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
  if (pending.size() > kMaxPending)
    pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(kMaxPending));
  return out;
}

}  // namespace qrv::sim

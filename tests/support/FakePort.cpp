/*
 * Plays a scripted peer against a fake clock. Bytes wait in a queue sorted by due time, move to
 * the receive buffer once the clock has reached them, and leave it through Read. Each write is
 * recorded first and may then queue more bytes, through the nth-write script or the responder.
 */
#include "support/FakePort.h"

#include <algorithm>

namespace qrv::test {

void FakePort::feedAfter(double seconds, const Bytes& bytes) {
  pending_.push_back({clock_.now() + toDuration(seconds), bytes});
  // The stable sort keeps bytes fed for the same moment in the order they were fed, and deliverDue
  // relies on the earliest being in front.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
}

std::vector<Bytes> FakePort::frames() const {
  std::vector<Bytes> out;
  for (const auto& w : writes_) {
    if (!w.empty() && w[0] == 0x01) out.push_back(w);
  }
  return out;
}

bool FakePort::Write(std::span<const std::uint8_t> bytes) {
  if (!open_) return false;
  writes_.emplace_back(bytes.begin(), bytes.end());
  const int no = static_cast<int>(writes_.size());
  for (auto it = after_write_.begin(); it != after_write_.end();) {
    if (it->nth == no) {
      feedAfter(it->delay, it->bytes);
      it = after_write_.erase(it);
    } else {
      ++it;
    }
  }
  if (responder_) responder_(writes_.back(), no, *this);
  return true;
}

Bytes FakePort::Read(std::size_t size, std::optional<double> timeout) {
  if (!open_ || size == 0) return {};
  const double t = timeout.value_or(read_timeout_);
  read_timeouts_.push_back(t);
  const auto deadline = clock_.now() + toDuration(t);
  Bytes out;
  for (;;) {
    deliverDue();
    while (out.size() < size && !rx_.empty()) {
      out.push_back(rx_.front());
      rx_.pop_front();
    }
    if (out.size() == size) break;
    // Nothing more can come in time, so the read is short: with 2 of 4 bytes due at 0.1 s, the
    // rest at 2 s and a timeout of 1 s, it returns 2 bytes and the clock stands at 1 s.
    if (pending_.empty() || pending_.front().at > deadline) {
      clock_.advanceTo(deadline);
      break;
    }
    clock_.advanceTo(pending_.front().at);
  }
  return out;
}

std::size_t FakePort::inWaiting() {
  if (!open_) return 0;
  deliverDue();
  return rx_.size();
}

bool FakePort::waitForData(double timeout) {
  if (!open_) return false;
  deliverDue();
  if (!rx_.empty()) return true;
  const auto deadline = clock_.now() + toDuration(timeout);
  if (!pending_.empty() && pending_.front().at <= deadline) {
    clock_.advanceTo(pending_.front().at);
    deliverDue();
    return true;
  }
  clock_.advanceTo(deadline);
  return false;
}

void FakePort::deliverDue() {
  while (!pending_.empty() && pending_.front().at <= clock_.now()) {
    rx_.insert(rx_.end(), pending_.front().bytes.begin(), pending_.front().bytes.end());
    pending_.pop_front();
  }
}

}  // namespace qrv::test

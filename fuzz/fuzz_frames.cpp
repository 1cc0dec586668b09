// Serial API frames as the programmer would send them, received through the
// link from a scripted port, and every reply record decoder on the bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/SerialAPICommand.h"
#include "programmer/Records.h"
#include "support/FakePort.h"

// Each decoder gets the whole input as it stands, without framing, so it must cope with any
// length, zero included. The results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qrv::ByteView bytes(data, size);
  {
    qrv::test::FakeClock clock;
    auto port = std::make_unique<qrv::test::FakePort>(clock);
    port->Open();
    // The port is opened and filled before the link takes it, because the local pointer is null
    // after the move.
    port->feed(qrv::Bytes(data, data + size));
    qrv::SerialAPICommand link(std::move(port), clock);
    // Four receives let one input carry several frames, so what one frame leaves behind in the
    // link meets the next.
    for (int i = 0; i < 4; ++i) {
      const qrv::RecvResult r = link.recvIncomingRequest(0.0);
      qrv::splitReceived(r);
    }
  }
  qrv::decodeBoardInfo(bytes);
  qrv::decodeButtonRecord(bytes);
  qrv::decodeStorageInfo(bytes);
  qrv::decodeStoragePageInfo(bytes);
  qrv::decodeRadioTestState(bytes);
  qrv::decodeIndexMask(bytes);
  qrv::decodeKeyRecord(bytes);
  qrv::decodeStorageFileRecord(bytes);
  qrv::decodeProgrammerSlotRecord(bytes);
  qrv::decodeFreeBytes(bytes);
  qrv::decodeLogCount(bytes);
  // Both values of the flag run on the same bytes.
  qrv::decodeLogEntry(bytes, true);
  qrv::decodeLogEntry(bytes, false);
  qrv::decodePresetRecord(0, bytes);
  qrv::decodeSwdConnect(bytes);
  qrv::decodeFamilyConnect(bytes);
  qrv::decodeFlashResult(bytes, true);
  qrv::decodeFlashResult(bytes, false);
  return 0;
}

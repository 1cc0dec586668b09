// The local serial port on a real pseudo-terminal pair: line settings, baud
// rates, reads with a deadline, failure values, and the whole link over it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "link/DebugLog.h"
#include "link/Port.h"
#include "link/SerialAPICommand.h"

namespace qrv {
namespace {

// A pseudo-terminal pair; the test plays the programmer on the master side.
class Pty {
 public:
  Pty() {
    if (openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  std::string name() const { return name_; }
  int master() const { return master_; }
  termios slaveSettings() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  void send(const Bytes& b) const {
    ASSERT_EQ(write(master_, b.data(), b.size()), (ssize_t)b.size());
  }
  // Reads what the host wrote, waiting up to a second for the first byte.
  Bytes receive(std::size_t n) const {
    Bytes out;
    while (out.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      std::uint8_t buf[256];
      const ssize_t got = read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  char name_[256] = {};
};

TEST(PortPty, OpensRawEightNOneAtTheProgrammerSpeeds) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Port port(pty.name(), 230400, /*dtr=*/false);
  EXPECT_EQ(port.name(), pty.name());
  ASSERT_TRUE(port.Open());  // DTR cannot be set on a pty; that is not a failure
  termios t = pty.slaveSettings();
  EXPECT_EQ(cfgetospeed(&t), B230400);
  EXPECT_EQ(cfgetispeed(&t), B230400);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

  for (int baud : {460800, 921600}) {
    port.setBaudrate(baud);
    t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), baud == 460800 ? B460800 : B921600);
  }
  // Bytes that a cooked terminal would translate pass unchanged.
  const Bytes raw{0x01, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F};
  ASSERT_TRUE(port.Write(raw));
  port.Flush();
  EXPECT_EQ(pty.receive(raw.size()), raw);
  pty.send(raw);
  EXPECT_EQ(port.Read(raw.size()), raw);
}

TEST(PortPty, ReadReturnsWhatArrivedByTheDeadline) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Port port(pty.name(), 115200);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.inWaiting(), 0u);
  EXPECT_TRUE(port.Read(4, 0.02).empty());
  EXPECT_FALSE(port.waitForData(0.02));

  pty.send({0x10, 0x20});
  EXPECT_TRUE(port.waitForData(1.0));
  EXPECT_EQ(port.inWaiting(), 2u);
  EXPECT_EQ(port.Read(5, 0.05), (Bytes{0x10, 0x20}));  // partial at the deadline
  EXPECT_TRUE(port.Read(0).empty());

  // Bytes arriving while a read waits complete it before its deadline.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.send({0x30, 0x40, 0x50});
  });
  EXPECT_EQ(port.Read(3, 5.0), (Bytes{0x30, 0x40, 0x50}));
  late.join();
}

TEST(PortPty, FailuresAreValuesAndLogged) {
  char tmpl[] = "/tmp/qrv_portlog_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string log = std::string(tmpl) + "/log.txt";
  ASSERT_TRUE(dlog::open(log));

  Port missing(std::string(tmpl) + "/no-such-tty");
  EXPECT_FALSE(missing.Open());
  EXPECT_FALSE(missing.isOpened());
  EXPECT_FALSE(missing.Write(Bytes{1}));
  EXPECT_TRUE(missing.Read(1, 0.01).empty());  // closed: nothing, no log line
  EXPECT_EQ(missing.inWaiting(), 0u);

  Pty pty;
  ASSERT_TRUE(pty.ok());
  Port odd(pty.name(), 12345);
  EXPECT_FALSE(odd.Open());

  Port remote("VIRTUAL@localhost:8998");  // a bridge name is no device of this computer
  EXPECT_TRUE(remote.name().empty());
  EXPECT_FALSE(remote.Open());

  Port good(pty.name());
  ASSERT_TRUE(good.Open());
  good.Close();
  good.Close();  // once only
  dlog::close();

  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(tmpl);
  EXPECT_NE(all.find("DEBUG    ["), std::string::npos);
  EXPECT_NE(all.find("]  Port: Init serial:" + std::string(tmpl) + "/no-such-tty baud:115200"),
            std::string::npos);
  EXPECT_NE(all.find("ERROR    ["), std::string::npos);
  EXPECT_NE(all.find("]  ***Exception Port.Open:"), std::string::npos);
  EXPECT_EQ(all.find("SerialPort.Read(" + std::string(tmpl)), std::string::npos);
  const std::string closed = "]  Port " + pty.name() + " has been closed!";
  const auto first = all.find(closed);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(all.find(closed, first + 1), std::string::npos);
}

TEST(PortPty, LinkExchangeWithAProgrammerOnTheOtherSide) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  SerialAPICommand link(pty.name(), 921600, false);
  ASSERT_TRUE(link.port().Open());
  link.enableExtAPI(true);

  // The box: reads one request, answers with ACK, a pause, then an extended reply.
  Bytes request;
  std::thread box([&] {
    request = pty.receive(6);
    pty.send({ACK_CODE});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    Bytes reply = buildDeviceFrame(RESPONSE_CODE, 0xFB, data);
    pty.send(reply);
  });
  const RecvResult r = link.sendCommandUnSz(0xFB, Bytes{0x09});
  box.join();
  EXPECT_EQ(request, (Bytes{0x01, 0x04, 0x00, 0xFB, 0x09, 0x09}));
  ASSERT_EQ(r.size(), 4u + 2u + 300u);
  EXPECT_EQ(r[0], RECV_OK);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2] * 256 + r[3], 305);
  EXPECT_EQ(r[5], 0xFB);
  EXPECT_EQ(r.back(), 299 & 0xFF);
  EXPECT_EQ(pty.receive(1), Bytes{ACK_CODE});
}

}  // namespace
}  // namespace qrv

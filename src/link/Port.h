#pragma once
// A serial device of this computer, driven through POSIX termios and poll:
// 8 data bits, no parity, 1 stop bit, raw mode, no flow control, non-blocking.
// Works on real USB serial devices and on pseudo-terminals (the virtual
// programmer); DTR is applied where the device supports modem lines. An open
// port belongs to this process alone: it is locked (flock, and TIOCEXCL on
// real serial devices), and a port that another process holds fails to open.

#include <string>

#include "link/PortInterface.h"

namespace qrv {

class Port final : public PortInterface {
 public:
  static constexpr int kDefaultBaudrate = 115200;
  static constexpr double kDefaultReadTimeout = 1.0;

  // Resolves the name (see PortFactory.h) and logs "Port: Init serial:%s
  // baud:%d"; nothing is opened yet.
  explicit Port(const std::string& name, int baud = kDefaultBaudrate, bool dtr = true);
  ~Port() override;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  const std::string& name() const override { return name_; }
  bool Open() override;
  PortOpenFailure openFailure() const override { return open_failure_; }
  bool isOpened() const override { return fd_ >= 0; }
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override;
  Bytes Read(std::size_t size, std::optional<double> timeout = std::nullopt) override;
  std::size_t inWaiting() override;
  bool waitForData(double timeout) override;
  int readyDescriptor() const override { return fd_; }
  void setBaudrate(int baud) override;
  int getBaudrate() const override { return baud_; }
  void setReadTimeout(double seconds) override { read_timeout_ = seconds; }
  double getReadTimeout() const override { return read_timeout_; }
  void Close(bool silent = false) override;

  // True when the rate is one this port can set (the standard termios rates).
  static bool isSupportedBaudrate(int baud);

 private:
  // Unix98 pseudo-terminal slaves (Linux device majors).
  static constexpr unsigned kPtySlaveMajorFirst = 136;
  static constexpr unsigned kPtySlaveMajorLast = 143;

  bool takeOwnership();
  std::string inUseText() const;
  // Records why Open failed (see openFailure) from errno of the failed call.
  void recordOpenErrno(int err);
  bool applyLineSettings();
  void applyDtr();
  void fail(const char* label, const std::string& what);

  std::string given_;  // the name as given, before alias resolution
  std::string name_;
  int baud_;
  bool dtr_;
  double read_timeout_ = kDefaultReadTimeout;
  int fd_ = -1;
  bool exclusive_ = false;  // TIOCEXCL set by us, cleared at close
  PortOpenFailure open_failure_;
};

}  // namespace qrv

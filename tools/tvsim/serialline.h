#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace tvsim {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool isValid() const { return fd_ >= 0; }
  void reset();

private:
  int fd_ = -1;
};

// The simulator's end of the serial line: the master of a new pseudo-terminal, or a
// real device. Either way a non-blocking fd set to raw 9600 8N1.
class SerialLine {
public:
  static std::optional<SerialLine> createPseudoTerminal(QString* error);
  static std::optional<SerialLine> openDevice(const QString& path, QString* error);

  int fd() const { return fd_.get(); }
  const QString& path() const { return path_; } // what the other side opens
  bool isPseudoTerminal() const { return heldSlave_.isValid(); }

  // Bytes already written that the other side has not read yet (pseudo-terminal
  // only; 0 when unknown).
  int unreadByPeer() const;
  // Blocks until a device has sent everything written to it.
  void drain() const;
  void close();

private:
  SerialLine() = default;

  UniqueFd fd_;
  // Our own open slave: without it every master read fails with EIO while the
  // program under test has the port closed, and the raw settings could be lost.
  UniqueFd heldSlave_;
  QString path_;
};

} // namespace tvsim

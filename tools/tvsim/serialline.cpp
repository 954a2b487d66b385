// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serialline.h"

#include "stopsignals.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tvsim {
namespace {

QString systemError(const QString& what)
{
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// Raw 9600 8N1, spelled out because cfmakeraw is not POSIX.
bool setRaw9600(int fd)
{
  termios t{};
  if (::tcgetattr(fd, &t) != 0)
    return false;
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0)
    return false;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool setNonBlockingCloseOnExec(int fd)
{
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

std::optional<SerialLine> SerialLine::createPseudoTerminal(QString* error)
{
  SerialLine line;
  line.fd_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!line.fd_.isValid()) {
    *error = systemError(QStringLiteral("cannot create a pseudo-terminal"));
    return std::nullopt;
  }
  if (::grantpt(line.fd_.get()) != 0 || ::unlockpt(line.fd_.get()) != 0) {
    *error = systemError(QStringLiteral("cannot unlock the pseudo-terminal"));
    return std::nullopt;
  }
  const char* name = ::ptsname(line.fd_.get());
  if (name == nullptr) {
    *error = systemError(QStringLiteral("cannot name the pseudo-terminal"));
    return std::nullopt;
  }
  line.path_ = QFile::decodeName(name);
  line.pseudoTerminal_ = true;
  line.clientPresent_ = false; // until lookForClient() has seen one
  const UniqueFd slave = line.openSlave();
  if (!slave.isValid()) {
    *error = systemError(QStringLiteral("cannot open %1").arg(line.path_));
    return std::nullopt;
  }
  // Raw before anyone can write: with echo on, our own replies would come back as commands.
  // The settings stay with the pseudo-terminal after its last slave is closed.
  if (!setRaw9600(slave.get()) || !setNonBlockingCloseOnExec(line.fd_.get())) {
    *error = systemError(QStringLiteral("cannot set up %1").arg(line.path_));
    return std::nullopt;
  }
  // Watched before our own slave is closed and the path is printed, so that no
  // opener can come unheard; our own open came before the watch.
  line.arrivals_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (line.arrivals_.isValid() && ::inotify_add_watch(line.arrivals_.get(), name, IN_OPEN) < 0)
    line.arrivals_.reset();
  return line;
}

std::optional<SerialLine> SerialLine::openDevice(const QString& path, QString* error)
{
  SerialLine line;
  line.path_ = path;
  line.fd_ = UniqueFd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!line.fd_.isValid()) {
    *error = systemError(QStringLiteral("cannot open %1").arg(path));
    return std::nullopt;
  }
  if (!::isatty(line.fd_.get())) {
    *error = QStringLiteral("%1 is not a serial device").arg(path);
    return std::nullopt;
  }
  if (!setRaw9600(line.fd_.get())) {
    *error = systemError(QStringLiteral("cannot set %1 to 9600 8N1").arg(path));
    return std::nullopt;
  }
  ::tcflush(line.fd_.get(), TCIOFLUSH); // whatever was waiting there is not for us
  return line;
}

int SerialLine::lookForClient()
{
  takeArrivals();
  if (!clientPresent_) {
    pollfd pfd{fd_.get(), POLLIN, 0};
    ::poll(&pfd, 1, 0);
    // A client that wrote and closed between two looks still counts as one: what it
    // sent is read, and then its hang-up is seen like any other.
    clientPresent_ = !(pfd.revents & POLLHUP) || (pfd.revents & POLLIN);
  }
  // Whoever opens the slave joins the one stream on the master: nobody can be
  // turned away.
  return 0;
}

int SerialLine::dropClient()
{
  // Our own look at the slave wakes the watch once more; lookForClient() then finds
  // the hang-up again and nothing to read, so it does not count as a client.
  const int dropped = discardUnread();
  if (pseudoTerminal_)
    clientPresent_ = false;
  return dropped;
}

void SerialLine::hangUp(const StopSignals& stop)
{
  if (pseudoTerminal_ && clientPresent_) {
    // Closing the master throws away whatever the other side has not read yet,
    // which a pulled cable would not do to bytes already sent. Give the reader a
    // moment (bounded: it may not be reading at all) before cutting the line.
    constexpr timespec kNap{0, 10'000'000};
    int quietChecks = 0;
    for (int i = 0; i < 200 && quietChecks < 2 && !stop.requested(); ++i) {
      pollfd wake{stop.descriptor(), POLLIN, 0};
      ::ppoll(&wake, 1, &kNap, nullptr);
      quietChecks = unreadByPeer() == 0 ? quietChecks + 1 : 0;
    }
  } else if (!pseudoTerminal_) {
    ::tcdrain(fd_.get());
  }
  fd_.reset();
  arrivals_.reset();
}

void SerialLine::takeArrivals() const
{
  char events[4096];
  while (arrivals_.isValid() && ::read(arrivals_.get(), events, sizeof events) > 0) {
  }
}

int SerialLine::discardUnread() const
{
  const UniqueFd slave = openSlave();
  if (!slave.isValid())
    return 0;
  int count = 0;
  if (::ioctl(slave.get(), FIONREAD, &count) != 0)
    count = 0;
  // The master's flush empties the bytes still on their way to the slave and what
  // came from it; the slave's own flush empties what has arrived there.
  ::tcflush(fd_.get(), TCIOFLUSH);
  ::tcflush(slave.get(), TCIFLUSH);
  return count;
}

int SerialLine::unreadByPeer() const
{
  const UniqueFd slave = openSlave();
  int count = 0;
  if (!slave.isValid() || ::ioctl(slave.get(), FIONREAD, &count) != 0)
    return 0;
  return count;
}

UniqueFd SerialLine::openSlave() const
{
  if (!pseudoTerminal_ || !fd_.isValid())
    return UniqueFd();
  return UniqueFd(::open(QFile::encodeName(path_).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

} // namespace tvsim

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcpline.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

namespace tvsim {
namespace {

// Reads of what a client sent beyond its last command before a hang-up;
// bounded, in case it keeps sending.
constexpr int kMaxReadsOnHangUp = 256;

QString systemError(const QString& what)
{
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::optional<TcpLine> TcpLine::listen(quint16 port, QString* error)
{
  TcpLine line;
  line.listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!line.listener_.isValid()) {
    *error = systemError(QStringLiteral("cannot create a TCP socket"));
    return std::nullopt;
  }
  // A simulator started again on its port must not wait for the last run's
  // connections to time out.
  const int on = 1;
  ::setsockopt(line.listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(line.listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error = systemError(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(port));
    return std::nullopt;
  }
  // Room for a few at once, so that a second client is turned away by us, at
  // once and for certain, rather than left hanging by the kernel.
  if (::listen(line.listener_.get(), 8) != 0) {
    *error = systemError(QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(port));
    return std::nullopt;
  }
  socklen_t length = sizeof address;
  if (::getsockname(line.listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = systemError(QStringLiteral("cannot tell which port was taken"));
    return std::nullopt;
  }
  line.port_ = ntohs(address.sin_port);
  return line;
}

int TcpLine::lookForClient()
{
  int turnedAway = 0;
  for (;;) {
    UniqueFd newcomer(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!newcomer.isValid()) {
      // One that gave up before we came to it is no reason to stop looking.
      if (errno == ECONNABORTED || errno == EINTR)
        continue;
      return turnedAway;
    }
    if (client_.isValid()) {
      ++turnedAway; // closed as it goes out of scope
      continue;
    }
    // A serial line carries each byte as it is written; --split depends on that,
    // and so does a reply's last byte, which Nagle's algorithm would hold back
    // until the client acknowledged the ones before.
    const int on = 1;
    ::setsockopt(newcomer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = std::move(newcomer);
  }
}

int TcpLine::dropClient()
{
  int unsent = 0;
  if (::ioctl(client_.get(), SIOCOUTQ, &unsent) != 0)
    unsent = 0;
  client_.reset();
  return unsent;
}

void TcpLine::hangUp(const StopSignals&)
{
  // Nobody new from here on: a client knocking now is refused by the system.
  listener_.reset();
  // Closing a socket with input still unread resets the connection instead of
  // ending it after the last reply. What the client sent beyond the last
  // command taken is dropped here (bounded, in case it keeps sending).
  char buffer[512];
  for (int i = 0; i < kMaxReadsOnHangUp && client_.isValid(); ++i) {
    if (::read(client_.get(), buffer, sizeof buffer) <= 0)
      break;
  }
  client_.reset();
}

} // namespace tvsim

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Plays the far end of a serial line on the master of a pseudo-terminal. The master is
// non-blocking, so readAvailable() can drain it without hanging, while read() repeats that between
// turns of the event loop, letting Qt code in the same thread go on writing. After a failed setup
// or closeMaster() m_master is -1, which reading and writing check first.
Pty::Pty()
{
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m_master < 0)
    return;
  if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
    ::close(m_master);
    m_master = -1;
    return;
  }
  m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
  // Raw on the master's side too, so nothing is echoed or translated.
  termios t{};
  if (::tcgetattr(m_master, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(m_master, TCSANOW, &t);
  }
}

Pty::~Pty()
{
  closeMaster();
}

void Pty::closeMaster()
{
  if (m_master >= 0)
    ::close(m_master);
  m_master = -1;
}

QByteArray Pty::readAvailable()
{
  QByteArray out;
  if (m_master < 0)
    return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n <= 0)
      break;
    out.append(buf, n);
  }
  return out;
}

QByteArray Pty::read(int count, int timeoutMs)
{
  QByteArray out;
  QElapsedTimer clock;
  clock.start();
  // The count is a minimum: asked for 3 with 5 bytes waiting, this returns all 5. On a timeout the
  // shorter result is returned.
  while (out.size() < count && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    out += readAvailable();
    if (out.size() < count) {
      pollfd p{m_master, POLLIN, 0};
      ::poll(&p, 1, 2);
    }
  }
  return out;
}

bool Pty::write(const QByteArray& bytes)
{
  if (m_master < 0)
    return false;
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EAGAIN) {
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      return false;
    }
    // The kernel may take only a part: if 4 of 10 bytes went, the next call starts at offset 4
    // with 6 left.
    done += n;
  }
  return true;
}

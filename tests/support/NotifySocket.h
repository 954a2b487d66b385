// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

// systemd's end of the notify protocol: a datagram socket whose messages are kept.
struct NotifySocket {
  explicit NotifySocket(const QString& where) : path(where)
  {
    // Non-blocking, so that the receive loop below ends once the queue is empty instead of hanging
    // the test.
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(where);
    // One byte less than the array is copied at most; the zeroed address then supplies the
    // terminating null.
    std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), sizeof address.sun_path - 1));
    // On failure notifier stays null, which is what valid() tests; the destructor still closes an
    // open fd.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return;
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
      char buffer[4096];
      // Each recv() takes one datagram, and one may carry several lines: "READY=1\nSTATUS=up"
      // becomes two messages.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        messages += QString::fromUtf8(buffer, n).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    });
  }
  ~NotifySocket()
  {
    // The notifier must go before its descriptor is closed.
    notifier.reset();
    if (fd >= 0)
      ::close(fd);
  }
  [[nodiscard]] bool valid() const { return notifier != nullptr; }
  QString path;
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  QStringList messages;
};

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A pseudo-terminal pair made by a test: the program opens the slave path as
// its serial port, the test plays the other end on the master.

#include <QByteArray>
#include <QString>

class Pty {
public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] bool valid() const { return m_master >= 0; }
  [[nodiscard]] QString slavePath() const { return m_slavePath; }
  // The test's end; termios calls on it read and set the slave's settings.
  [[nodiscard]] int masterFd() const { return m_master; }
  // Reads what the program has written until at least `count` bytes have
  // arrived or `timeoutMs` has passed, processing Qt events meanwhile.
  QByteArray read(int count, int timeoutMs = 2000);
  // Everything that is there now.
  QByteArray readAvailable();
  bool write(const QByteArray& bytes);
  // The far end goes away, as when a cable is pulled.
  void closeMaster();

private:
  int m_master = -1;
  QString m_slavePath;
};

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/CloseOnSignals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvaro {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// [0] is written by the handler, [1] read by the event loop.
int g_socket[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> g_previous{};
std::array<bool, kSignals.size()> g_caught{};

extern "C" void onSignal(int)
{
  const int saved = errno;
  const char byte = 1;
  // Non-blocking: with bytes already waiting one more adds nothing.
  (void)!::write(g_socket[0], &byte, 1);
  errno = saved;
}

} // namespace

CloseOnSignals::CloseOnSignals(QWidget* window) : m_window(window)
{
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_socket) != 0)
    return;
  m_notifier = new QSocketNotifier(g_socket[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &CloseOnSignals::received);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t unblock;
  sigemptyset(&unblock);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0 || g_previous[i].sa_handler == SIG_IGN)
      continue;
    g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    sigaddset(&unblock, kSignals[i]);
  }
  // A parent may have left them blocked; they are meant to reach the window.
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

CloseOnSignals::~CloseOnSignals()
{
  // The handlers go before the socket, whose numbers may be reused at once.
  for (std::size_t i = 0; i < kSignals.size(); ++i)
    if (g_caught[i])
      ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_caught = {};
  for (int& fd : g_socket) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

void CloseOnSignals::received()
{
  char bytes[16];
  while (::read(g_socket[1], bytes, sizeof bytes) > 0) {
  }
  m_window->close();
}

} // namespace telvaro

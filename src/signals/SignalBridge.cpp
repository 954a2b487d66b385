// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignalBridge.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvaro {

namespace {

// Carries stop signals from a handler to the program's own loop over a socket pair. The
// constructor makes the pair before it installs the handler, which writes at one end while take()
// reads at the other. The state is file-wide because a signal handler is given no object.
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// [0] is written by the handler, [1] read by the program.
int g_socket[2] = {-1, -1};
// Both arrays share their index with kSignals; the destructor restores only entries marked caught.
std::array<struct sigaction, kSignals.size()> g_previous{};
std::array<bool, kSignals.size()> g_caught{};

extern "C" void onStopSignal(int signalNumber)
{
  // The handler may interrupt code that has yet to look at errno, and write() can change it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  // Non-blocking: with the socket full, one more signal adds nothing.
  (void)!::write(g_socket[0], &byte, 1);
  errno = saved;
}

} // namespace

SignalBridge::SignalBridge()
{
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_socket) != 0) {
    g_socket[0] = g_socket[1] = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t unblock;
  sigemptyset(&unblock);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    // Asks for the present handling without changing it, so an ignored signal is skipped before
    // anything is installed.
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0 || g_previous[i].sa_handler == SIG_IGN)
      continue;
    g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    sigaddset(&unblock, kSignals[i]);
  }
  (void)::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

SignalBridge::~SignalBridge()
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

bool SignalBridge::valid() const
{
  return g_socket[1] >= 0;
}

int SignalBridge::descriptor() const
{
  return g_socket[1];
}

int SignalBridge::take()
{
  if (g_socket[1] < 0)
    return 0;
  int first = 0;
  unsigned char bytes[16];
  ssize_t got = 0;
  // Reads until the non-blocking socket is empty. With SIGINT (2) and then SIGTERM (15) waiting,
  // the result is 2.
  while ((got = ::read(g_socket[1], bytes, sizeof bytes)) > 0)
    if (first == 0)
      first = bytes[0];
  return first;
}

void SignalBridge::blockOnThisThread()
{
  // Threads started from this one later inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kSignals)
    sigaddset(&set, signalNumber);
  (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace telvaro

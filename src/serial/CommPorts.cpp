// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "serial/CommPorts.h"

#include "serial/NetworkPortControl.h"
#include "serial/PortUrl.h"
#include "serial/SerialPortControl.h"

namespace serial {

namespace {

std::size_t slot(int number)
{
  // Entry 0 belongs to kFirst. Nothing is checked here: a number below kFirst would wrap to a huge
  // index, so callers either loop from kFirst to kLast or ask PortMap::inRange() first.
  return static_cast<std::size_t>(number - PortMap::kFirst);
}

} // namespace

// One local adapter serves every number whose device is not a network URL; each number with a URL
// gets an adapter of its own. Both kinds report through listen().
CommPorts::CommPorts(const PortMap& ports, QObject* parent)
    : QObject(parent), m_local(std::make_unique<SerialPortControl>(ports))
{
  listen(*m_local);
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
    const PortUrlResult parsed = PortUrl::parse(ports.device(n));
    // The slot stays null, which current() takes as the sign to use the local adapter.
    if (!parsed.url)
      continue;
    m_network[slot(n)] = std::make_unique<NetworkPortControl>(*parsed.url);
    listen(*m_network[slot(n)]);
  }
}

CommPorts::~CommPorts() = default;

void CommPorts::listen(CommControl& adapter)
{
  // Only the adapter of the number set now speaks for the control; one that
  // was left still delivers what it had queued, which belongs to no port.
  adapter.setOnComm([this, &adapter] {
    // Compared when the notification arrives, not when the callback is set, so changing the port
    // number needs no new registration.
    if (&adapter == &current())
      raiseComm(adapter.commEvent());
  });
  adapter.setOnOutputLost([this, &adapter] {
    if (&adapter == &current())
      raiseOutputLost();
  });
}

// Settings go to every adapter, not just the current one, so that a port chosen later already has
// them. Numbers without a network adapter are skipped.
template <class F> void CommPorts::forEachAdapter(F f)
{
  f(static_cast<CommControl&>(*m_local));
  for (const auto& network : m_network)
    if (network)
      f(static_cast<CommControl&>(*network));
}

// Falls back to the local adapter when the number is out of range or has no network adapter, so
// there is always one to ask.
CommControl& CommPorts::current() const
{
  if (PortMap::inRange(m_number))
    if (const auto& network = m_network[slot(m_number)])
      return static_cast<CommControl&>(*network);
  return static_cast<CommControl&>(*m_local);
}

void CommPorts::probeNetworkPorts()
{
  NetworkProbe probe;
  // Slots without a network adapter keep 0, which is also the index of the first probe. The loop
  // that reads the results must therefore skip those slots again.
  std::array<int, PortMap::kLast> index{};
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n)
    if (m_network[slot(n)])
      index[slot(n)] = probe.add(m_network[slot(n)]->url());
  // All probes are already connecting, so they share one wait. It runs a nested event loop, in
  // which other events are still delivered.
  probe.waitForAll();
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
    if (!m_network[slot(n)])
      continue;
    const NetworkProbe::Result r = probe.result(index[slot(n)]);
    m_probed[slot(n)] = r.opens;
    m_probeFailure[slot(n)] = r.opens ? QString() : describe(r.failure);
  }
}

QString CommPorts::probeFailure(int number) const
{
  return PortMap::inRange(number) ? m_probeFailure[slot(number)] : QString();
}

bool CommPorts::setSettings(const QString& settings)
{
  bool ok = true;
  // The call stands before "&& ok" so that a refusal by one adapter does not keep the later ones
  // from getting the settings.
  forEachAdapter([&](CommControl& a) { ok = a.setSettings(settings) && ok; });
  return ok;
}

void CommPorts::setRThreshold(int count)
{
  forEachAdapter([&](CommControl& a) { a.setRThreshold(count); });
}

void CommPorts::setSThreshold(int count)
{
  forEachAdapter([&](CommControl& a) { a.setSThreshold(count); });
}

void CommPorts::setInputMode(InputMode mode)
{
  forEachAdapter([&](CommControl& a) { a.setInputMode(mode); });
}

void CommPorts::setInputLen(int length)
{
  forEachAdapter([&](CommControl& a) { a.setInputLen(length); });
}

bool CommPorts::setCommPort(int number)
{
  if (portOpen() || !PortMap::inRange(number))
    return false;
  CommControl& next = m_network[slot(number)] ? static_cast<CommControl&>(*m_network[slot(number)])
                                              : static_cast<CommControl&>(*m_local);
  // The adapter is asked before m_number changes; if it refuses, the old number and its adapter
  // stay current.
  if (!next.setCommPort(number))
    return false;
  m_number = number;
  return true;
}

bool CommPorts::portOpen() const
{
  return current().portOpen();
}

bool CommPorts::setPortOpen(bool open)
{
  if (open && !portOpen() && PortMap::inRange(m_number)) {
    // A probe's answer stands for this one open: the scan lists the port
    // only if its server accepted.
    if (auto& probed = m_probed[slot(m_number)]; probed.has_value()) {
      const bool opens = *probed;
      // Used up whether it was yes or no. After a failed probe the first open returns false
      // without connecting, and the second goes to the adapter and really tries. A yes still needs
      // the real open below.
      probed.reset();
      if (!opens)
        return false;
    }
  }
  return current().setPortOpen(open);
}

bool CommPorts::output(const QString& text)
{
  return current().output(text);
}

void CommPorts::clearOutBuffer()
{
  current().clearOutBuffer();
}

int CommPorts::inBufferCount()
{
  return current().inBufferCount();
}

QString CommPorts::input()
{
  return current().input();
}

bool CommPorts::hungUp() const
{
  // The same choice as in current(), repeated on the concrete adapter types; the two must stay in
  // step.
  if (PortMap::inRange(m_number))
    if (const auto& network = m_network[slot(m_number)])
      return network->hungUp();
  return m_local->hungUp();
}

} // namespace serial

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "CommPorts.h"

#include "NetworkPortControl.h"
#include "PortUrl.h"
#include "SerialPortControl.h"

namespace telvaro::serial {

namespace {

std::size_t slot(int number)
{
  return static_cast<std::size_t>(number - PortMap::kFirst);
}

} // namespace

CommPorts::CommPorts(const PortMap& ports, QObject* parent)
    : CommControl(parent), m_local(std::make_unique<SerialPortControl>(ports))
{
  listen(*m_local);
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n)
    if (const PortUrlResult parsed = PortUrl::parse(ports.device(n)); parsed.url)
      addNetwork(n, *parsed.url);
}

CommPorts::CommPorts(int number, const PortUrl& url, QObject* parent)
    : CommControl(parent), m_local(std::make_unique<SerialPortControl>(PortMap{}))
{
  listen(*m_local);
  if (PortMap::inRange(number)) {
    addNetwork(number, url);
    m_number = number;
  }
}

void CommPorts::addNetwork(int number, const PortUrl& url)
{
  m_network[slot(number)] = std::make_unique<NetworkPortControl>(url);
  (void)m_network[slot(number)]->setCommPort(number); // each answers for its own number only
  listen(*m_network[slot(number)]);
}

CommPorts::~CommPorts() = default;

void CommPorts::listen(CommControl& adapter)
{
  // Only the adapter of the number set now speaks for the control; one that
  // was left still delivers what it had queued, which belongs to no port.
  connect(&adapter, &CommControl::OnComm, this, [this, &adapter] {
    if (&adapter == &current())
      raiseComm(adapter.commEvent());
  });
  connect(&adapter, &CommControl::OutputLost, this, [this, &adapter] {
    if (&adapter == &current())
      raiseOutputLost();
  });
  connect(&adapter, &CommControl::LineLost, this, [this, &adapter] {
    if (&adapter == &current())
      raiseLineLost();
  });
  connect(&adapter, &CommControl::OpenSettled, this, [this, &adapter](bool opened) {
    if (&adapter == &current())
      raiseOpenSettled(opened);
  });
}

template <class F> void CommPorts::forEachAdapter(F f)
{
  f(static_cast<CommControl&>(*m_local));
  for (const auto& network : m_network)
    if (network)
      f(static_cast<CommControl&>(*network));
}

CommControl& CommPorts::current() const
{
  if (PortMap::inRange(m_number))
    if (const auto& network = m_network[slot(m_number)])
      return static_cast<CommControl&>(*network);
  return static_cast<CommControl&>(*m_local);
}

void CommPorts::probeNetworkPorts()
{
  // Each port's own adapter makes the connection that answers, and keeps it:
  // many device servers take one client at a time, and a second connection
  // right after a probe's could find the first not yet gone.
  NetworkProbe probe;
  for (const auto& network : m_network)
    if (network && !network->portOpen())
      (void)probe.watch(*network);
  probe.waitForAll();
  for (int n = PortMap::kFirst; n <= PortMap::kLast; ++n) {
    NetworkPortControl* network = m_network[slot(n)].get();
    if (!network)
      continue;
    const bool opens = network->phase() == NetworkPortControl::Phase::Ready;
    m_probed[slot(n)] = opens;
    m_probeFailure[slot(n)] = opens ? QString() : network->failureText();
    if (!opens)
      (void)network->setPortOpen(false); // tried again at its next open
  }
}

QString CommPorts::probeFailure(int number) const
{
  return PortMap::inRange(number) ? m_probeFailure[slot(number)] : QString();
}

bool CommPorts::configure(const LineSettings& line)
{
  bool ok = true;
  forEachAdapter([&](CommControl& a) { ok = a.configure(line) && ok; });
  return ok;
}

bool CommPorts::setCommPort(int number)
{
  if (number == m_number && PortMap::inRange(number))
    return true; // nothing changes, open or not
  if (portOpen() || !PortMap::inRange(number))
    return false;
  if (!m_network[slot(number)] && !m_local->setCommPort(number))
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
  if (PortMap::inRange(m_number)) {
    // A probe's answer stands for the next open: the scan lists the port
    // only if its server accepted, on the connection the probe made.
    if (auto& probed = m_probed[slot(m_number)]; probed.has_value()) {
      const bool opens = *probed;
      probed.reset();
      if (open && !opens)
        return false;
      // The probe's connection stands for this open only while it lasts:
      // one the server has closed since is not handed on as open (frames
      // would go into nothing until the resends ran out). The open
      // connects anew, and fails as any open does if that fails too.
      if (open && hungUp())
        (void)current().setPortOpen(false);
    }
  }
  return current().setPortOpen(open);
}

bool CommPorts::opening() const
{
  return current().opening();
}

bool CommPorts::output(const QString& text)
{
  return current().output(text);
}

void CommPorts::flushOutput()
{
  current().flushOutput();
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

QString CommPorts::lineLostReason() const
{
  return current().lineLostReason();
}

bool CommPorts::hungUp() const
{
  if (PortMap::inRange(m_number))
    if (const auto& network = m_network[slot(m_number)])
      return network->hungUp();
  return m_local->hungUp();
}

} // namespace telvaro::serial

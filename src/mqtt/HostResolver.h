// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// How the MQTT client finds the broker's addresses. The lookup must never
// run on the event loop that drives the sets' lines: a name server that
// takes seconds to fail would hold every line still for as long.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace telvaro::mqtt {

class HostResolver {
public:
  using Done = std::function<void(const QStringList& addresses, const QString& error)>;
  virtual ~HostResolver() = default;
  // Looks `host` up and calls `done` later, never before returning, on the
  // thread of `context`, and not at all once `context` is gone: the
  // addresses (numeric, best first), or none and why.
  virtual void resolve(const QString& host, QObject* context, Done done) = 0;
};

// The system's resolver on a thread of Qt's own (QHostInfo).
[[nodiscard]] std::shared_ptr<HostResolver> SystemResolver();

} // namespace telvaro::mqtt

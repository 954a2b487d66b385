// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "HostResolver.h"

#include <QHostAddress>
#include <QHostInfo>

namespace telvaro::mqtt {

namespace {

// Passes each name to QHostInfo and hands the answer to the caller's callback as address strings
// in Qt's order; the one shared object keeps no state between lookups.
class QtResolver final : public HostResolver {
public:
  void resolve(const QString& host, QObject* context, Done done) override
  {
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
      QStringList addresses;
      for (const QHostAddress& a : info.addresses())
        addresses << a.toString();
      // A failed lookup ends here too, so the callback still runs, with Qt's error text; a null
      // error string means success.
      done(addresses, info.error() == QHostInfo::NoError ? QString() : info.errorString());
    });
  }
};

} // namespace

std::shared_ptr<HostResolver> SystemResolver()
{
  // Made on the first call; a caller's copy keeps it alive even past static destruction.
  static const auto resolver = std::make_shared<QtResolver>();
  return resolver;
}

} // namespace telvaro::mqtt

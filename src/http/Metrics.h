// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What /metrics tells a Prometheus server: each set's availability and
// frames written (read from the bridge when scraped), the commands answered
// by set and outcome and how long they took from the request to the result
// (counted from the bridge's answers, MQTT's and HTTP's alike), and whether
// the broker is connected.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <utility>

namespace telvaro::service {
class Bridge;
}

namespace telvaro::http {

class Metrics : public QObject {
  Q_OBJECT
public:
  explicit Metrics(service::Bridge& bridge, QObject* parent = nullptr);

  // The text exposition format (version 0.0.4).
  [[nodiscard]] QByteArray render() const;

  // The histogram's upper bounds, in seconds: a command takes 30 ms to a
  // few seconds (resends), or waits behind others in the set's queue.
  static constexpr std::array<double, 11> kBuckets{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

private:
  void answered(const QString& id, const QJsonObject& result, bool queued, qint64 elapsedNs);

  service::Bridge& m_bridge;
  std::map<std::pair<QString, QString>, std::uint64_t> m_commands; // (set, outcome)
  std::array<std::uint64_t, kBuckets.size()> m_buckets{};          // not cumulative
  std::uint64_t m_count = 0;
  double m_sum = 0;
};

} // namespace telvaro::http

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Metrics.h"

#include "Bridge.h"

#include <QJsonObject>

namespace telvaro::http {

namespace {

// A label's value as the format quotes it. Set ids and outcomes need none
// of it today; a value from outside must never end the quote.
QByteArray label(const QString& value)
{
  QByteArray out;
  // Going by bytes is sound: in UTF-8 no byte of a multi-byte character equals a backslash, quote
  // or newline. The text a"b becomes a\"b, and a newline becomes the two characters \n.
  for (const char c : value.toUtf8()) {
    if (c == '\\' || c == '"')
      out += '\\';
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Starts a metric family. The format wants its samples together after these two lines, so render()
// finishes one family before it opens the next.
void family(QByteArray& out, const char* name, const char* type, const char* help)
{
  out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

} // namespace

Metrics::Metrics(service::Bridge& bridge, QObject* parent) : QObject(parent), m_bridge(bridge)
{
  connect(&m_bridge, &service::Bridge::answered, this, &Metrics::answered);
}

void Metrics::answered(const QString& id, const QJsonObject& result, bool queued, qint64 elapsedNs)
{
  // A pair seen for the first time starts at 0 and becomes 1; a result without an outcome is
  // counted under an empty one.
  ++m_commands[{id, result.value(QStringLiteral("outcome")).toString()}];
  // Answers that were never queued are counted above but not timed, so the histogram's count can
  // be below the commands' total.
  if (!queued)
    return;
  const double seconds = static_cast<double>(elapsedNs) / 1e9;
  // Only the first bound that fits is raised: 0.03 s goes to 0.05, and exactly 0.05 s does too.
  // Above 30 s none fits, and the command shows only in m_count.
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) {
      ++m_buckets[i];
      break;
    }
  }
  ++m_count;
  m_sum += seconds;
}

QByteArray Metrics::render() const
{
  QByteArray out;
  // Taken once, so the online and frames families list the same sets. A set without a link is
  // given as offline with 0 frames.
  const auto sets = m_bridge.sets();
  family(out, "telvaro_set_online", "gauge", "Whether the set answers (1) or not (0).");
  for (const auto& s : sets)
    out +=
        "telvaro_set_online{set=\"" + label(s.settings->id) + "\"} " + (s.link && s.link->online() ? "1" : "0") + '\n';
  family(out, "telvaro_commands_total", "counter", "Commands answered, by set and outcome (usage: refused unsent).");
  for (const auto& [key, n] : m_commands)
    out += "telvaro_commands_total{set=\"" + label(key.first) + "\",outcome=\"" + label(key.second) + "\"} " +
           QByteArray::number(static_cast<qulonglong>(n)) + '\n';
  family(out, "telvaro_command_seconds", "histogram", "From a command's request (MQTT or HTTP) to its result.");
  // The format wants each bucket to include the smaller ones, so they are summed here: commands of
  // 0.03 s and 0.2 s give 1 at 0.05 and 0.1, and 2 from 0.25 on.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    cumulative += m_buckets[i];
    out += "telvaro_command_seconds_bucket{le=\"" + QByteArray::number(kBuckets[i], 'g', 6) + "\"} " +
           QByteArray::number(static_cast<qulonglong>(cumulative)) + '\n';
  }
  // Uses m_count, not the running sum, so that commands slower than the last bound are included
  // and the value equals the count below.
  out += "telvaro_command_seconds_bucket{le=\"+Inf\"} " + QByteArray::number(static_cast<qulonglong>(m_count)) + '\n';
  out += "telvaro_command_seconds_sum " + QByteArray::number(m_sum, 'g', 9) + '\n';
  out += "telvaro_command_seconds_count " + QByteArray::number(static_cast<qulonglong>(m_count)) + '\n';
  family(out, "telvaro_mqtt_connected", "gauge", "Whether telvarod is connected to the broker.");
  out += QByteArray("telvaro_mqtt_connected ") + (m_bridge.mqttConnected() ? "1" : "0") + '\n';
  family(out, "telvaro_frames_total", "counter",
         "Frames written to the set's line (checks, polls, commands, resends).");
  for (const auto& s : sets)
    out += "telvaro_frames_total{set=\"" + label(s.settings->id) + "\"} " +
           QByteArray::number(static_cast<qulonglong>(s.link ? s.link->framesWritten() : 0)) + '\n';
  return out;
}

} // namespace telvaro::http

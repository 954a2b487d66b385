// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Broker.h"

#include "Invocation.h"
#include "Reporter.h"
#include "StopSignals.h"

#include "MqttClient.h"
#include "TopicScheme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <QJsonArray>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>

namespace telvaro::ctl {

using namespace telvaro::remote;

namespace {

// A broker that has not taken the connection by then is not there.
constexpr int kConnectMs = 5000;
// Beyond the set's own time: the hops through the broker and telvarod.
constexpr int kHopsMs = 5000;
// How long the bridges' retained status and info may take to come back
// before the commands go out without them (a broker that hides them).
constexpr int kLookMs = 2000;

// A word as a command line reads it back, whatever it holds: as it is when
// it is plain, else in single quotes, a single quote itself in double quotes.
QString quoted(const QString& word)
{
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.:+-]+$"));
  if (plain.match(word).hasMatch())
    return word;
  QString out;
  QString run;
  for (const QChar c : word) {
    if (c != u'\'') {
      run += c;
      continue;
    }
    if (!run.isEmpty())
      out += QLatin1Char('\'') + run + QLatin1Char('\'');
    run.clear();
    out += QStringLiteral("\"'\"");
  }
  if (!run.isEmpty() || out.isEmpty())
    out += QLatin1Char('\'') + run + QLatin1Char('\'');
  return out;
}

// The request as a command of a command line: its words, each quoted; a raw
// text as one word.
QString commandLine(const Request& r)
{
  if (r.raw)
    return QStringLiteral("raw ") + quoted(r.words.mid(4));
  QStringList words = r.words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (QString& w : words)
    w = quoted(w);
  return words.join(QLatin1Char(' '));
}

struct Job {
  QByteArray correlation;
  QByteArray payload;
  std::vector<std::size_t> commands; // into the invocation's requests
  std::size_t answered = 0;
};

struct SetRun {
  const config::SetSettings* settings = nullptr;
  QString commandTopic;
  QString resultTopic;
  std::vector<Job> jobs;
  std::size_t open = 0; // commands without a result yet
  std::unique_ptr<QTimer> deadline;
};

class BrokerRun {
public:
  BrokerRun(const Invocation& invocation, Reporter& reporter) : m_inv(invocation), m_reporter(reporter)
  {
    const config::MqttSettings& m = invocation.mqtt;
    const QString run =
        QStringLiteral("ctl-") + QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
    m_budgetMs = invocation.session.rule().longestWait().count() + kHopsMs;
    const TopicScheme topics{m.base, m.node, m.discovery};
    for (const config::SetSettings& s : invocation.brokerSets) {
      SetRun set;
      set.settings = &s;
      set.commandTopic = topics.command(s.id);
      // A response topic of this run's own, below the set's result topic.
      set.resultTopic = topics.result(s.id) + QLatin1Char('/') + run;
      // Without --keep-going one command line: telvarod skips what follows a
      // failure, as a direct run does. With it, one line per command.
      std::vector<std::vector<std::size_t>> groups;
      for (std::size_t i = 0; i < invocation.requests.size(); ++i) {
        if (groups.empty() || invocation.session.keepGoing)
          groups.emplace_back();
        groups.back().push_back(i);
      }
      for (auto& commands : groups) {
        Job job;
        job.correlation = QStringLiteral("%1/%2/%3").arg(run, s.id).arg(set.jobs.size()).toUtf8();
        QStringList lines;
        for (const std::size_t i : commands)
          lines << commandLine(invocation.requests[i]);
        job.payload = lines.join(QStringLiteral("; ")).toUtf8();
        job.commands = std::move(commands);
        set.open += job.commands.size();
        set.jobs.push_back(std::move(job));
      }
      set.deadline = std::make_unique<QTimer>();
      set.deadline->setSingleShot(true);
      m_sets.push_back(std::move(set));
    }
    mqtt::ClientSettings c;
    c.host = m.host;
    c.port = m.port;
    c.clientId = QStringLiteral("telvaroctl-") + run.mid(4);
    c.username = m.username;
    c.caFile = m.caFile;
    c.certFile = m.certFile;
    c.keyFile = m.keyFile;
    if (!m.passwordFile.isEmpty()) {
      QString error;
      c.password = config::ReadSecret(m.passwordFile, &error);
      if (!c.password)
        m_failure = error;
    }
    m_client = std::make_unique<mqtt::MqttClient>(c);
  }

  int exec()
  {
    if (!m_failure.isEmpty()) {
      failAll(m_failure, {});
      return static_cast<int>(m_worst);
    }
    QEventLoop loop;
    m_loop = &loop;
    StopSignals stops;
    int stoppedBy = 0;
    QObject::connect(&stops, &StopSignals::stopped, &loop, [&](int signalNumber) {
      stoppedBy = signalNumber;
      loop.quit();
    });
    QObject::connect(m_client.get(), &mqtt::MqttClient::logLine, &loop,
                     [this](const QString& line) { m_lastLog = line; });
    QObject::connect(m_client.get(), &mqtt::MqttClient::connectedChanged, &loop, [this](bool up) {
      if (up && !m_looked)
        look();
    });
    QTimer lookDeadline;
    lookDeadline.setSingleShot(true);
    m_lookDeadline = &lookDeadline;
    QObject::connect(&lookDeadline, &QTimer::timeout, &loop, [this] {
      if (!m_sent)
        send();
    });
    QObject::connect(m_client.get(), &mqtt::MqttClient::message, &loop,
                     [this](const mqtt::Message& message) { received(message); });
    QTimer connectDeadline;
    connectDeadline.setSingleShot(true);
    QObject::connect(&connectDeadline, &QTimer::timeout, &loop, [this] {
      if (m_looked)
        return;
      const QString broker = QStringLiteral("%1:%2").arg(m_inv.mqtt.host).arg(m_inv.mqtt.port);
      failAll(QStringLiteral("the broker %1 does not take the connection%2")
                  .arg(broker, m_lastLog.isEmpty() ? QString() : QStringLiteral(" (") + m_lastLog + QLatin1Char(')')),
              QStringLiteral("is the broker running, and are --broker and the [mqtt] section right?"));
    });
    for (SetRun& set : m_sets)
      QObject::connect(set.deadline.get(), &QTimer::timeout, &loop, [this, &set] {
        expire(set, QStringLiteral("no answer from telvarod"),
               QStringLiteral("is telvarod running with the set '%1', and connected to the broker?")
                   .arg(set.settings->id));
      });
    m_client->start();
    connectDeadline.start(kConnectMs);
    if (!done())
      loop.exec();
    m_loop = nullptr;
    m_lookDeadline = nullptr;
    // A clean goodbye, briefly waited for: the broker keeps nothing of ours.
    if (m_client->active()) {
      QEventLoop bye;
      QObject::connect(m_client.get(), &mqtt::MqttClient::connectedChanged, &bye, [&](bool up) {
        if (!up)
          bye.quit();
      });
      QTimer::singleShot(1000, &bye, &QEventLoop::quit);
      m_client->stop();
      if (m_client->active())
        bye.exec();
    }
    if (stoppedBy != 0) {
      m_reporter.error(QStringLiteral("stopped by SIG%1").arg(QString::fromLocal8Bit(sigabbrev_np(stoppedBy))));
      return 128 + stoppedBy;
    }
    return static_cast<int>(m_worst);
  }

private:
  [[nodiscard]] bool done() const
  {
    return std::all_of(m_sets.cbegin(), m_sets.cend(), [](const SetRun& s) { return s.open == 0; });
  }

  void finishIfDone()
  {
    if (done() && m_loop)
      m_loop->quit();
  }

  // The bridges' retained status and info first: a set no bridge carries,
  // or whose bridge is offline, fails at once instead of waiting for an
  // answer nobody will give. The broker takes this connection's packets in
  // order and sends what is retained for a subscription before it handles
  // the next packet, so once the look's own message comes back every
  // retained status and info has arrived.
  void look()
  {
    m_looked = true;
    const TopicScheme everyNode{m_inv.mqtt.base, QStringLiteral("+"), {}};
    m_client->subscribe(everyNode.bridgeStatus(), 1);
    m_client->subscribe(everyNode.bridgeInfo(), 1);
    m_lookTopic = QStringLiteral("%1/ctl/%2").arg(m_inv.mqtt.base, m_client->settings().clientId);
    m_client->subscribe(m_lookTopic, 1);
    if (!m_client->publish(m_lookTopic, "look", 1, false)) {
      send();
      return;
    }
    m_lookDeadline->start(kLookMs);
  }

  // What the bridges said of the set; empty when it may be carried (or
  // nothing is known), else why nothing will answer.
  [[nodiscard]] QString whyNobody(const QString& id) const
  {
    if (m_infos.empty())
      return {}; // no bridge tells what it carries: wait for an answer
    QStringList offline;
    for (const auto& [node, info] : m_infos) {
      if (!info.value(QStringLiteral("sets")).toObject().contains(id))
        continue;
      const auto status = m_statuses.find(node);
      if (status == m_statuses.end() || status->second != "offline")
        return {};
      const QString since = info.value(QStringLiteral("offline_since")).toString();
      const QString online = info.value(QStringLiteral("online_since")).toString();
      offline << (!since.isEmpty()
                      ? QStringLiteral("telvarod on %1 is offline since %2").arg(Outside(node), Outside(since))
                  : !online.isEmpty()
                      ? QStringLiteral("telvarod on %1 is offline since it lost the broker (online from %2)")
                            .arg(Outside(node), Outside(online))
                      : QStringLiteral("telvarod on %1 is offline").arg(Outside(node)));
    }
    if (offline.isEmpty())
      return QStringLiteral("no bridge carries set %1").arg(Outside(id));
    return offline.join(QStringLiteral("; "));
  }

  void heard(const mqtt::Message& message)
  {
    // The node is the level the subscription left open.
    const QStringList levels = message.topic.split(QLatin1Char('/'));
    const qsizetype at = m_inv.mqtt.base.count(QLatin1Char('/')) + 2;
    if (levels.size() <= at)
      return;
    const QString node = levels[at];
    const TopicScheme bridge{m_inv.mqtt.base, node, {}};
    if (message.topic == bridge.bridgeStatus()) {
      m_statuses[node] = message.payload;
    } else if (message.topic == bridge.bridgeInfo()) {
      if (message.payload.isEmpty())
        m_infos.erase(node);
      else
        m_infos[node] = QJsonDocument::fromJson(message.payload).object();
    }
  }

  // Subscribed before anything is published: the broker takes this
  // connection's packets in order, so the subscription is in place before
  // telvarod can see the command.
  void send()
  {
    m_sent = true;
    if (m_lookDeadline)
      m_lookDeadline->stop();
    for (SetRun& set : m_sets) {
      if (const QString why = whyNobody(set.settings->id); !why.isEmpty()) {
        expire(set, why,
               why.startsWith(QLatin1String("no bridge"))
                   ? QStringLiteral("is the set in a telvarod configuration, and is that telvarod's [mqtt] base '%1'?")
                         .arg(m_inv.mqtt.base)
                   : QStringLiteral("start telvarod there (systemctl start telvarod)"));
        continue;
      }
      m_client->subscribe(set.resultTopic, 1);
      for (const Job& job : set.jobs) {
        if (!m_client->publish(set.commandTopic, job.payload, 1, false, set.resultTopic, job.correlation)) {
          expire(set, QStringLiteral("the broker did not take the command"), {});
          break;
        }
      }
      if (set.open != 0)
        set.deadline->start(static_cast<int>(m_budgetMs));
    }
    finishIfDone();
  }

  Result expected(const SetRun& set, std::size_t request) const
  {
    const Request& r = m_inv.requests[request];
    Result e;
    e.port = set.settings->port;
    e.device = set.settings->port;
    e.words = r.words;
    e.frame = QString::fromLatin1(r.frame.data(), static_cast<qsizetype>(r.frame.size()));
    e.raw = r.raw;
    return e;
  }

  void report(const Result& r)
  {
    m_reporter.result(r, m_inv.session.timeoutMs);
    m_worst = Worse(m_worst, r.status());
  }

  void received(const mqtt::Message& message)
  {
    if (!m_sent) {
      if (message.topic == m_lookTopic)
        send();
      else
        heard(message);
      return;
    }
    for (SetRun& set : m_sets) {
      if (message.topic != set.resultTopic)
        continue;
      for (Job& job : set.jobs) {
        if (job.correlation != message.correlationData || job.answered == job.commands.size())
          continue;
        const QJsonObject o = QJsonDocument::fromJson(message.payload).object();
        const Result e = expected(set, job.commands[job.answered]);
        if (const std::optional<Result> r = ResultFromJson(o, e)) {
          report(*r);
          ++job.answered;
          --set.open;
        } else {
          // Not taken at all (allow_raw off, a port it cannot use): one
          // answer for the whole line, and nothing was sent.
          m_reporter.error(QStringLiteral("%1: telvarod did not take '%2': %3")
                               .arg(Outside(set.settings->port), Outside(QString::fromUtf8(job.payload)),
                                    Outside(o.value(QStringLiteral("reason")).toString())));
          m_worst = Worse(m_worst, Status::Usage);
          set.open -= job.commands.size() - job.answered;
          job.answered = job.commands.size();
        }
        if (set.open == 0)
          set.deadline->stop();
        else
          set.deadline->start(static_cast<int>(m_budgetMs));
        finishIfDone();
        return;
      }
    }
  }

  // Every command of the set still without a result, as not sent.
  void expire(SetRun& set, const QString& reason, const QString& hint)
  {
    set.deadline->stop();
    for (Job& job : set.jobs) {
      for (; job.answered < job.commands.size(); ++job.answered) {
        Result r = expected(set, job.commands[job.answered]);
        r.outcome = Outcome::NotOpen;
        r.diagnosis = {reason, hint};
        report(r);
      }
    }
    set.open = 0;
    finishIfDone();
  }

  void failAll(const QString& reason, const QString& hint)
  {
    for (SetRun& set : m_sets)
      expire(set, reason, hint);
  }

  const Invocation& m_inv;
  Reporter& m_reporter;
  std::vector<SetRun> m_sets;
  std::unique_ptr<mqtt::MqttClient> m_client;
  qint64 m_budgetMs = 0;
  QString m_failure;
  QString m_lastLog;
  bool m_sent = false;
  bool m_looked = false;
  QString m_lookTopic;
  QTimer* m_lookDeadline = nullptr;
  std::map<QString, QByteArray> m_statuses; // by node
  std::map<QString, QJsonObject> m_infos;   // idem
  QEventLoop* m_loop = nullptr;
  Status m_worst = Status::Ok;
};

} // namespace

int RunThroughBroker(const Invocation& invocation, Reporter& reporter)
{
  BrokerRun run(invocation, reporter);
  return run.exec();
}

} // namespace telvaro::ctl

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "support/Mosquitto.h"

#include "support/DieWithParent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {

// Each wait gets its own limit: one attempt in start() may spend kStartMs on the process coming up
// and the same again on its port. The openssl and mosquitto_passwd runs are bounded by it too.
constexpr int kStartMs = 5000;
constexpr int kStopMs = 5000;
constexpr int kAttempts = 3;

// Listening on port 0 makes the kernel pick a free port. The server closes on return, so another
// process can take the port before the broker binds it; start() therefore draws a new one for each
// attempt of a first start. Returns 0 when nothing could be bound.
std::uint16_t freePort()
{
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace

Mosquitto::Mosquitto()
{
  // The configuration sends the log to standard error; merged, one readAll() collects it together
  // with standard output.
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  dieWithParent(m_process);
}

Mosquitto::~Mosquitto()
{
  (void)stop();
}

QString Mosquitto::executable()
{
  // The broker is a daemon, and an ordinary user's PATH often lacks /usr/sbin, so that folder is
  // searched second.
  QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
  if (path.isEmpty())
    path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
  return path;
}

void Mosquitto::requireUser(const QString& user, const QByteArray& password)
{
  m_user = user;
  m_password = password;
}

QString Mosquitto::caFile() const
{
  return m_dir.filePath(QStringLiteral("ca.crt"));
}

QString Mosquitto::serverCertFile() const
{
  return m_dir.filePath(QStringLiteral("server.crt"));
}

QString Mosquitto::serverKeyFile() const
{
  return m_dir.filePath(QStringLiteral("server.key"));
}

// Makes the authority, then a key and signing request for the server, then the certificate signed
// by that authority. Each step reads files of the one before, so the first failure ends the chain
// and leaves m_tls false, and writeConfig() then adds no certificate lines.
bool Mosquitto::requireTls(const QString& dnsName)
{
  const auto run = [this](std::initializer_list<const char*> items) {
    QStringList args;
    for (const char* item : items)
      args << QString::fromLatin1(item);
    QProcess tool;
    tool.setWorkingDirectory(m_dir.path());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("openssl"), args);
    if (tool.waitForFinished(kStartMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
      return true;
    // The tool's own words are kept, so diagnostics() can tell why a certificate was not made.
    m_output += QStringLiteral("[test] openssl %1: %2\n").arg(args.join(u' '), QString::fromLocal8Bit(tool.readAll()));
    return false;
  };
  QFile ext(m_dir.filePath(QStringLiteral("san.ext")));
  const QByteArray names = dnsName.isEmpty() ? QByteArray() : ",DNS:" + dnsName.toUtf8();
  if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1" + names + "\n") <= 0)
    return false;
  // Closing flushes the buffered line to disk, where the third openssl run reads it.
  ext.close();
  m_tls = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
               "-subj", "/CN=Telvaro test CA"}) &&
          run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
               "/CN=127.0.0.1"}) &&
          run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
               "server.crt", "-days", "2", "-extfile", "san.ext"});
  return m_tls;
}

// Written anew for every attempt, since the port may have changed since the last one.
bool Mosquitto::writeConfig()
{
  QStringList lines{QStringLiteral("listener %1 127.0.0.1").arg(m_port), QStringLiteral("persistence false"),
                    QStringLiteral("log_dest stderr")};
  // Started as root, the broker would become the mosquitto user and could
  // not read the scratch folder; as anyone else this changes nothing.
  if (const passwd* me = ::getpwuid(::getuid()))
    lines << QStringLiteral("user %1").arg(QString::fromLocal8Bit(me->pw_name));
  if (m_user.isEmpty()) {
    lines << QStringLiteral("allow_anonymous true");
  } else {
    const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
    QFile::remove(passwords);
    QProcess tool;
    tool.start(QStringLiteral("mosquitto_passwd"),
               {QStringLiteral("-c"), QStringLiteral("-b"), passwords, m_user, QString::fromUtf8(m_password)});
    if (!tool.waitForFinished(kStartMs) || tool.exitCode() != 0) {
      m_output += QStringLiteral("[test] mosquitto_passwd failed: %1\n").arg(QString::fromLocal8Bit(tool.readAll()));
      return false;
    }
    lines << QStringLiteral("allow_anonymous false") << QStringLiteral("password_file %1").arg(passwords);
  }
  if (m_tls)
    lines << QStringLiteral("cafile %1").arg(caFile()) << QStringLiteral("certfile %1").arg(serverCertFile())
          << QStringLiteral("keyfile %1").arg(serverKeyFile());
  lines << m_extra;
  QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  return file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) > 0;
}

bool Mosquitto::start()
{
  if (running() && !stop())
    return false;
  if (!m_dir.isValid() || executable().isEmpty())
    return false;
  // Taken before the loop, because the loop itself sets m_port. A first start may change ports
  // between attempts; a later one tries the same port each time.
  const bool restart = m_port != 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!restart)
      m_port = freePort();
    if (m_port == 0 || !writeConfig())
      return false;
    m_process.start(executable(), {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    // A started process need not be listening yet, so the port is probed as well.
    if (m_process.waitForStarted(kStartMs) && waitUntilListening(kStartMs))
      return true;
    (void)stop();
    // A restart right after the stop may find the port not quite free yet.
    QThread::msleep(100);
  }
  return false;
}

bool Mosquitto::waitUntilListening(int timeoutMs)
{
  const QDeadlineTimer deadline(timeoutMs);
  while (running() && !deadline.hasExpired()) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_port);
    if (probe.waitForConnected(200)) {
      probe.abort();
      return true;
    }
    // QProcess learns of the broker's exit through the event loop. Without this, running() would
    // stay true and a broker that gave up at once would be waited for until the deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(20);
  }
  return false;
}

bool Mosquitto::stop()
{
  if (running()) {
    (void)stopProcess(m_process, kStopMs);
  }
  // Read even when the process had already ended by itself, so the broker's last words still reach
  // diagnostics().
  m_output += QString::fromLocal8Bit(m_process.readAll());
  return !running();
}

QString Mosquitto::diagnostics()
{
  m_output += QString::fromLocal8Bit(m_process.readAll());
  // Read back from disk, so the text is what the last writeConfig() wrote; empty before the first
  // start.
  QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
  const QString text = config.open(QIODevice::ReadOnly) ? QString::fromUtf8(config.readAll()) : QString();
  return QStringLiteral("mosquitto configuration:\n%1\nmosquitto output:\n%2").arg(text, m_output);
}

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The serial control for a line behind a device server, reached over TCP:
// raw (tcp://) or Telnet with COM-PORT-CONTROL (rfc2217://).
//
// It behaves as the local adapter does, with one difference forced by the
// network: opening cannot wait for the connection. setPortOpen(true) starts
// resolving and connecting and returns true at once (false only when the
// attempt failed inside the call); the port is open in name from then on and
// opening() until the connection is ready or has failed, which OpenSettled
// tells. Output given meanwhile is queued and goes out once the connection
// is ready (for rfc2217:// once the server has agreed to the COM-PORT option
// and the line settings have been sent ahead of it). If the connection fails
// before that (name not resolved, refused, no answer within the connect
// time-out, Telnet negotiation failed, the server confirmed other line
// settings, the server closed it), that is a hang-up: queued output counts as
// lost (the output-lost notification), nothing more is written, and no
// socket is held.
//
// A connection is ready only after a short settle (kSettleTime) once it is
// made: a device server that refuses a client (busy with another) accepts,
// says why in a line of text and closes at once, and that must count as a
// port that does not open, with the server's text as the reason. Bytes that
// arrive during the settle and are followed by the close are that text; if
// the connection stays, they are line data. For rfc2217:// the settle is the
// wait for the server's confirmations of the line settings.
//
// A connection that the other side closes or resets later is the same
// hang-up, exactly as for a local device that vanished: open in name, output
// fails, nothing is reconnected until the port is closed on purpose. What had
// arrived before the close can still be read. So is a server that stops
// reading: past kSendLimit bytes waiting for it the connection is dropped.
//
// Notifications are posted to the event queue as the local adapter's are:
// transmit-empty once all queued bytes have been handed to the socket,
// receive when line bytes arrive, and break, framing, overrun and parity
// errors from the server's line-state reports, each kind at most once until
// it has been delivered however many reports came meanwhile. The socket is
// read in chunks of kReadChunk, one per turn of the event loop, and not at
// all while kInputLimit received bytes wait to be read: a flood neither
// starves timers and windows nor grows memory. It only connects out.

#include "CommControl.h"
#include "LineSettings.h"
#include "PortUrl.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>

class QTcpSocket;
class QTimer;

namespace telvaro::serial {

class Rfc2217Client;

// How long resolving, connecting and (for rfc2217://) the Telnet
// negotiation may take together. Below the link's reply time-out, so a frame
// waiting for a connection has its answer before it would be resent.
inline constexpr std::chrono::milliseconds kConnectTimeout{1000};
// How long a connection must stay up after it is made before it counts as
// ready (and how long an rfc2217:// server has to confirm the line
// settings); within the connect time-out.
inline constexpr std::chrono::milliseconds kSettleTime{250};
// Bytes taken from the socket in one turn of the event loop.
inline constexpr qsizetype kReadChunk = 16 * 1024;
// Received line bytes that may wait to be read before the socket is left
// unread (the server's own flow control then holds the rest).
inline constexpr qsizetype kInputLimit = 64 * 1024;
// Bytes that may wait to reach the server (answers and line data).
inline constexpr qsizetype kSendLimit = 64 * 1024;
// The longest text of a server's that is kept as a reason.
inline constexpr qsizetype kServerTextLimit = 200;

// Why a network port did not open or stopped working.
enum class NetFailure {
  None,
  NameNotResolved,
  Refused,
  TimedOut,
  NegotiationFailed, // rfc2217:// only: the server refused or never answered
  Closed,            // the other side closed or reset the connection
  NotReading,        // the server took nothing while kSendLimit bytes waited
  LineMismatch,      // rfc2217:// only: the server confirmed other line settings
  Error,             // anything else the socket reported, in its words
};

// "connection refused", "timed out", ...
[[nodiscard]] QString describe(NetFailure failure);
// A server's text as a reason: printable ASCII on one line, blanks
// collapsed, at most kServerTextLimit characters.
[[nodiscard]] QString serverText(QByteArrayView bytes);

class NetworkPortControl : public CommControl {
  Q_OBJECT
public:
  enum class Phase { Closed, Connecting, Negotiating, Settling, Ready, HungUp };

  explicit NetworkPortControl(PortUrl url, QObject* parent = nullptr);
  ~NetworkPortControl() override;

  bool configure(const LineSettings& line) override;

  bool setCommPort(int number) override;
  [[nodiscard]] int commPort() const override { return m_number; }

  [[nodiscard]] bool portOpen() const override { return m_phase != Phase::Closed; }
  bool setPortOpen(bool open) override;
  [[nodiscard]] bool opening() const override;

  bool output(const QString& text) override;
  void clearOutBuffer() override;
  [[nodiscard]] int inBufferCount() override { return static_cast<int>(m_input.size()); }
  QString input() override;

  [[nodiscard]] const PortUrl& url() const { return m_url; }
  [[nodiscard]] Phase phase() const { return m_phase; }
  [[nodiscard]] bool hungUp() const { return m_phase == Phase::HungUp; }
  // Why the last connection failed or ended; None while it works.
  [[nodiscard]] NetFailure failure() const { return m_failure; }
  // What goes with it: the server's text for a close, the settings it set
  // for a mismatch, the socket's own words for an error.
  [[nodiscard]] QString failureDetail() const { return m_failureDetail; }
  // The failure in words for the user ("closed by the server: Port already
  // in use", "the server set the line to 19200 8E1"); empty for None.
  [[nodiscard]] QString failureText() const;
  [[nodiscard]] QString lineLostReason() const override;
  // The Telnet side of an rfc2217:// connection; null for tcp:// and while
  // the port is closed.
  [[nodiscard]] const Rfc2217Client* telnet() const { return m_telnet.get(); }
  void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

signals:
  // The connection is up and line data flows.
  void connectionReady();
  // The connection failed or ended; failure() says why.
  void connectionLost();

private:
  void onConnected();
  void readChunk();
  void scheduleRead();
  void onBytesWritten();
  void onSocketError();
  void onConnectTimeout();
  void takeIn(const QByteArray& bytes);
  void afterRead();
  void startSettle();
  void endSettle();
  void becomeReady();
  void hangUp(NetFailure why, const QString& detail = {});
  void dropSocket();
  bool send(const QByteArray& bytes);
  void schedulePump();
  void pump();
  void post(int eventNumber);
  void postReceive();
  void postLineErrors(std::uint8_t kinds);

  PortUrl m_url;
  QTcpSocket* m_socket = nullptr;
  std::unique_ptr<Rfc2217Client> m_telnet;
  QTimer* m_connectTimer = nullptr;
  QTimer* m_settleTimer = nullptr;
  std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
  Phase m_phase = Phase::Closed;
  NetFailure m_failure = NetFailure::None;
  QString m_failureDetail;
  LineSettings m_settings;
  QByteArray m_queue; // line bytes not yet handed to the socket
  QByteArray m_input; // line bytes received and not yet read
  // Bytes received before the connection is ready: the server's text if it
  // closes, else the line's first data.
  QByteArray m_early;
  std::uint8_t m_lineErrors = 0; // kinds reported and not yet delivered
  bool m_dataInFlight = false;
  bool m_pumpPosted = false;
  bool m_readPosted = false;
  bool m_receivePosted = false;
  bool m_inSetPortOpen = false;
  int m_number = 1;
  bool m_notifying = false; // configured: notifications are delivered
};

// Finds out, for a startup scan, which network ports open now, without
// blocking the event loop and without waiting for them one by one.
//
// add() starts a connection at once (the same connection and negotiation
// the port itself would make, with a time-out of at most kConnectTimeout),
// so a scan adds all its network ports first, then local devices are probed
// meanwhile, then waitForAll() collects the answers: however many ports are
// unreachable, the scan waits at most one time-out longer. Every
// connection add() made is closed as soon as it has answered; the scan opens
// the port it keeps open through the port's own control. watch() probes such
// a control itself (CommPorts' probe): the one wait for network ports that
// every program uses.
class NetworkProbe : public QObject {
  Q_OBJECT
public:
  struct Result {
    bool answered = false;
    bool opens = false;
    NetFailure failure = NetFailure::None;
    QString detail;
    QString reason; // failureText(): what --list-ports prints
  };

  explicit NetworkProbe(std::chrono::milliseconds timeout = kConnectTimeout, QObject* parent = nullptr);
  ~NetworkProbe() override;

  // The probe's index for result().
  int add(const PortUrl& url);
  // A port's own control probed: its connection is started here and kept
  // once it is ready, for the port's next open (a server that takes one
  // client at a time sees only one); one that fails is left as it failed.
  // The control must outlive the probe's wait.
  int watch(NetworkPortControl& control);
  [[nodiscard]] int pending() const;
  [[nodiscard]] Result result(int index) const;
  // Runs the event loop until every probe has answered.
  void waitForAll();

signals:
  void allAnswered();

private:
  int follow(NetworkPortControl* control, bool owned);
  void settle(int index, bool opens);

  std::chrono::milliseconds m_timeout;
  QList<NetworkPortControl*> m_controls;
  QList<bool> m_owned; // made by add(): closed once it has answered
  QList<Result> m_results;
};

} // namespace telvaro::serial

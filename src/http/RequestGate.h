// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The caps on what a client may send, applied to the bytes as they arrive
// and before Qt's HTTP server reads them: Qt HttpServer 6.4 keeps a whole
// request in memory however long it is, and waits for ever for one larger
// than the socket's read buffer. The gate only frames requests (the head up
// to its blank line, then Content-Length bytes of body); Qt still parses them.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <utility>

namespace telvaro::http {

inline constexpr qsizetype kMaxHeadBytes = 8192; // the request line and its headers
inline constexpr qsizetype kMaxUrlBytes = 2048;  // the request line alone

class RequestGate {
public:
  enum class Verdict {
    Pass,
    HeadTooLarge, // 431
    UrlTooLong,   // 414
    BodyTooLarge, // 413
    NoLength,     // 411: a body without Content-Length (chunked)
    Malformed,    // 400: a Content-Length that is not one
  };
  explicit RequestGate(qsizetype maxBody) : m_maxBody(maxBody) {}

  // The next bytes from the client. Once a verdict other than Pass has
  // come, the connection is to be answered and closed; after the head of
  // an upgrade (a WebSocket) every byte passes.
  [[nodiscard]] Verdict feed(QByteArrayView bytes);
  [[nodiscard]] bool upgraded() const { return m_upgraded; }
  // Whether a head that asked "Expect: 100-continue" for a body within the
  // cap has passed since the last call: the client waits for a 100 before
  // it sends the body (curl does for a body over 1 KiB).
  [[nodiscard]] bool takeContinue() { return std::exchange(m_continue, false); }

private:
  Verdict head(qsizetype end, qsizetype blank);

  qsizetype m_maxBody;
  QByteArray m_head;           // the head seen so far
  std::int64_t m_bodyLeft = 0; // of the request whose head was seen
  bool m_upgraded = false;
  bool m_continue = false;
};

} // namespace telvaro::http

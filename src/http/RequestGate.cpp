// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RequestGate.h"

#include <QList>

#include <algorithm>

namespace telvaro::http {

// Cuts the byte stream into requests without keeping bodies: body bytes are only counted off
// m_bodyLeft, while head bytes gather in m_head across calls until a blank line hands them to
// head(), which sets m_bodyLeft for what follows. One call may pass through several requests sent
// back to back, or end in the middle of one.
RequestGate::Verdict RequestGate::feed(QByteArrayView bytes)
{
  while (!bytes.isEmpty() && !m_upgraded) {
    if (m_bodyLeft > 0) {
      const qsizetype n = static_cast<qsizetype>(std::min<std::int64_t>(m_bodyLeft, bytes.size()));
      m_bodyLeft -= n;
      bytes = bytes.sliced(n);
      continue;
    }
    // Blank lines before a request line are allowed (RFC 9112 2.2).
    if (m_head.isEmpty()) {
      while (!bytes.isEmpty() && (bytes.front() == '\r' || bytes.front() == '\n'))
        bytes = bytes.sliced(1);
      if (bytes.isEmpty())
        break;
    }
    // The size before the new bytes lets both searches step back far enough to find a blank line
    // split between two calls: with 10 bytes held, "\r\n\r\n" may begin at 7.
    const qsizetype before = m_head.size();
    // At most what a head may hold, and one blank line's worth more to find its end.
    const qsizetype room = kMaxHeadBytes + 4 - before;
    const qsizetype take = std::min(room, bytes.size());
    m_head.append(bytes.first(take));
    // The head ends at its first blank line; the parser also takes bare LFs.
    qsizetype end = m_head.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
    qsizetype blank = 4;
    const qsizetype lf = m_head.indexOf("\n\n", std::max<qsizetype>(0, before - 1));
    if (lf >= 0 && (end < 0 || lf < end)) {
      end = lf;
      blank = 2;
    }
    if (end < 0) {
      const qsizetype lineEnd = m_head.indexOf('\n');
      if ((lineEnd < 0 ? m_head.size() : lineEnd) > kMaxUrlBytes)
        return Verdict::UrlTooLong;
      if (m_head.size() > kMaxHeadBytes)
        return Verdict::HeadTooLarge;
      bytes = bytes.sliced(take);
      continue;
    }
    // What followed the blank line belongs to the body or the next request.
    const qsizetype used = end + blank - before;
    // Counted in the new bytes alone: with 10 held and a head of 30 plus a blank line of 4, 24 of
    // them are used.
    bytes = bytes.sliced(used);
    const Verdict v = head(end, blank);
    if (v != Verdict::Pass)
      return v;
  }
  return Verdict::Pass;
}

RequestGate::Verdict RequestGate::head(qsizetype end, qsizetype blank)
{
  const QByteArray text = m_head.left(end);
  m_head.clear();
  if (end + blank > kMaxHeadBytes + 4)
    return Verdict::HeadTooLarge;
  const QList<QByteArray> lines = text.split('\n');
  if (lines.front().size() > kMaxUrlBytes)
    return Verdict::UrlTooLong;
  // -1 stands for no Content-Length yet, so that a repeated header is compared even when the first
  // said 0.
  std::int64_t length = -1;
  bool expectsContinue = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
      bool ok = false;
      // toLongLong() alone would take a sign: "+5" converts to 5, and the digit check is what
      // refuses it. A number too large for 64 bits leaves ok false.
      const qlonglong n = value.toLongLong(&ok);
      if (!ok || n < 0 || value.isEmpty() ||
          !std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return Verdict::Malformed;
      if (length >= 0 && length != n)
        return Verdict::Malformed;
      length = n;
    } else if (name == "transfer-encoding") {
      return Verdict::NoLength;
    } else if (name == "upgrade") {
      m_upgraded = true;
    } else if (name == "expect") {
      expectsContinue = value.toLower() == "100-continue";
    }
  }
  if (length > m_maxBody)
    return Verdict::BodyTooLarge;
  // Without a Content-Length there is no body: -1 becomes 0, and the next byte starts a new head.
  m_bodyLeft = std::max<std::int64_t>(length, 0);
  m_continue = m_continue || (expectsContinue && m_bodyLeft > 0);
  return Verdict::Pass;
}

} // namespace telvaro::http

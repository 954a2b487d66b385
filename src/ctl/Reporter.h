// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What a run of telvaroctl tells: one result line per command per port on
// standard output (text or JSON), errors and the trace on standard error.

#include "Report.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <cstdio>

namespace telvaro::ctl {

// Called from every port's thread.
class Reporter {
public:
  Reporter(std::FILE* out, std::FILE* err, bool json, bool trace);

  void result(const remote::Result& r, int timeoutMs);
  // A frame sent (">") or a reply received ("<"), when tracing.
  void trace(const QString& port, char direction, const QString& text, const QString& note = {});
  void traceNote(const QString& port, const QString& note);
  void error(const QString& message);
  // The errno of the first line that could not be written (standard output
  // full, gone, ...); 0 while every line went out.
  [[nodiscard]] int writeError() const;

private:
  void write(std::FILE* to, const QString& line);
  void writeJson(const QJsonObject& object);
  // Keeps the first failed write of the results (under m_writing).
  void note(std::FILE* to, int error);

  std::FILE* m_out;
  std::FILE* m_err;
  bool m_json;
  bool m_trace;
  QElapsedTimer m_clock;
  mutable QMutex m_writing;
  int m_writeError = 0; // of the results, on m_out
};

} // namespace telvaro::ctl

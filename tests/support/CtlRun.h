// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// telvaroctl as a script runs it: the built program with a command line, no
// display and no Qt platform, judged by its exit status and what it prints.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

struct CtlResult {
  int status = -1;
  bool crashed = true; // or did not end in time
  QString out;
  QString err;
};

struct CtlOptions {
  QByteArray input;              // its standard input
  QString outputFile;            // when given, takes its standard output instead of the test
  std::function<void()> inChild; // runs in the child before exec
};

// One run, started at once and collected by finish().
class CtlRun {
public:
  static constexpr int kRunMs = 30000;

  explicit CtlRun(const QStringList& args, CtlOptions options = {});

  CtlResult finish();
  QProcess& process() { return m_process; }

private:
  QProcess m_process;
};

inline CtlResult RunCtl(const QStringList& args, const QByteArray& input = {})
{
  return CtlRun(args, {.input = input}).finish();
}

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormPolicies.h"

#include <QString>
#include <QWidget>

class QCloseEvent;

namespace telvaro::tk {

// Fixed-size top-level window: no maximise button, centred when shown. It
// owns the repaint and timer-restart policies of the controls and timers
// placed on it.
class Form : public QWidget {
  Q_OBJECT
public:
  explicit Form(QWidget* parent = nullptr);
  void setCaption(const QString& caption);
  // Outer size including the classic border (45 twips each side and bottom,
  // 330 twips above the client area); the client area gets the rest.
  void setOuterSize(int widthTwips, int heightTwips);
  // Raises Load once, before the window is first shown.
  void load();
  // Load if not yet raised, then show the window centred on the screen.
  void showCentred();

  // For every control placed on the form.
  [[nodiscard]] RepaintPolicy& repaints() { return m_repaints; }
  // For every timer of the form.
  [[nodiscard]] TimerRestartPolicy& timerRestarts() { return m_timerRestarts; }

signals:
  // Once, before the window is first shown.
  void Load();
  // The window is closing.
  void Unload();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  bool m_loaded = false;
  RepaintPolicy m_repaints;
  TimerRestartPolicy m_timerRestarts;
};

} // namespace telvaro::tk

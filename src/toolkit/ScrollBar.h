// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "KeepsFocus.h"

#include <QScrollBar>
#include <QString>

namespace telvaro::tk {

// Vertical scroll bar whose Change fires inside a value write from the
// program and once per operator action (a drag fires once, on release). The
// wheel moves it only while it has the focus, as it picks an item of a list.
class ScrollBar : public IgnoresWheelUnfocused<QScrollBar> {
  Q_OBJECT
public:
  ScrollBar(QWidget* parent, const QString& name, RepaintPolicy& repaints);
  void setMax(int value) { setMaximum(value); }
  void setMin(int value) { setMinimum(value); }
  void setSmallChange(int value) { setSingleStep(value); }
  void setLargeChange(int value) { setPageStep(value); }

signals:
  void Change();
};

} // namespace telvaro::tk

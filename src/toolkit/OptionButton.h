// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "KeepsFocus.h"

#include <QRadioButton>
#include <QString>

namespace telvaro::tk {

// Option button: checking it from the program raises Click, as the operator's
// click does, and only the checked member of a group is a Tab stop.
class OptionButton : public KeepsFocus<QRadioButton> {
  Q_OBJECT
public:
  OptionButton(QWidget* parent, const QString& name, RepaintPolicy& repaints);
  void setValue(bool checked);

signals:
  void Click();

private:
  void updateTabStop();
};

} // namespace telvaro::tk

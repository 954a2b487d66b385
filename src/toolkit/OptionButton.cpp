// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "OptionButton.h"

namespace telvaro::tk {

OptionButton::OptionButton(QWidget* parent, const QString& name, RepaintPolicy& repaints) : KeepsFocus(repaints, parent)
{
  setObjectName(name);
  updateTabStop();
  connect(this, &QRadioButton::clicked, this, &OptionButton::Click);
  connect(this, &QRadioButton::toggled, this, [this] { updateTabStop(); });
}

void OptionButton::setValue(bool checked)
{
  if (!checked) {
    setAutoExclusive(false);
    setChecked(false);
    setAutoExclusive(true);
    return;
  }
  setChecked(true);
  emit Click();
}

void OptionButton::updateTabStop()
{
  // The group is one Tab stop, on its checked member; the arrow keys move
  // within it (Qt does that for auto-exclusive buttons).
  setFocusPolicy(isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

} // namespace telvaro::tk

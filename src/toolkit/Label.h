// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormPolicies.h"

#include <QLabel>
#include <QString>

#include <cstdint>

namespace telvaro::tk {

// A text label that skips writes of an unchanged background colour and handles enabled-state
// changes under a GreyRepaintHold.
class Label : public QLabel {
  Q_OBJECT
public:
  Label(QWidget* parent, const QString& name, RepaintPolicy& repaints);
  void setBackColor(std::uint32_t classicColor);
  [[nodiscard]] std::uint32_t backColor() const { return m_backColor; }
  void setSingleBorder();

protected:
  void changeEvent(QEvent* event) override;

private:
  RepaintPolicy& m_repaints;
  // Also 0 before any write, so setBackColor checks autoFillBackground() too; a first write of 0
  // still fills.
  std::uint32_t m_backColor = 0;
};

} // namespace telvaro::tk

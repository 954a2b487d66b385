// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "KeepsFocus.h"

#include <QComboBox>
#include <QString>

namespace telvaro::tk {

// Editable combo box with the classic list semantics: ListIndex is -1 until
// the operator picks an item and becomes -1 again when the text is edited.
// The mouse wheel picks an item only while the list has the focus (see
// IgnoresWheelUnfocused).
class ComboBox : public IgnoresWheelUnfocused<QComboBox> {
  Q_OBJECT
public:
  ComboBox(QWidget* parent, const QString& name, RepaintPolicy& repaints);
  void addListItem(const QString& text);
  [[nodiscard]] int listIndex() const { return m_listIndex; }
  [[nodiscard]] int listCount() const { return count(); }
  [[nodiscard]] QString listText(int index) const { return itemText(index); }
  [[nodiscard]] QString editText() const { return currentText(); }

signals:
  void Click();  // an item was chosen
  void Change(); // the operator edited the text

private:
  void picked(int index);
  class Edit;
  Edit* m_edit = nullptr;
  int m_listIndex = -1;
};

} // namespace telvaro::tk

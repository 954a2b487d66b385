// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ComboBox.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace telvaro::tk {

// The line edit of a combo box. Qt selects a matching item and reports it as
// "activated" when editing finishes (focus lost, Enter); the classic control
// never selects on its own, so those activations are recognised here.
class ComboBox::Edit : public QLineEdit {
public:
  Edit(QWidget* parent, RepaintPolicy& repaints) : QLineEdit(parent), m_repaints(repaints) {}
  bool finishing = false;

protected:
  void changeEvent(QEvent* event) override
  {
    // Disabled with its list, it waits for the list's grey repaint.
    const GreyRepaintHold hold(m_repaints, this, event);
    QLineEdit::changeEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override
  {
    finishing = true;
    QLineEdit::focusOutEvent(event);
    finishing = false;
  }
  void keyPressEvent(QKeyEvent* event) override
  {
    finishing = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QLineEdit::keyPressEvent(event);
    finishing = false;
  }

private:
  RepaintPolicy& m_repaints;
};

ComboBox::ComboBox(QWidget* parent, const QString& name, RepaintPolicy& repaints)
    : IgnoresWheelUnfocused(repaints, parent)
{
  setObjectName(name);
  setEditable(true);
  m_edit = new Edit(this, repaints);
  setLineEdit(m_edit);
  setInsertPolicy(QComboBox::NoInsert);
  setCompleter(nullptr);
  setDuplicatesEnabled(true);
  // Qt's default, WheelFocus, lets a wheel turn over the list take the focus
  // and then pick an item.
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QComboBox::activated, this, &ComboBox::picked);
  connect(m_edit, &QLineEdit::textEdited, this, [this] {
    m_listIndex = -1;
    emit Change();
  });
}

void ComboBox::addListItem(const QString& text)
{
  const QString shown = currentText();
  addItem(text);
  if (m_listIndex < 0) {
    // Qt selects the first item added to an empty list; the classic list
    // keeps "no selection" and its text.
    setCurrentIndex(-1);
    setEditText(shown);
  }
}

void ComboBox::picked(int index)
{
  if (m_edit->finishing) {
    // Qt has matched the typed text to an item; the list keeps what it had.
    return;
  }
  m_listIndex = index;
  emit Click();
}

} // namespace telvaro::tk

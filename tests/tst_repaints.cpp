// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Repaints that wait for a moment. The operating panel's grey look around a
// reply: disabled and enabled again within a display frame, as for a set
// that answers at once, the panel is not painted grey in between; left
// disabled, it is painted grey once the frame has passed, and whatever
// repaints it before then paints it as it is. Its Enabled state changes on
// the ticks it always did. A clicked button: painted released after its
// handler has run (Qt paints it before), or before a box the handler opens.

#include "StatusDisplay.h"
#include "support/FakeWindow.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QtTest>

using namespace telvaro;

namespace {

QList<QWidget*> panelOf(const MainControls& ui)
{
  QList<QWidget*> panel{ui.txt_ch, ui.txt_vol, ui.freCh, ui.scr_ch, ui.scr_vol, ui.cmbAv, ui.cmbDsp};
  for (int i = 0; i < ui.opt.count(); ++i)
    panel << ui.opt(i);
  for (int i = 0; i < ui.btn.count(); ++i)
    panel << ui.btn(i);
  for (int i = kFirstPanelLabel; i < ui.Label.count(); ++i)
    panel << ui.Label(i);
  return panel;
}

// A button's paints, each noted as pressed or released.
class ButtonPaints : public QObject {
public:
  explicit ButtonPaints(QAbstractButton* button) : m_button(button) { button->installEventFilter(this); }
  int released = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override
  {
    if (event->type() == QEvent::Paint && !m_button->isDown())
      ++released;
    return false;
  }

private:
  QAbstractButton* m_button;
};

// The controls of the panel that have been painted while disabled.
class GreyPaints : public QObject {
public:
  explicit GreyPaints(const QList<QWidget*>& panel) : m_panel(panel) { qApp->installEventFilter(this); }
  ~GreyPaints() override { qApp->removeEventFilter(this); }
  QSet<QWidget*> painted;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (m_panel.contains(widget) && !widget->isEnabled())
        painted << widget;
    }
    return false;
  }

private:
  QList<QWidget*> m_panel;
};

struct Rig : FakeWindow {
  Rig() : FakeWindow({.state = StateRunning})
  {
    form->showCentred();
    exposed = QTest::qWaitForWindowExposed(form.get());
    // Whatever the first show has left to paint.
    QTest::qWait(2 * telvaro::tk::kGreyRepaintHoldMs);
  }
  bool exposed = false;

  // The frame goes out; the second tick after it disables the panel.
  void sent()
  {
    form->commands().SendCommand(10);
    comm.raise(telvaro::serial::NotifySend);
    tick(2);
  }
  // The set answers; the second tick after it enables the panel.
  void answered()
  {
    comm.receive(QStringLiteral("OK\r"));
    tick(2);
  }
};

// A form with one button, shown, for the mouse or Space to click.
struct OneButton {
  OneButton()
  {
    window.resize(200, 100);
    button->setText(QStringLiteral("OK"));
    button->setGeometry(10, 10, 80, 30);
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window);
    // Whatever the first show has left to paint.
    QTest::qWait(20);
  }
  void press(bool bySpace)
  {
    if (bySpace)
      QTest::keyPress(button, Qt::Key_Space);
    else
      QTest::mousePress(button, Qt::LeftButton);
  }
  void release(bool bySpace)
  {
    if (bySpace)
      QTest::keyRelease(button, Qt::Key_Space);
    else
      QTest::mouseRelease(button, Qt::LeftButton);
  }
  telvaro::tk::Form window;
  telvaro::tk::Button* button = new telvaro::tk::Button(&window, QStringLiteral("button"), window.repaints());
  bool exposed = false;
};

} // namespace

class tst_repaints : public QObject {
  Q_OBJECT

private slots:
  void quickReplyIsNotPaintedGrey();
  void panelLeftDisabledIsPaintedGrey_data();
  void panelLeftDisabledIsPaintedGrey();
  void clickedButtonIsPaintedReleased_data();
  void clickedButtonIsPaintedReleased();
  void clickHandlerRunsBeforeButtonRepaint_data();
  void clickHandlerRunsBeforeButtonRepaint();
};

void tst_repaints::quickReplyIsNotPaintedGrey()
{
  Rig rig;
  QVERIFY(rig.exposed);
  const QList<QWidget*> panel = panelOf(*rig.ui);
  GreyPaints grey(panel);
  QElapsedTimer clock;
  clock.start();
  rig.sent();
  QVERIFY(!rig.ui->txt_ch->isEnabled());
  QVERIFY(!rig.ui->btn(23)->isEnabled());
  // Here Qt would repaint the panel grey.
  QCoreApplication::processEvents();
  rig.answered();
  const qint64 disabledFor = clock.elapsed();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateRunning);
  QVERIFY(rig.ui->txt_ch->isEnabled());
  QCoreApplication::processEvents();
  // A machine that stalled for a frame in between rightly paints it grey.
  QVERIFY2(
      grey.painted.isEmpty() || disabledFor >= telvaro::tk::kGreyRepaintHoldMs,
      qPrintable(QStringLiteral("%1 controls painted grey within %2 ms").arg(grey.painted.size()).arg(disabledFor)));
}

void tst_repaints::panelLeftDisabledIsPaintedGrey_data()
{
  QTest::addColumn<bool>("windowRepainted"); // else: the frame passes
  QTest::newRow("after a display frame") << false;
  QTest::newRow("the window repainted at once") << true;
}

void tst_repaints::panelLeftDisabledIsPaintedGrey()
{
  QFETCH(bool, windowRepainted);
  Rig rig;
  QVERIFY(rig.exposed);
  const QList<QWidget*> panel = panelOf(*rig.ui);
  GreyPaints grey(panel);
  rig.sent();
  QCOMPARE(rig.form->linkMachine().LinkState(), StateAwaiting);
  if (windowRepainted) {
    // As when the window is uncovered: every control is painted at once,
    // none left out.
    rig.form->repaint();
    QCOMPARE(grey.painted.size(), panel.size());
  }
  QTRY_COMPARE(grey.painted.size(), panel.size());
  rig.answered();
  QVERIFY(rig.ui->txt_ch->isEnabled());
}

void tst_repaints::clickedButtonIsPaintedReleased_data()
{
  QTest::addColumn<bool>("opensBox");
  QTest::newRow("quick handler") << false;
  QTest::newRow("handler opens a box") << true;
}

void tst_repaints::clickedButtonIsPaintedReleased()
{
  QFETCH(bool, opensBox);
  OneButton rig;
  QVERIFY(rig.exposed);
  auto* button = rig.button;
  rig.press(false);
  QCoreApplication::processEvents();
  ButtonPaints paints(button);
  int paintedInBox = -1;
  DialogWatcher watcher(false);
  watcher.afterOpen = [&](QMessageBox* box) {
    QCoreApplication::processEvents();
    paintedInBox = paints.released;
    DialogWatcher::pressOk(box);
  };
  bool clicked = false;
  QObject::connect(button, &telvaro::tk::Button::Click, [&] {
    clicked = true;
    if (opensBox)
      telvaro::tk::showWarning(&rig.window, QStringLiteral("t"), QStringLiteral("x"));
  });
  rig.release(false);
  QVERIFY(clicked);
  if (opensBox)
    QCOMPARE_GT(paintedInBox, 0);
  QTRY_VERIFY(paints.released > 0);
}

void tst_repaints::clickHandlerRunsBeforeButtonRepaint_data()
{
  QTest::addColumn<bool>("bySpace"); // else: the mouse
  QTest::newRow("mouse release") << false;
  QTest::newRow("space release") << true;
}

void tst_repaints::clickHandlerRunsBeforeButtonRepaint()
{
  QFETCH(bool, bySpace);
  OneButton rig;
  QVERIFY(rig.exposed);
  auto* button = rig.button;
  rig.press(bySpace);
  QCoreApplication::processEvents();
  ButtonPaints paints(button);
  int paintedBeforeHandler = -1;
  QObject::connect(button, &telvaro::tk::Button::Click, [&] { paintedBeforeHandler = paints.released; });
  rig.release(bySpace);
  // Qt's own order paints the released button first.
  QCOMPARE(paintedBeforeHandler, 0);
  QTRY_VERIFY(paints.released > 0);
}

QTEST_MAIN(tst_repaints)
#include "tst_repaints.moc"

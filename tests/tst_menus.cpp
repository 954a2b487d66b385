// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The menus Qt gives the text boxes and scroll bars speak Japanese, as every
// other text of the window does, once the program has loaded Qt's own
// catalogue the way it does at startup; and they still do what they did.

#include "support/FakeWindow.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QtTest>

using namespace telvaro;

namespace {

struct Rig : FakeWindow {
  Rig() : FakeWindow({.state = StateRunning}) { form->showCentred(); }
};

// Opens the context menu of `w` as a right click does, records its items and
// picks `item` the way the operator does (highlight, Return).
void pickFromContextMenu(QWidget* w, const QString& item, QStringList& items)
{
  bool seen = false;
  QTimer::singleShot(0, w, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
      return;
    seen = true;
    QAction* picked = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator())
        continue;
      // The shortcut, if any, follows a tab.
      items << action->text().section(QLatin1Char('\t'), 0, 0);
      if (items.last() == item)
        picked = action;
    }
    if (!picked) {
      menu->close();
      return;
    }
    menu->setActiveAction(picked);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  // The right button's press gives the control the focus first.
  w->setFocus(Qt::MouseFocusReason);
  const QPoint pos = w->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, pos, w->mapToGlobal(pos));
  QApplication::sendEvent(w, &event);
  // A text box's menu is a popup that returns at once, a scroll bar's runs
  // its own loop until it closes.
  QTRY_VERIFY_WITH_TIMEOUT(seen, 5000);
  QTRY_VERIFY(!QApplication::activePopupWidget());
}

} // namespace

class tst_menus : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void contextMenus_data();
  void contextMenus();
};

void tst_menus::initTestCase()
{
  DialogWatcher::quietOffscreenWarnings();
  QVERIFY2(telvaro::tk::installQtTranslations(),
           "Qt's Japanese catalogue (qt6-translations-l10n, scripts/deps installs it)");
}

void tst_menus::contextMenus_data()
{
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("english"); // the same item untranslated
  QTest::addColumn<QString>("sent");
  QTest::addColumn<QString>("selected"); // of a text box afterwards
  QTest::addColumn<QString>("clipboard");
  QTest::newRow("txtRcvMsg, select all") << QStringLiteral("txtRcvMsg") << QStringLiteral(u"すべてを選択")
                                         << QStringLiteral("Select All") << QString() << QStringLiteral("OK")
                                         << QString();
  QTest::newRow("txtRcvMsg, copy") << QStringLiteral("txtRcvMsg") << QStringLiteral(u"コピー(&C)")
                                   << QStringLiteral("&Copy") << QString() << QStringLiteral("OK")
                                   << QStringLiteral("OK");
  QTest::newRow("txt_ch, select all") << QStringLiteral("txt_ch") << QStringLiteral(u"すべてを選択")
                                      << QStringLiteral("Select All") << QString() << QStringLiteral("1") << QString();
  QTest::newRow("scr_ch, top") << QStringLiteral("scr_ch") << QStringLiteral(u"上端にスクロール")
                               << QStringLiteral("Top") << QStringLiteral("CTBD000 \r") << QString() << QString();
  QTest::newRow("scr_vol, bottom") << QStringLiteral("scr_vol") << QStringLiteral(u"下端にスクロール")
                                   << QStringLiteral("Bottom") << QStringLiteral("VOLM60  \r") << QString()
                                   << QString();
}

void tst_menus::contextMenus()
{
  QFETCH(QString, control);
  QFETCH(QString, item);
  QFETCH(QString, english);
  QFETCH(QString, sent);
  QFETCH(QString, selected);
  QFETCH(QString, clipboard);
  Rig rig;
  QVERIFY(QTest::qWaitForWindowActive(rig.form.get()));
  rig.ui->txtRcvMsg->setText(QStringLiteral("OK"));
  QApplication::clipboard()->clear();
  auto* w = rig.form->findChild<QWidget*>(control);
  QVERIFY(w);
  if (clipboard.size() > 0)
    rig.ui->txtRcvMsg->selectAll();

  QStringList items;
  pickFromContextMenu(w, item, items);
  QVERIFY2(items.contains(item), qPrintable(items.join(QLatin1Char('|'))));
  QVERIFY(!items.contains(english));
  QCOMPARE(rig.takeWritten(), sent);
  if (auto* box = qobject_cast<QLineEdit*>(w))
    QCOMPARE(box->selectedText(), selected);
  QCOMPARE(QApplication::clipboard()->text(), clipboard);
}

QTEST_MAIN(tst_menus)
#include "tst_menus.moc"

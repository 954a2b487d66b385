// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The communication error messages: every text in full, the warning box that
// shows it, and boxes opened over each other while the program runs on.

#include "MainWindow.h"
#include "Toolkit.h"
#include "WarningDialogs.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QtTest>

#include <array>

namespace {

// What the operator must see for each message code: a headline, then the
// causes and the remedies, which most messages share.
using Lines = QStringList;

const Lines kCableCauses{QStringLiteral(u"ケーブルが外れていませんか？"),
                         QStringLiteral(u"または断線していませんか？")};
const Lines kCableRemedies{QStringLiteral(u"ケーブルを繋げ直して下さい。"),
                           QStringLiteral(u"解消されない場合はケーブルを交換して下さい。")};

struct Expected {
  const char16_t* headline;
  Lines causes;
  Lines remedies;
};

const std::array<Expected, 15> kExpected{{
    {u"テレビから応答がありませんでした。", kCableCauses, kCableRemedies},
    {u"COMポートエラー",
     {QStringLiteral(u"使用できないCOMポートの可能性があります。"),
      QStringLiteral(u"または他のアプリケーションが使用している場合があります。")},
     {QStringLiteral(u"他のCOMポートを使用して下さい。"),
      QStringLiteral(u"COMポートを使用しているアプリケーションを終了させて下さい。")}},
    {u"中断信号を受信しました。", kCableCauses, kCableRemedies},
    {u"CTSタイムアウトが発生しました。", kCableCauses, kCableRemedies},
    {u"DSRタイムアウトが発生しました。", kCableCauses, kCableRemedies},
    {u"フレーム エラーが発生しました。", kCableCauses, kCableRemedies},
    {u"ポート オーバーランが発生しました。", kCableCauses, kCableRemedies},
    {u"CDタイムアウトが発生しました。", kCableCauses, kCableRemedies},
    {u"受信バッファ オーバーフローが発生しました。", kCableCauses, kCableRemedies},
    {u"パリティ エラーが発生しました。", kCableCauses, kCableRemedies},
    {u"送信バッファがいっぱいです。", kCableCauses, kCableRemedies},
    {u"予期しないDCBエラーが発生しました。", kCableCauses, kCableRemedies},
    {u"その他の通信エラーが発生しました。", kCableCauses, kCableRemedies},
    {u"テレビから異常を示す応答がありました。",
     {QStringLiteral(u"通信エラーまたは送信コマンドに異常があります。"),
      QStringLiteral(u"または使用できないコマンドの可能性があります。")},
     {QStringLiteral(u"通信コマンドを確認して下さい。")}},
    // The no-reply message while connecting also suspects the port.
    {u"テレビから応答がありませんでした。", kCableCauses + Lines{QStringLiteral(u"COMポートが間違っていませんか？")},
     kCableRemedies + Lines{QStringLiteral(u"COMポートを変更して下さい。")}},
}};

// Lines joined by CR LF: headline, blank, "要因：", causes, blank, "対策：", remedies.
QString expectedText(int code)
{
  const Expected& e = kExpected.at(static_cast<std::size_t>(code));
  const Lines lines = Lines{QString::fromUtf16(e.headline), QString(), QStringLiteral(u"要因：")} + e.causes +
                      Lines{QString(), QStringLiteral(u"対策：")} + e.remedies;
  return lines.join(QStringLiteral("\r\n"));
}

QString textOf(const QMessageBox* box)
{
  return box->property("classicText").toString();
}

// Presses OK on whatever box is still open after a long while, so that a
// box nobody closes fails the test instead of hanging it.
class HangGuard : public QObject {
public:
  HangGuard()
  {
    m_timer.setInterval(30000);
    connect(&m_timer, &QTimer::timeout, this, [] {
      for (QMessageBox* box : DialogWatcher::openBoxes())
        DialogWatcher::pressOk(box);
    });
    m_timer.start();
  }

private:
  QTimer m_timer;
};

constexpr int kFramingError = 1004;
constexpr int kParityError = 1009;

} // namespace

class tst_errors : public QObject {
  Q_OBJECT

private slots:
  void text_data();
  void text();
  void characters_data();
  void characters();
  void warningBox_data();
  void warningBox();
  void secondLineErrorOpensOverFirstAndClosesFirst();
  void repeatedLineErrorOpensOneBoxWhileProgramRunsOn();
};

void tst_errors::text_data()
{
  QTest::addColumn<int>("code");
  for (int code = 0; code <= 14; ++code)
    QTest::addRow("code %d", code) << code;
}

void tst_errors::text()
{
  QFETCH(int, code);
  QCOMPARE(telvaro::errors::CommErrorText(code), expectedText(code));
}

void tst_errors::characters_data()
{
  QTest::addColumn<int>("code");
  QTest::addColumn<bool>("blankInHeadline");
  for (int code = 0; code <= 14; ++code)
    QTest::addRow("code %d", code) << code << (code == 5 || code == 6 || code == 8 || code == 9);
}

void tst_errors::characters()
{
  // By code point, independent of how the texts above were typed: question
  // marks and colons full-width, full stops ideographic, letters and the
  // headline blanks plain ASCII.
  QFETCH(int, code);
  QFETCH(bool, blankInHeadline);
  const QString text = telvaro::errors::CommErrorText(code);
  const QStringList lines = text.split(QStringLiteral("\r\n"));

  for (const QChar c : text) {
    const char16_t u = c.unicode();
    QVERIFY2(u != u'?' && u != u':' && u != u'.' && u != 0x3000 && u != 0xFF0E,
             qPrintable(QStringLiteral("U+%1").arg(u, 4, 16, QLatin1Char('0'))));
    // Of the full-width ASCII forms only the question mark and the colon.
    QVERIFY2(u < 0xFF01 || u > 0xFF5E || u == 0xFF1F || u == 0xFF1A,
             qPrintable(QStringLiteral("U+%1").arg(u, 4, 16, QLatin1Char('0'))));
  }
  QCOMPARE(lines.at(0).count(QChar(0x20)), blankInHeadline ? 1 : 0);
  QCOMPARE(lines.at(2), QString(QChar(0x8981)) + QChar(0x56E0) + QChar(0xFF1A));
  QVERIFY(lines.at(3).endsWith(QChar(0xFF1F)) || lines.at(3).endsWith(QChar(0x3002)));
  QVERIFY(lines.last().endsWith(QChar(0x3002)));
  QVERIFY(!text.endsWith(QLatin1Char('\n')));
}

void tst_errors::warningBox_data()
{
  text_data();
}

void tst_errors::warningBox()
{
  QFETCH(int, code);
  HangGuard guard;
  DialogWatcher watcher;
  QList<QAbstractButton*> buttons;
  QMessageBox::StandardButtons standardButtons;
  bool modal = false;
  QStringList shownLines;
  watcher.afterOpen = [&](QMessageBox* box) {
    buttons = box->buttons();
    standardButtons = box->standardButtons();
    modal = box->isModal();
    shownLines = box->text().split(QLatin1Char('\n'));
  };
  telvaro::errors::WarningDialogs dialogs(nullptr);

  dialogs.ShowCommError(static_cast<telvaro::errors::MessageCode>(code));

  // Returned only once the box was seen and closed.
  QCOMPARE(watcher.shown.size(), 1);
  QVERIFY(DialogWatcher::openBoxes().isEmpty());
  QCOMPARE(watcher.shown[0].title, QStringLiteral(u"通信エラー"));
  QCOMPARE(watcher.shown[0].icon, int(QMessageBox::Warning));
  QCOMPARE(watcher.shown[0].text, expectedText(code));
  QCOMPARE(buttons.size(), 1);
  QCOMPARE(standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY(modal);
  QCOMPARE(shownLines, expectedText(code).split(QStringLiteral("\r\n")));
}

// The window with its own warning boxes, loaded (not shown), ticking.
WindowOptions loadedWithItsBoxes()
{
  WindowOptions options = AsTheProgramRunsIt();
  options.shown = false;
  return options;
}

void tst_errors::secondLineErrorOpensOverFirstAndClosesFirst()
{
  HangGuard guard;
  FakeWindow w(loadedWithItsBoxes());
  telvaro::MainWindow& form = *w.form;
  FakeCommControl& comm = w.comm;
  DialogWatcher watcher(false);
  QStringList order;
  QStringList openWhileBoth;
  bool secondOnTop = false;
  QPointer<QMessageBox> framingBox;

  watcher.afterOpen = [&](QMessageBox* box) {
    if (textOf(box) == expectedText(5)) {
      framingBox = box;
      order << QStringLiteral("framing opened");
      // Delivered inside the framing box's event loop.
      QTimer::singleShot(0, &form, [&] {
        comm.raise(kParityError);
        order << QStringLiteral("parity returned");
        QTimer::singleShot(0, &form, [&] {
          order << QStringLiteral("boxes left %1").arg(DialogWatcher::openBoxes().size());
          if (framingBox)
            DialogWatcher::pressOk(framingBox);
        });
      });
    } else if (textOf(box) == expectedText(9)) {
      order << QStringLiteral("parity opened");
      for (QMessageBox* open : DialogWatcher::openBoxes())
        openWhileBoth << textOf(open);
      secondOnTop = QApplication::activeModalWidget() == box;
      QPointer<QMessageBox> parityBox(box);
      QTimer::singleShot(0, &form, [parityBox] {
        if (parityBox)
          DialogWatcher::pressOk(parityBox);
      });
    }
  };

  comm.raise(kFramingError);
  order << QStringLiteral("framing returned");

  QCOMPARE(order, (QStringList{QStringLiteral("framing opened"), QStringLiteral("parity opened"),
                               QStringLiteral("parity returned"), QStringLiteral("boxes left 1"),
                               QStringLiteral("framing returned")}));
  QStringList bothTexts{expectedText(5), expectedText(9)};
  bothTexts.sort();
  openWhileBoth.sort();
  QCOMPARE(openWhileBoth, bothTexts);
  QVERIFY(secondOnTop);
  QVERIFY(DialogWatcher::openBoxes().isEmpty());
}

void tst_errors::repeatedLineErrorOpensOneBoxWhileProgramRunsOn()
{
  HangGuard guard;
  FakeWindow w(loadedWithItsBoxes());
  telvaro::MainWindow& form = *w.form;
  FakeCommControl& comm = w.comm;
  DialogWatcher watcher(false);
  int boxesAfterBurst = -1;
  quint32 bitsAfterReply = 0;
  QString lastReply;
  QString shownReply;
  bool ticked = false;
  int extraBoxes = 0;
  QPointer<QMessageBox> firstBox;

  watcher.afterOpen = [&](QMessageBox* box) {
    if (firstBox) {
      // A second box for the same error: close it, and end the burst early.
      ++extraBoxes;
      DialogWatcher::pressOk(box);
      return;
    }
    firstBox = box;
    QPointer<QMessageBox> framingBox(box);
    QTimer::singleShot(0, &form, [&, framingBox] {
      for (int i = 0; i < 10000 && extraBoxes == 0; ++i)
        comm.raise(kFramingError);
      boxesAfterBurst = static_cast<int>(DialogWatcher::openBoxes().size());

      comm.receive(QStringLiteral("OK\r"));
      bitsAfterReply = form.linkMachine().EventBits().value();
      lastReply = form.engine().lastReply();
      shownReply = form.ui.txtRcvMsg->text();

      // The window's own tick timer writes the status label again.
      form.ui.lblSts->setText(QString());
      auto* poll = new QTimer(&form);
      connect(poll, &QTimer::timeout, &form, [&, poll, framingBox] {
        if (form.ui.lblSts->text() != QStringLiteral(u"停止中"))
          return;
        ticked = true;
        poll->stop();
        if (framingBox)
          DialogWatcher::pressOk(framingBox);
      });
      poll->start(1);
    });
  };

  comm.raise(kFramingError);

  QCOMPARE(watcher.shown.size(), 1);
  QCOMPARE(watcher.shown[0].text, expectedText(5));
  QCOMPARE(extraBoxes, 0);
  QCOMPARE(boxesAfterBurst, 1);
  QCOMPARE(bitsAfterReply, quint32{telvaro::EvReplyOk});
  QCOMPARE(lastReply, QStringLiteral("OK"));
  QCOMPARE(shownReply, QStringLiteral("OK"));
  QVERIFY(ticked);
  QVERIFY(DialogWatcher::openBoxes().isEmpty());

  // Once its box has closed, the same error opens a box again. (The watcher
  // may take the new box for the old one, which stood at the same address.)
  watcher.afterOpen = nullptr;
  QStringList reopened;
  QTimer::singleShot(0, &form, [&] {
    for (QMessageBox* box : DialogWatcher::openBoxes()) {
      reopened << textOf(box);
      DialogWatcher::pressOk(box);
    }
  });
  comm.raise(kFramingError);
  QCOMPARE(reopened, QStringList{expectedText(5)});
}

QTEST_MAIN(tst_errors)
#include "tst_errors.moc"

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The activity lamps: lit by a frame or a reception, dark again after a
// counted number of refreshes, read from their files every time.

#include "MainWindow.h"
#include "support/Dialogs.h"
#include "support/FakeWindow.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

using telvaro::MainWindow;

namespace {

// The trailing slash lets callers append a bare file name. The path comes from the application
// object, so this may be called only once QTEST_MAIN has created it.
QString shippedPictures()
{
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pic/");
}

// A file that is absent or does not decode gives a null image rather than an error;
// shippedFilesAre23x23x24 rules that out for the four lamp files.
QImage shipped(const char* name)
{
  return QImage(shippedPictures() + QLatin1String(name));
}

// A program folder whose pic/ holds the named lamp files.
struct Folder {
  // Deleted with its contents when the Folder goes, so each test declares its Folder before the
  // Rig that reads from it.
  QTemporaryDir dir;
  explicit Folder(std::initializer_list<const char*> files)
  {
    QDir(dir.path()).mkdir(QStringLiteral("pic"));
    for (const char* f : files)
      QFile::copy(shippedPictures() + QLatin1String(f), dir.filePath(QStringLiteral("pic/") + QLatin1String(f)));
  }
  [[nodiscard]] QString path() const { return dir.path(); }
};

struct Rig : FakeWindow {
  explicit Rig(const QString& folder) : FakeWindow({.usablePorts = {1}, .programFolder = folder, .tickByHand = false})
  {
  }
  // Calls the link's lamp update directly, so a test counts refreshes exactly instead of waiting
  // for a timer.
  void refresh(int times)
  {
    for (int i = 0; i < times; ++i)
      form->serialLink().UpdateLamps();
  }
};

} // namespace

class tst_lamps : public QObject {
  Q_OBJECT

private slots:
  void shippedFilesAre23x23x24();
  void twentiethRefreshLoadsTheOffFiles();
  void litLampGoesDarkWithinTwentyRefreshes_data();
  void litLampGoesDarkWithinTwentyRefreshes();
  void missingFilesKeepTheBuiltInPictures_data();
  void missingFilesKeepTheBuiltInPictures();
  void unreadableOffFileKeepsTheLampLit();
  void filesAreReadOnEveryRefresh_data();
  void filesAreReadOnEveryRefresh();
};

void tst_lamps::shippedFilesAre23x23x24()
{
  for (const char* name : {"lamp_blue_on.bmp", "lamp_blue_off.bmp", "lamp_red_on.bmp", "lamp_red_off.bmp"}) {
    const QImage image = shipped(name);
    QVERIFY2(!image.isNull(), name);
    QCOMPARE(image.size(), QSize(23, 23));
    QCOMPARE(image.depth(), 32); // QImage holds a 24-bit bitmap as RGB32
    QCOMPARE(QImageReader(shippedPictures() + QLatin1String(name)).format(), QByteArray("bmp"));
  }
  // Were these two equal, the other tests could not tell a lit blue lamp from a dark one.
  QVERIFY(shipped("lamp_blue_on.bmp") != shipped("lamp_blue_off.bmp"));
}

void tst_lamps::twentiethRefreshLoadsTheOffFiles()
{
  Folder folder{"lamp_blue_on.bmp", "lamp_blue_off.bmp", "lamp_red_on.bmp", "lamp_red_off.bmp"};
  Rig rig(folder.path());
  // Taken before any refresh: the window starts with a picture of its own, and 19 refreshes must
  // leave it alone.
  const QImage builtInBlue = rig.form->ui.PicBlue->picture();
  rig.refresh(19);
  QCOMPARE(rig.form->ui.PicBlue->picture(), builtInBlue);
  rig.refresh(1);
  QCOMPARE(rig.form->ui.PicBlue->picture(), shipped("lamp_blue_off.bmp"));
  QCOMPARE(rig.form->ui.PicRed->picture(), shipped("lamp_red_off.bmp"));
  // The count is back at zero after the twentieth refresh, ready for the next round of twenty.
  QCOMPARE(rig.form->serialLink().LampHoldTx(), std::int16_t(0));
}

void tst_lamps::litLampGoesDarkWithinTwentyRefreshes_data()
{
  QTest::addColumn<int>("refreshesBefore"); // refreshes between startup and the frame
  QTest::newRow("right after startup") << 0;
  QTest::newRow("counter at 7") << 7;
  // Here the reception's own call is the twentieth: the blue lamp goes dark at once, while the red
  // one, lit by that same reception, waits a whole round.
  QTest::newRow("counter at 19") << 19;
}

void tst_lamps::litLampGoesDarkWithinTwentyRefreshes()
{
  QFETCH(int, refreshesBefore);
  Folder folder{"lamp_blue_on.bmp", "lamp_blue_off.bmp", "lamp_red_on.bmp", "lamp_red_off.bmp"};
  Rig rig(folder.path());
  rig.refresh(refreshesBefore);
  rig.form->commands().SendCommand(10);
  QCOMPARE(rig.form->ui.PicBlue->picture(), shipped("lamp_blue_on.bmp"));
  rig.comm.receive(QStringLiteral("OK\r"));
  QCOMPARE(rig.form->ui.PicRed->picture(), shipped("lamp_red_on.bmp"));

  // Refresh calls after the frame, the reception's own call being the first;
  // it counts for the transmit lamp too.
  auto blueDark = [&] { return rig.form->ui.PicBlue->picture() == shipped("lamp_blue_off.bmp"); };
  // Zero means not seen dark yet, so a lamp that never goes dark fails the range checks below.
  int blueDarkAfter = blueDark() ? 1 : 0;
  int redDarkAfter = 0;
  // Runs to 21 because a red lamp lit on the twentieth call needs twenty more.
  for (int call = 2; call <= 21; ++call) {
    rig.refresh(1);
    if (!blueDarkAfter && blueDark())
      blueDarkAfter = call;
    // Counted from the reception, whose own call is number 1, hence one less than the call number.
    if (!redDarkAfter && rig.form->ui.PicRed->picture() == shipped("lamp_red_off.bmp"))
      redDarkAfter = call - 1;
  }
  QVERIFY(blueDarkAfter >= 1 && blueDarkAfter <= 20);
  QVERIFY(redDarkAfter >= 1 && redDarkAfter <= 20);
  // The counter is not restarted by lighting: it goes on from where it stood.
  QCOMPARE(blueDarkAfter, 20 - refreshesBefore % 20);
  // The reception has already used one call, hence the + 1. Starting from 0, 7 and 19 refreshes,
  // blue goes dark after 20, 13 and 1 calls, red after 19, 12 and 20.
  QCOMPARE(redDarkAfter, 20 - (refreshesBefore + 1) % 20);
}

void tst_lamps::missingFilesKeepTheBuiltInPictures_data()
{
  QTest::addColumn<bool>("withFolder");
  QTest::newRow("no pic folder") << false;
  QTest::newRow("empty pic folder") << true;
}

void tst_lamps::missingFilesKeepTheBuiltInPictures()
{
  QFETCH(bool, withFolder);
  // An empty list still creates pic/, which is the second row; the first row removes it again, as
  // rmdir can do only while it is empty.
  Folder folder{};
  if (!withFolder)
    QDir(folder.path()).rmdir(QStringLiteral("pic"));
  Rig rig(folder.path());
  const QImage blue = rig.form->ui.PicBlue->picture();
  const QImage red = rig.form->ui.PicRed->picture();
  for (int i = 0; i < 3; ++i) {
    rig.form->commands().SendCommand(i);
    rig.comm.receive(QStringLiteral("OK\r"));
    // More than one full round, so each pass tries the off files as well as the on files, wherever
    // the count stands.
    rig.refresh(25);
  }
  QCOMPARE(rig.form->ui.PicBlue->picture(), blue);
  QCOMPARE(rig.form->ui.PicRed->picture(), red);
  // A picture that cannot be loaded is passed over without a message box.
  QVERIFY(rig.recorder.codes.isEmpty());
}

void tst_lamps::unreadableOffFileKeepsTheLampLit()
{
  Folder folder{"lamp_blue_on.bmp", "lamp_red_on.bmp", "lamp_red_off.bmp"};
  QFile garbage(folder.dir.filePath(QStringLiteral("pic/lamp_blue_off.bmp")));
  QVERIFY(garbage.open(QIODevice::WriteOnly));
  garbage.write("not a bitmap");
  garbage.close();
  Rig rig(folder.path());
  rig.form->commands().SendCommand(0);
  // Three full rounds, each trying the garbage file again.
  rig.refresh(60);
  QCOMPARE(rig.form->ui.PicBlue->picture(), shipped("lamp_blue_on.bmp"));
  // Red's good off file was loaded, which shows that the count did run out and that blue stayed
  // lit only because of its own file.
  QCOMPARE(rig.form->ui.PicRed->picture(), shipped("lamp_red_off.bmp"));
}

void tst_lamps::filesAreReadOnEveryRefresh_data()
{
  QTest::addColumn<bool>("litBefore"); // the receive lamp lit and dark again before the file changes
  QTest::addColumn<QString>("replaced");
  QTest::addColumn<QString>("by");
  QTest::newRow("the shown file") << false << "lamp_red_off.bmp"
                                  << "lamp_blue_on.bmp";
  QTest::newRow("a file shown before") << true << "lamp_red_on.bmp"
                                       << "lamp_blue_on.bmp";
  // The lamp is already dark and must look unchanged when lit; a remembered picture would show the
  // old lit one.
  QTest::newRow("given the other's contents") << true << "lamp_red_on.bmp"
                                              << "lamp_red_off.bmp";
}

void tst_lamps::filesAreReadOnEveryRefresh()
{
  // Replacing a file while the program runs shows at the next refresh that
  // needs it: nothing is cached.
  QFETCH(bool, litBefore);
  QFETCH(QString, replaced);
  QFETCH(QString, by);
  Folder folder{"lamp_blue_on.bmp", "lamp_blue_off.bmp", "lamp_red_on.bmp", "lamp_red_off.bmp"};
  Rig rig(folder.path());
  if (litBefore)
    rig.comm.receive(QStringLiteral("OK\r"));
  // With litBefore the reception has counted once, so the off files load at the nineteenth of
  // these; without it, at the twentieth.
  rig.refresh(20);
  QCOMPARE(rig.form->ui.PicRed->picture(), shipped("lamp_red_off.bmp"));
  const QString path = folder.dir.filePath(QStringLiteral("pic/") + replaced);
  // QFile::copy does not overwrite an existing file, so the old one has to go first.
  QVERIFY(QFile::remove(path));
  QVERIFY(QFile::copy(shippedPictures() + by, path));
  // The on file is read when a reception lights the lamp, the off file when a round of twenty
  // ends, so each row triggers the read of the file it replaced.
  if (replaced == QStringLiteral("lamp_red_on.bmp"))
    rig.comm.receive(QStringLiteral("OK\r"));
  else
    rig.refresh(20);
  QCOMPARE(rig.form->ui.PicRed->picture(), QImage(shippedPictures() + by));
}

QTEST_MAIN(tst_lamps)
#include "tst_lamps.moc"

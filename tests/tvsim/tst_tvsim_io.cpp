// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "faultinjector.h"
#include "lineframer.h"
#include "outputqueue.h"
#include "simoptions.h"

#include <QTest>

using namespace std::chrono_literals;
using tvsim::Clock;
using tvsim::Fault;
using tvsim::FaultInjector;
using tvsim::FaultSettings;
using tvsim::FaultSetup;
using tvsim::LineFramer;
using tvsim::OutputQueue;
using tvsim::Pacing;
using tvsim::ReplyKind;

// Checks the input and output parts around the simulated set, each on its own: LineFramer cuts
// received bytes into lines at CR, FaultInjector picks a fault and builds the reply's wire bytes,
// OutputQueue gives each of those bytes a due time, and parseControlLine turns a line of options
// into a FaultSetup. Nothing here waits or opens a device: times are handed to the queue as
// arguments, and random choices come from seeds, so runs repeat exactly. The metatype declarations
// let these types be used as columns in the test tables.
Q_DECLARE_METATYPE(tvsim::Fault)
Q_DECLARE_METATYPE(tvsim::ReplyKind)
Q_DECLARE_METATYPE(tvsim::FaultSetup)

namespace {

// A fixed origin for the virtual clock: the queue never reads the real one.
const Clock::time_point t0 = Clock::time_point{} + 1000s;

// Due times of all queued bytes, relative to t0, read through the public interface.
QList<qint64> dueTimesNs(OutputQueue& queue)
{
  QList<qint64> times;
  // nextDue() gives nothing once the queue is empty, which ends the loop. Reading the times
  // therefore uses up the queue, and a caller cannot look at its bytes afterwards.
  while (const auto due = queue.nextDue()) {
    times.append(std::chrono::duration_cast<std::chrono::nanoseconds>(*due - t0).count());
    queue.consume(1);
  }
  return times;
}

// The fixed default seed keeps tests that don't name one repeatable. Settings not passed in stay
// at their defaults.
FaultSettings faults(double drop, double err, quint64 seed = 1)
{
  FaultSettings settings;
  settings.dropProbability = drop;
  settings.errorProbability = err;
  settings.seed = seed;
  return settings;
}

// Each call to next() moves the injector on, so a second draw from the same injector continues the
// sequence instead of restarting it.
QList<Fault> draw(FaultInjector& injector, int count)
{
  QList<Fault> out;
  for (int i = 0; i < count; ++i)
    out.append(injector.next());
  return out;
}

} // namespace

// The slots follow the data's path: framing, output timing, fault choice and wire form, then the
// control options. A _data slot supplies the rows for the slot it is named after.
class TvsimIoTest : public QObject {
  Q_OBJECT

private slots:
  void framing_data();
  void framing();
  void longLinesAreBoundedAndRefused_data();
  void longLinesAreBoundedAndRefused();

  void schedule_data();
  void schedule();
  void repliesQueueBehindEachOther();
  void clearedQueueStartsOnAnIdleLine();
  void dueGivesOnlyBytesWhoseTimeHasCome();

  void faultChoice_data();
  void faultChoice();
  void seedMakesFaultsReproducible();
  void faultRatesFollowProbabilities();
  void noiseDoesNotShiftFaults();
  void wireReply_data();
  void wireReply();
  void noiseIsPrintableWithoutCr();

  void controlLines_data();
  void controlLines();
};

void TvsimIoTest::framing_data()
{
  QTest::addColumn<QByteArrayList>("chunks");
  QTest::addColumn<QByteArrayList>("lines");

  QTest::newRow("one frame") << QByteArrayList{"POWR1   \r"} << QByteArrayList{"POWR1   "};
  QTest::newRow("two frames in one chunk")
      << QByteArrayList{"POWR1   \rMUTE1   \r"} << QByteArrayList{"POWR1   ", "MUTE1   "};
  // The line is complete only when the third chunk brings the CR. The "MU" after it stays in the
  // framer and must not be reported.
  QTest::newRow("frame split over chunks") << QByteArrayList{"PO", "WR1 ", "  \rMU"} << QByteArrayList{"POWR1   "};
  // A CR with nothing before it still ends a line, so an empty line is reported and not skipped.
  QTest::newRow("lone CR") << QByteArrayList{"\r"} << QByteArrayList{""};
  QTest::newRow("LF belongs to the next line")
      << QByteArrayList{"MUTE1   \r\nMUTE1   \r"} << QByteArrayList{"MUTE1   ", "\nMUTE1   "};
  QTest::newRow("nothing before the CR") << QByteArrayList{"MUTE1   "} << QByteArrayList{};
  // The sizes are given because the literal starts with a NUL, at which a plain conversion would
  // stop and yield an empty array.
  QTest::newRow("NUL and 0xff are kept") << QByteArrayList{QByteArray("\0\xff\r", 3)}
                                         << QByteArrayList{QByteArray("\0\xff", 2)};
}

void TvsimIoTest::framing()
{
  QFETCH(QByteArrayList, chunks);
  QFETCH(QByteArrayList, lines);

  // One framer serves all chunks of a row, since it has to carry an unfinished line from one
  // feed() to the next.
  LineFramer framer;
  QByteArrayList got;
  for (const QByteArray& chunk : chunks) {
    for (const tvsim::Line& line : framer.feed(chunk)) {
      QVERIFY(!line.overflowed());
      // For a line within the limit the counted length and the stored bytes agree. They may differ
      // only after an overflow.
      QCOMPARE(line.length, line.bytes.size());
      got.append(line.bytes);
    }
  }
  QCOMPARE(got, lines);
}

void TvsimIoTest::longLinesAreBoundedAndRefused_data()
{
  QTest::addColumn<qsizetype>("length");
  QTest::addColumn<bool>("overflowed");
  // The limit itself is still allowed, so an off-by-one error shows up in one of the first two
  // rows.
  QTest::newRow("at the limit") << LineFramer::kMaxLineBytes << false;
  QTest::newRow("one past the limit") << LineFramer::kMaxLineBytes + 1 << true;
  QTest::newRow("a megabyte") << qsizetype(1 << 20) << true;
}

void TvsimIoTest::longLinesAreBoundedAndRefused()
{
  QFETCH(qsizetype, length);
  QFETCH(bool, overflowed);

  LineFramer framer;
  const QByteArray chunk(4096, 'x');
  for (qsizetype sent = 0; sent < length; sent += chunk.size()) {
    // No CR has been sent yet, so no line may come out. The last piece is shortened to make the
    // total exactly the row's length.
    QVERIFY(framer.feed(QByteArrayView(chunk).first(std::min(chunk.size(), length - sent))).isEmpty());
    // Checked after every chunk, because a line that never ends must not make the buffer grow with
    // it.
    QVERIFY(framer.bufferedBytes() <= LineFramer::kMaxLineBytes);
  }
  const QList<tvsim::Line> lines = framer.feed("\rMUTE1   \r");
  QCOMPARE(lines.size(), 2);
  // The length counts the bytes that were dropped too, so the megabyte row reports 1048576
  // although far less was buffered.
  QCOMPARE(lines[0].length, length);
  QCOMPARE(lines[0].overflowed(), overflowed);
  // the next line starts clean
  QCOMPARE(lines[1].bytes, QByteArray("MUTE1   "));
  QVERIFY(!lines[1].overflowed());
}

void TvsimIoTest::schedule_data()
{
  QTest::addColumn<qint64>("byteTimeNs");
  QTest::addColumn<qint64>("delayNs");
  QTest::addColumn<qint64>("gapNs");
  QTest::addColumn<QList<qint64>>("dueNs"); // for the 3 bytes of one reply queued at t0

  // 10 / 9600 s is 1041666.67 ns, cut to whole nanoseconds.
  const qint64 b = 1'041'666; // ten bits a byte at 9600 baud
  const qint64 ms = 1'000'000;
  QTest::newRow("unpaced") << qint64(0) << qint64(0) << qint64(0) << QList<qint64>{0, 0, 0};
  QTest::newRow("9600 baud") << b << qint64(0) << qint64(0) << QList<qint64>{b, 2 * b, 3 * b};
  // The delay holds back the reply once. It is not added again for each byte, so all three are due
  // at 50 ms.
  QTest::newRow("delayed") << qint64(0) << 50 * ms << qint64(0) << QList<qint64>{50 * ms, 50 * ms, 50 * ms};
  QTest::newRow("delayed at 9600 baud") << b << 50 * ms << qint64(0)
                                        << QList<qint64>{50 * ms + b, 50 * ms + 2 * b, 50 * ms + 3 * b};
  QTest::newRow("split") << qint64(0) << qint64(0) << 4 * ms << QList<qint64>{0, 4 * ms, 8 * ms};
  // The gap runs from the start of one byte to the start of the next. Bytes start at 0, 4 and 8 ms
  // and each is due one byte time later, so the spacing stays 4 ms.
  QTest::newRow("split at 9600 baud") << b << qint64(0) << 4 * ms << QList<qint64>{b, 4 * ms + b, 8 * ms + b};
}

void TvsimIoTest::schedule()
{
  QFETCH(qint64, byteTimeNs);
  QFETCH(qint64, delayNs);
  QFETCH(qint64, gapNs);
  QFETCH(QList<qint64>, dueNs);

  OutputQueue queue(
      Pacing{std::chrono::nanoseconds(byteTimeNs), std::chrono::nanoseconds(delayNs), std::chrono::nanoseconds(gapNs)});
  // Three bytes, counting the CR, match the three due times in each row.
  queue.enqueue("OK\r", t0);
  QCOMPARE(dueTimesNs(queue), dueNs);
}

void TvsimIoTest::repliesQueueBehindEachOther()
{
  const qint64 b = tvsim::kByteTimeAt9600.count();
  OutputQueue queue(Pacing{tvsim::kByteTimeAt9600, 0ns, 0ns});
  queue.enqueue("OK\r", t0);
  // This reply starts when the first one ends, at three byte times, so its first byte is due at
  // four.
  queue.enqueue("20\r", t0 + 1ns); // the first reply is still on the line
  // The line has been idle since six byte times, so this reply counts from its own time and not
  // from the end of the last one.
  queue.enqueue("OK\r", t0 + 1s);  // long after the line went quiet
  const qint64 later = std::chrono::nanoseconds(1s).count();
  QCOMPARE(dueTimesNs(queue),
           (QList<qint64>{b, 2 * b, 3 * b, 4 * b, 5 * b, 6 * b, later + b, later + 2 * b, later + 3 * b}));
}

// Replies thrown away when a client leaves must not hold back the next client's.
void TvsimIoTest::clearedQueueStartsOnAnIdleLine()
{
  const qint64 b = tvsim::kByteTimeAt9600.count();
  OutputQueue queue(Pacing{tvsim::kByteTimeAt9600, 0ns, 0ns});
  // These 300 bytes book the line for 300 byte times.
  for (int i = 0; i < 100; ++i)
    queue.enqueue("OK\r", t0);
  queue.clear();
  QVERIFY(queue.isEmpty());
  QVERIFY(!queue.nextDue());
  // If clear() dropped the bytes but kept the line booked, the first byte here would be due after
  // 301 byte times instead of one.
  queue.enqueue("OK\r", t0 + 1ns);
  QCOMPARE(dueTimesNs(queue), (QList<qint64>{1 + b, 1 + 2 * b, 1 + 3 * b}));
}

void TvsimIoTest::dueGivesOnlyBytesWhoseTimeHasCome()
{
  const auto b = tvsim::kByteTimeAt9600;
  OutputQueue queue(Pacing{b, 0ns, 0ns});
  queue.enqueue("OK\r", t0);
  // At 9600 baud a byte is due when it has been fully sent, so nothing is ready at the moment of
  // queueing.
  QVERIFY(!queue.hasDue(t0));
  QCOMPARE(queue.due(t0), QByteArray());
  // due() only looks. The same first byte comes back in the next calls until consume() removes it.
  QCOMPARE(queue.due(t0 + b), QByteArray("O"));
  // One nanosecond before its time the CR must still be held back, and exactly at its time it must
  // be given.
  QCOMPARE(queue.due(t0 + 3 * b - 1ns), QByteArray("OK"));
  QCOMPARE(queue.due(t0 + 3 * b), QByteArray("OK\r"));
  queue.consume(2); // a write that only took two bytes
  QCOMPARE(queue.due(t0 + 3 * b), QByteArray("\r"));
  // Only one byte is left, so asking for more than that must just empty the queue.
  queue.consume(5);
  QVERIFY(queue.isEmpty());
  QCOMPARE(queue.due(t0 + 1s), QByteArray());
}

void TvsimIoTest::faultChoice_data()
{
  QTest::addColumn<bool>("silent");
  QTest::addColumn<double>("drop");
  QTest::addColumn<double>("err");
  QTest::addColumn<Fault>("expected");

  QTest::newRow("no faults") << false << 0.0 << 0.0 << Fault::None;
  QTest::newRow("silent") << true << 0.0 << 0.0 << Fault::Silence;
  // The rows fix the order of precedence: silence comes before drop, and drop before error.
  QTest::newRow("silent beats drop") << true << 1.0 << 0.0 << Fault::Silence;
  QTest::newRow("always drop") << false << 1.0 << 0.0 << Fault::Drop;
  QTest::newRow("always err") << false << 0.0 << 1.0 << Fault::Error;
  QTest::newRow("drop beats err") << false << 1.0 << 1.0 << Fault::Drop;
}

void TvsimIoTest::faultChoice()
{
  QFETCH(bool, silent);
  QFETCH(double, drop);
  QFETCH(double, err);
  QFETCH(Fault, expected);

  FaultSettings settings = faults(drop, err);
  settings.silent = silent;
  FaultInjector injector(settings);
  // Probabilities of 0 and 1 have to hold on every draw, whatever random number comes up, so a
  // thousand draws must all agree.
  QCOMPARE(draw(injector, 1000), QList<Fault>(1000, expected));
}

void TvsimIoTest::seedMakesFaultsReproducible()
{
  FaultInjector a(faults(0.3, 0.3, 42));
  FaultInjector b(faults(0.3, 0.3, 42));
  FaultInjector c(faults(0.3, 0.3, 43));
  const QList<Fault> first = draw(a, 1000);
  QCOMPARE(draw(b, 1000), first);
  // Neighbouring seeds must not give the same sequence, which would happen if the seed were
  // ignored.
  QVERIFY(draw(c, 1000) != first);
}

void TvsimIoTest::faultRatesFollowProbabilities()
{
  // The seed is fixed, so this test cannot fail now and then by chance.
  FaultInjector injector(faults(0.3, 0.2, 7));
  const QList<Fault> got = draw(injector, 20000);
  const double drops = double(got.count(Fault::Drop)) / got.size();
  const double errors = double(got.count(Fault::Error)) / got.size();
  QVERIFY2(drops > 0.28 && drops < 0.32, qPrintable(QString::number(drops)));
  // The error rate is a share of all replies. Applied only to the 0.7 left after drops, 0.2 would
  // come out near 0.14 and fall outside these bounds.
  QVERIFY2(errors > 0.18 && errors < 0.22, qPrintable(QString::number(errors)));
}

void TvsimIoTest::noiseDoesNotShiftFaults()
{
  FaultInjector quiet(faults(0.5, 0.0, 9));
  FaultSettings noisySettings = faults(0.5, 0.0, 9);
  noisySettings.noiseLength = 5;
  FaultInjector noisy(noisySettings);
  for (int i = 0; i < 200; ++i) {
    QCOMPARE(noisy.next(), quiet.next());
    // Making noise uses random numbers as well. If it took them from the sequence that picks
    // faults, the two injectors would soon disagree in next().
    noisy.wireReply("OK", ReplyKind::Ok);
    quiet.wireReply("OK", ReplyKind::Ok);
  }
}

void TvsimIoTest::wireReply_data()
{
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<ReplyKind>("kind");
  QTest::addColumn<bool>("valueSuffix");
  QTest::addColumn<QByteArray>("wire");

  QTest::newRow("OK") << QByteArray("OK") << ReplyKind::Ok << false << QByteArray("OK\r");
  QTest::newRow("value") << QByteArray("25") << ReplyKind::Value << false << QByteArray("25\r");
  // The suffix goes between the value and the CR, and the kind decides whether it is added, not
  // the text of the reply.
  QTest::newRow("value with suffix") << QByteArray("25") << ReplyKind::Value << true << QByteArray("25OK\r");
  QTest::newRow("suffix leaves OK alone") << QByteArray("OK") << ReplyKind::Ok << true << QByteArray("OK\r");
  QTest::newRow("suffix leaves ERR alone") << QByteArray("ERR") << ReplyKind::Error << true << QByteArray("ERR\r");
}

void TvsimIoTest::wireReply()
{
  QFETCH(QByteArray, reply);
  QFETCH(ReplyKind, kind);
  QFETCH(bool, valueSuffix);
  QFETCH(QByteArray, wire);

  FaultSettings settings;
  settings.valueSuffix = valueSuffix;
  FaultInjector injector(settings);
  // wireReply() only builds the bytes. Choosing a fault is left to next(), which is not called
  // here.
  QCOMPARE(injector.wireReply(reply, kind), wire);
}

void TvsimIoTest::noiseIsPrintableWithoutCr()
{
  FaultSettings settings;
  settings.noiseLength = 500;
  FaultInjector injector(settings);
  const QByteArray wire = injector.wireReply("OK", ReplyKind::Ok);
  // 500 noise bytes, the two of "OK" and the CR. The noise comes first, so the reply stays whole
  // at the end.
  QCOMPARE(wire.size(), 503);
  QVERIFY(wire.endsWith("OK\r"));
  // A CR inside the noise would cut the line early at the receiver. The bounds also refuse spaces
  // and bytes above 127, whether char is signed or not.
  for (const char c : wire.first(500))
    QVERIFY2(c > ' ' && c <= '~', qPrintable(QString::number(static_cast<unsigned char>(c))));
}

void TvsimIoTest::controlLines_data()
{
  QTest::addColumn<QString>("line");
  QTest::addColumn<FaultSetup>("setup");
  QTest::addColumn<QString>("error"); // empty: taken

  QTest::newRow("empty: the defaults") << QString() << FaultSetup() << QString();
  FaultSetup err;
  err.faults.errorProbability = 1.0;
  QTest::newRow("one option, the rest at defaults") << QStringLiteral("--err 1") << err << QString();
  // Each option in the long line below has its field set here, so an option that is read but not
  // stored makes the comparison fail.
  FaultSetup all;
  all.pacing = false;
  all.delayMs = 40;
  all.split = true;
  all.hangupAfter = 2;
  all.faults = {.silent = true,
                .dropProbability = 0.25,
                .errorProbability = 0.5,
                .seed = 9,
                .noiseLength = 3,
                .valueSuffix = true};
  // Tabs, leading and doubled spaces, a value after "=" and a number without its leading zero all
  // have to be understood.
  QTest::newRow("every option, spaced and spelled as on the command line")
      << QStringLiteral(" --no-pacing\t--delay=40 --split  --hangup-after 2 --silent --drop 0.25 --err .5 "
                        "--seed 9 --noise 3 --value-suffix")
      << all << QString();

  // One bad value refuses the line even though the option before it is valid.
  QTest::newRow("bad value") << QStringLiteral("--err 1 --drop 2") << FaultSetup()
                             << QStringLiteral("--drop needs a probability from 0 to 1");
  QTest::newRow("unknown option") << QStringLiteral("--bogus") << FaultSetup() << QStringLiteral("'bogus'");
  QTest::newRow("missing value") << QStringLiteral("--seed") << FaultSetup() << QStringLiteral("'--seed'");
  // A flag takes no value, so the word after it is left over as an argument of its own.
  QTest::newRow("a flag given a value") << QStringLiteral("--value-suffix OK") << FaultSetup()
                                        << QStringLiteral("unexpected argument 'OK'");
  for (const char* startOnly : {"--link /tmp/tv", "--device /dev/null", "--control", "--help", "--version"}) {
    const QString line = QString::fromLatin1(startOnly);
    // section() keeps the text before the first space, so the message is expected to name the
    // option without its value: "--link can only be given at start".
    QTest::addRow("start only: %s", startOnly)
        << line << FaultSetup() << line.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" can only be given at start");
  }
}

void TvsimIoTest::controlLines()
{
  QFETCH(QString, line);
  QFETCH(FaultSetup, setup);
  QFETCH(QString, error);

  const tvsim::ControlResult result = tvsim::parseControlLine(line);
  // An empty error column means the line must be accepted. For refused lines the setup column is
  // only a filler and is not compared.
  QCOMPARE(result.ok, error.isEmpty());
  if (result.ok)
    QVERIFY(result.setup == setup);
  else
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
}

QTEST_GUILESS_MAIN(TvsimIoTest)
#include "tst_tvsim_io.moc"

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The table of commands and what is derived from it: every row's words
// parse to its frame and to the fields its acknowledgement sets, and the
// usage, the help, the completion words, the MQTT fields and the hub's
// entities each cover every row and agree with the parser. A row added to
// the table is checked here without a line of this test changing.

#include "Catalogue.h"
#include "Commands.h"
#include "Discovery.h"
#include "Topics.h"
#include "Vocabulary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <map>
#include <set>

using namespace Qt::StringLiterals;
using namespace telvaro;
using namespace telvaro::remote;

namespace {

// Walks the tables of commands, buttons, picture lists and bands and holds what is derived from
// them against the parser. A line of words becomes a Request, whose frame and acknowledged fields
// are compared with those worked out from the row. Usage, help, listing and completion words are
// checked against each other and by parsing them. The hub's discovery configs are read back as
// JSON, and the payloads they name are sent through the parsers to see that the state reported is
// the one the hub expects.
QString text(std::string_view s)
{
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The length goes along in both overloads because a string view need not end in a null character.
QString text(std::u16string_view s)
{
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// An object, so the order of the fields does not count in a comparison. volumeSet is needed for a
// relative volume, whose outcome the request alone does not tell.
QJsonObject fieldsOf(const Request& r, std::optional<std::int16_t> volumeSet = {})
{
  QJsonObject o;
  for (const AcknowledgedField& f : AcknowledgedFields(r, volumeSet))
    o.insert(f.field, f.value);
  return o;
}

// Splits at every single space, so two in a row would give the parser an empty word, and a caption
// with a space in it arrives as several words.
std::optional<Request> parsed(const QString& line, QString* error = nullptr)
{
  return ParseRequest(line.split(QLatin1Char(' ')), error);
}

// Drops the last character of the frame text; the expected frames here are the eight characters
// before it, such as "VOLM60  ".
QString frameOf(const Request& r)
{
  return r.frameText().chopped(1);
}

// The numbers a usage line gives as ranges ("1-6", "0-60") or alone.
std::set<int> numbersIn(const QString& usage)
{
  std::set<int> numbers;
  // The character after a number is only looked at, not consumed, so it can also open the next
  // match: in "off|30|60" the bar after 30 leads in 60.
  static const QRegularExpression word(QStringLiteral("(?:^|[ |])(\\d+)(?:-(\\d+))?(?=$|[ |,])"));
  for (auto it = word.globalMatch(usage); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const int low = m.captured(1).toInt();
    // "1-6" gives 1 to 6; a number alone is a range of one.
    const int high = m.hasCaptured(2) ? m.captured(2).toInt() : low;
    for (int n = low; n <= high; ++n)
      numbers.insert(n);
  }
  return numbers;
}

} // namespace

class tst_vocabulary : public QObject {
  Q_OBJECT
private slots:
  void everyRowParses_data();
  void everyRowParses();
  void relativeVolumeIsKnownOnceSet();
  void everyCommandIsDescribed();
  void completionAgreesWithUsage();
  void fieldsAndEntitiesFromTheTable();
};

void tst_vocabulary::everyRowParses_data()
{
  QTest::addColumn<QString>("words");
  QTest::addColumn<QString>("frame");
  QTest::addColumn<QJsonObject>("fields");
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    const ButtonEntry& b = kButtons[i];
    const QString word = text(b.words->word);
    const QString choice = text(b.choice);
    QJsonObject fields;
    // With no field expected, the row also checks that the acknowledgement of such a button sets
    // none.
    if (b.tells) {
      bool isNumber = false;
      const int n = choice.toInt(&isNumber);
      // The JSON type is checked too: the number 30 and the text "30" do not compare equal.
      fields.insert(word, b.words->numericChoices && isNumber ? QJsonValue(n) : QJsonValue(choice));
    }
    const QString said = choice.isEmpty() ? word : word + QLatin1Char(' ') + choice;
    QTest::addRow("button %zu: %s", i, qPrintable(said)) << said << text(b.command) << fields;
    // The alias changes only what is said; the field still reports the choice itself.
    if (!b.alias.empty())
      QTest::addRow("button %zu: %s, alias", i, qPrintable(said))
          << word + QLatin1Char(' ') + text(b.alias) << text(b.command) << fields;
    // Upper case is the same command.
    QTest::addRow("button %zu: %s, upper case", i, qPrintable(said)) << said.toUpper() << text(b.command) << fields;
  }
  for (const PictureList& list : kPictureLists) {
    const QString word = text(list.words->word);
    // The commands of a list share their first four characters, taken here from the one just
    // before the list's first. The result is dereferenced unchecked, so first - 1 must have a
    // fixed text.
    const QString prefix = telvaro::FixedCommandText(list.first - 1)->left(4);
    // Item 0 has a frame but no entry in the list's items, so no field is expected.
    QTest::addRow("%s 0", qPrintable(word))
        << word + QStringLiteral(" 0") << prefix + QStringLiteral("0   ") << QJsonObject{};
    for (std::size_t k = 0; k < list.items.size(); ++k) {
      // Items count from 1. Prefix, one digit and three spaces make eight characters, which holds
      // for up to nine items.
      const QString frame = prefix + QString::number(k + 1) + QStringLiteral("   ");
      const QJsonObject fields{{word, text(list.items[k].name)}};
      QTest::addRow("%s %zu", qPrintable(word), k + 1)
          << QStringLiteral("%1 %2").arg(word).arg(k + 1) << frame << fields;
      QTest::addRow("%s %s", qPrintable(word), qPrintable(text(list.items[k].name)))
          << word + QLatin1Char(' ') + text(list.items[k].name) << frame << fields;
      QTest::addRow("%s, item %zu by its text", qPrintable(word), k + 1)
          << word + QLatin1Char(' ') + text(list.items[k].caption) << frame << fields;
    }
  }
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    const BandEntry& b = kBands[i];
    const QString word = text(kChannel.word);
    // The band's highest channel, and one past it taken as the highest.
    const QString frame =
        text(b.prefix) + QString::number(b.high).rightJustified(3, QLatin1Char('0')) + QLatin1Char(' ');
    // Both rows below expect this: the band by its name even when it was given by number, and the
    // highest channel even when one more was asked for.
    const QJsonObject fields{{text(kBandField), text(b.name)}, {word, b.high}};
    QTest::addRow("channel on %s", qPrintable(text(b.name)))
        << QStringLiteral("%1 %2 %3").arg(word, text(b.name)).arg(b.high) << frame << fields;
    QTest::addRow("channel on band %zu, past its end", i + 1)
        << QStringLiteral("%1 %2 %3").arg(word).arg(i + 1).arg(b.high + 1) << frame << fields;
  }
  // No band is named, so the digital one is taken, and 7 is padded to three digits.
  QTest::newRow("channel on the first band")
      << u"channel 7"_s << u"CTBD007 "_s << QJsonObject{{u"band"_s, u"digital"_s}, {u"channel"_s, 7}};
  // 99 is lowered to 60 in the frame and in the field alike.
  QTest::newRow("volume, taken into its range")
      << u"volume 99"_s << u"VOLM60  "_s << QJsonObject{{u"volume"_s, kVolumeMax}};
  QTest::newRow("the volume query") << u"volume"_s << u"VOLM??  "_s << QJsonObject{};
  // The frame is padded to eight characters, but raw words set no field.
  QTest::newRow("raw, whatever it means") << u"raw POWR1"_s << u"POWR1   "_s << QJsonObject{};
}

void tst_vocabulary::everyRowParses()
{
  QFETCH(QString, words);
  QFETCH(QString, frame);
  QFETCH(QJsonObject, fields);
  QString error;
  const std::optional<Request> r = parsed(words, &error);
  // Ends a failed row with the parser's own message before r is dereferenced.
  QVERIFY2(r, qPrintable(error));
  QCOMPARE(frameOf(*r), frame);
  QCOMPARE(fieldsOf(*r), fields);
}

void tst_vocabulary::relativeVolumeIsKnownOnceSet()
{
  const std::optional<Request> r = parsed(u"volume +3"_s);
  QVERIFY(r && r->relativeVolume);
  QCOMPARE(frameOf(*r), u"VOLM??  "_s); // read back first
  QCOMPARE(fieldsOf(*r), QJsonObject{});
  // The final volume has to be handed in: 23 would be 20 read back plus 3.
  QCOMPARE(fieldsOf(*r, 23), (QJsonObject{{u"volume"_s, 23}}));
}

void tst_vocabulary::everyCommandIsDescribed()
{
  const QString help = CommandHelp();
  const auto completion = CompletionWords();
  std::map<QString, QStringList> words(completion.begin(), completion.end());
  // Equal sizes, with each command's word looked up below, leave no room for a completion entry
  // without a command.
  QCOMPARE(words.size(), kCommands.size());
  QStringList listed;
  for (const ListedCommand& c : CommandListing())
    listed << c.usage;
  for (const CommandEntry* c : kCommands) {
    const QString word = text(c->word);
    const QString usage = UsageOf(word);
    QVERIFY2(usage.startsWith(word), qPrintable(word));
    // A help line is two spaces and the usage. The first line has no line break before it, hence
    // the second test.
    QVERIFY2(help.contains(QStringLiteral("\n  %1").arg(usage)) || help.startsWith(QStringLiteral("  ") + usage),
             qPrintable(usage));
    QVERIFY2(words.count(word), qPrintable(word));
    // The word must be the whole usage or end at a space, or a longer command beginning alike
    // would pass for it.
    QVERIFY2(std::any_of(listed.begin(), listed.end(),
                         [&](const QString& l) { return l == word || l.startsWith(word + QLatin1Char(' ')); }),
             qPrintable(word));
    // A misfit is told the usage.
    QString error;
    // Every command must refuse these words, but one that takes free text is not held to the
    // wording of the message.
    QVERIFY(!ParseRequest({word, u"?"_s, u"?"_s, u"?"_s}, &error));
    if (c->takes != Takes::Text)
      QCOMPARE(error, QStringLiteral("'%1 ? ? ?' does not fit %2").arg(word, usage));
  }
  QCOMPARE(UsageOf(u"input"_s), u"input tv|ilink|1-6"_s);
  QCOMPARE(UsageOf(u"sleep"_s), u"sleep off|30|60|90|120|150"_s);
}

void tst_vocabulary::completionAgreesWithUsage()
{
  for (const auto& [command, words] : CompletionWords()) {
    const CommandEntry* c = nullptr;
    for (const CommandEntry* e : kCommands)
      if (text(e->word) == command)
        c = e;
    // Completion words under a name that no command has stop the test here, before c is used.
    QVERIFY(c);
    // Every word offered is taken by the parser (a channel's band with a number after it).
    for (const QString& w : words) {
      QStringList line{command, w};
      // Only a channel word that fails alone gets a number added; for any other command a word
      // that does not parse is an error.
      const bool isBand = c->takes == Takes::Channel && !parsed(command + QLatin1Char(' ') + w);
      if (isBand)
        line << u"1"_s;
      QString error;
      QVERIFY2(ParseRequest(line, &error), qPrintable(line.join(QLatin1Char(' ')) + QStringLiteral(": ") + error));
    }
    // The numbers offered are those the usage says, for the choices and lists.
    if (c->takes == Takes::Choice || c->takes == Takes::Picture) {
      // Sets, so order and repeats do not matter. A usage of "tv|ilink|1-6" asks for 1 to 6, and
      // words that are not numbers are left out on both sides.
      std::set<int> offered;
      for (const QString& w : words) {
        bool isNumber = false;
        const int n = w.toInt(&isNumber);
        if (isNumber)
          offered.insert(n);
      }
      QCOMPARE(offered, numbersIn(UsageOf(command)));
    }
  }
}

void tst_vocabulary::fieldsAndEntitiesFromTheTable()
{
  const service::Topics topics{u"telvaro"_s, u"host"_s, u"homeassistant"_s};
  config::SetSettings set;
  set.id = u"tv1"_s;
  // Keyed by topic, so two configs on one topic would count as one.
  std::map<QString, QJsonObject> configs;
  for (const service::Retained& r : service::DiscoveryConfigs(topics, set))
    configs[r.topic] = QJsonDocument::fromJson(r.payload).object();
  auto entity = [&](const char* component, const QString& object) {
    // Gives the config published for a component and object, or an empty optional, which the
    // callers report with the name they looked for.
    const auto it =
        configs.find(QStringLiteral("homeassistant/%1/host_tv1/%2/config").arg(QLatin1String(component), object));
    return it == configs.end() ? std::optional<QJsonObject>() : it->second;
  };
  // What the hub sends on set/FIELD, taken as that field's command, and
  // the state value its acknowledgement gives.
  auto acknowledged = [&](const QString& field, const QString& payload) -> QJsonValue {
    // The field's message is built directly, without a topic. Unless the payload yields exactly
    // one request, the error text is returned as the value, so that the caller's comparison fails
    // and shows it.
    const service::Inbound in{service::Inbound::Kind::Field, set.id, false, field};
    QString error;
    const auto job = service::ParsePayload(in, payload.toUtf8(), false, &error);
    if (!job || job->size() != 1)
      return QJsonValue(error);
    return fieldsOf(job->front()).value(field);
  };

  // The diagnostics of the state's own members, no command's.
  std::size_t expected = 0;
  // expected grows with each entity looked up, here and below, for the comparison at the end.
  for (const char* member : {"link", "reason", "last_command", "last_outcome"}) {
    ++expected;
    QVERIFY2(entity("sensor", QLatin1String(member)), member);
  }
  for (const CommandEntry* c : kCommands) {
    const QString word = text(c->word);
    // Holds for every command, whichever control the hub gives it, even none.
    QCOMPARE(service::Fields().contains(word), HasField(*c));
    switch (c->hub) {
    case HubControl::None: break;
    case HubControl::Switch: {
      ++expected;
      const auto e = entity("switch", word);
      QVERIFY2(e, qPrintable(word));
      QCOMPARE(e->value(u"command_topic"_s).toString(), topics.ofSet(set.id, u"set/"_s + word));
      // The payload that switches on must come back as the very value the hub takes for on;
      // otherwise its switch would not follow the set.
      QCOMPARE(acknowledged(word, e->value(u"payload_on"_s).toString()), e->value(u"state_on"_s));
      QCOMPARE(acknowledged(word, e->value(u"payload_off"_s).toString()), e->value(u"state_off"_s));
      break;
    }
    case HubControl::Select: {
      ++expected;
      const auto e = entity("select", word);
      QVERIFY2(e, qPrintable(word));
      const QJsonArray options = e->value(u"options"_s).toArray();
      QCOMPARE(options, QJsonArray::fromStringList(ChoiceWords(word)));
      // An empty list would let the loop below pass without checking anything. The loop compares
      // as text, since a numeric choice is reported as the number 30 while its option is "30".
      QVERIFY(!options.isEmpty());
      // An option chosen is the state reported back, as the hub compares them.
      for (const QJsonValue& o : options)
        QCOMPARE(acknowledged(word, o.toString()).toVariant().toString(), o.toString());
      break;
    }
    case HubControl::Number: {
      ++expected;
      const auto e = entity("number", word);
      QVERIFY2(e, qPrintable(word));
      QCOMPARE(e->value(u"min"_s).toInt(), kVolumeMin);
      QCOMPARE(e->value(u"max"_s).toInt(), kVolumeMax);
      QCOMPARE(acknowledged(word, QString::number(kVolumeMax)).toInt(), kVolumeMax);
      break;
    }
    case HubControl::Buttons:
      for (const ButtonEntry& b : kButtons) {
        // A button whose outcome is told as a field gets no entity of this kind; if one were
        // published, the final count would be too high.
        if (b.words != c || b.tells)
          continue;
        ++expected;
        const QString object = b.choice.empty() ? word : word + QLatin1Char('_') + text(b.choice);
        const auto e = entity("button", object);
        QVERIFY2(e, qPrintable(object));
        // The press payload is a line of command words, so it goes through the command parser.
        // With no field to report, the frame is what can be compared.
        const std::optional<Request> r = parsed(e->value(u"payload_press"_s).toString());
        QVERIFY(r);
        QCOMPARE(frameOf(*r), text(b.command));
      }
      break;
    }
  }
  // Catches a config that nothing above asked for, such as one for a command with no hub control.
  QCOMPARE(configs.size(), expected);
}

QTEST_GUILESS_MAIN(tst_vocabulary)
#include "tst_vocabulary.moc"

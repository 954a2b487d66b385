// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The one topic scheme of the service and telvaroctl --broker: the names
// each side makes are the ones the other takes apart, and nothing the
// bridge publishes comes back to it as a command.

#include "TopicScheme.h"

#include <QtTest>

using telvaro::remote::Inbound;
using telvaro::remote::ParseTopic;
using telvaro::remote::TopicScheme;

// Builds topic names with one fixed TopicScheme and checks them twice: against literal names, and
// by giving them to ParseTopic. Each data row holds a built topic with the kind, group flag and
// field it must yield, or no kind where the parser must refuse it. The macro makes the optional
// kind known to Qt's meta-type system, through which the data table stores and fetches it.
Q_DECLARE_METATYPE(std::optional<Inbound::Kind>)

namespace {

// Three different values, so that one put in another's place shows in the expected names.
const TopicScheme kScheme{QStringLiteral("telvaro"), QStringLiteral("hostA"), QStringLiteral("homeassistant")};

} // namespace

class tst_topicscheme : public QObject {
  Q_OBJECT

private slots:
  void names()
  {
    QCOMPARE(kScheme.bridgeStatus(), QStringLiteral("telvaro/bridge/hostA/status"));
    QCOMPARE(kScheme.bridgeInfo(), QStringLiteral("telvaro/bridge/hostA/info"));
    QCOMPARE(kScheme.command(QStringLiteral("tv")), QStringLiteral("telvaro/tv/cmd"));
    QCOMPARE(kScheme.result(QStringLiteral("tv")), QStringLiteral("telvaro/tv/result"));
    QCOMPARE(kScheme.discoveryStatus(), QStringLiteral("homeassistant/status"));
    // The order counts here. Groups need filters of their own because + stands for a single level:
    // telvaro/+/cmd takes telvaro/tv/cmd but not telvaro/group/hall/cmd.
    QCOMPARE(kScheme.subscriptions(),
             (QStringList{QStringLiteral("telvaro/+/cmd"), QStringLiteral("telvaro/+/set/+"),
                          QStringLiteral("telvaro/+/set"), QStringLiteral("telvaro/+/get"),
                          QStringLiteral("telvaro/group/+/cmd"), QStringLiteral("telvaro/group/+/set/+"),
                          QStringLiteral("telvaro/group/+/set"), QStringLiteral("homeassistant/status")}));
    // Without discovery the eighth filter goes away altogether; it must not shrink to a bare
    // /status.
    const TopicScheme noDiscovery{QStringLiteral("telvaro"), QStringLiteral("hostA"), {}};
    QVERIFY(!noDiscovery.subscriptions().contains(QStringLiteral("/status")));
    QCOMPARE(noDiscovery.subscriptions().size(), 7);
  }

  void namesTakenApart_data()
  {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<std::optional<Inbound::Kind>>("kind"); // none: not a command to the bridge
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("field");
    using K = Inbound::Kind;
    const QString tv = QStringLiteral("tv");
    QTest::newRow("telvaroctl's command") << kScheme.command(tv) << std::optional(K::Command) << false << QString();
    QTest::newRow("a field") << kScheme.ofSet(tv, QStringLiteral("set/mute")) << std::optional(K::Field) << false
                             << QStringLiteral("mute");
    QTest::newRow("a JSON object of fields")
        << kScheme.ofSet(tv, QStringLiteral("set")) << std::optional(K::Fields) << false << QString();
    // The target goes in as group/hall and comes out of the parser as hall with the group flag
    // set.
    QTest::newRow("a group's fields") << kScheme.ofSet(QStringLiteral("group/hall"), QStringLiteral("set"))
                                      << std::optional(K::Fields) << true << QString();
    QTest::newRow("a read") << kScheme.ofSet(tv, QStringLiteral("get")) << std::optional(K::Read) << false << QString();
    QTest::newRow("a group's command") << kScheme.command(QStringLiteral("group/hall")) << std::optional(K::Command)
                                       << true << QString();
    // What the bridge itself publishes never reads as a command.
    const std::optional<K> none;
    QTest::newRow("the result") << kScheme.result(tv) << none << false << QString();
    QTest::newRow("telvaroctl's own result topic")
        << kScheme.result(tv) + QStringLiteral("/ctl-0123") << none << false << QString();
    QTest::newRow("the state") << kScheme.ofSet(tv, QStringLiteral("state")) << none << false << QString();
    QTest::newRow("the availability") << kScheme.ofSet(tv, QStringLiteral("availability")) << none << false
                                      << QString();
    // telvaro/bridge/hostA/status has four levels, as a field's topic has, but hostA stands where
    // set would.
    QTest::newRow("the will") << kScheme.bridgeStatus() << none << false << QString();
    QTest::newRow("the bridge's info") << kScheme.bridgeInfo() << none << false << QString();
    // Reads are for single sets: the subscriptions hold no get filter for groups, and the parser
    // refuses such a topic too.
    QTest::newRow("a group's read") << kScheme.ofSet(QStringLiteral("group/hall"), QStringLiteral("get")) << none
                                    << false << QString();
  }
  void namesTakenApart()
  {
    QFETCH(QString, topic);
    QFETCH(std::optional<Inbound::Kind>, kind);
    QFETCH(bool, group);
    QFETCH(QString, field);
    const std::optional<Inbound> in = ParseTopic(kScheme, topic);
    // Past this check both optionals are filled or both are empty, so *kind is read only when it
    // holds a value. The group and field columns of a refused row are not looked at.
    QCOMPARE(bool(in), bool(kind));
    if (!in)
      return;
    QCOMPARE(in->kind, *kind);
    QCOMPARE(in->group, group);
    // The rows use two targets, so the group flag tells which to expect; a row with a third target
    // would need a column for it.
    QCOMPARE(in->target, group ? QStringLiteral("hall") : QStringLiteral("tv"));
    QCOMPARE(in->field, field);
  }
};

QTEST_GUILESS_MAIN(tst_topicscheme)
#include "tst_topicscheme.moc"

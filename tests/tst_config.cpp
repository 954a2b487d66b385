// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The configuration file of telvarod and telvaroctl, read from files the
// test writes: every problem found with its line, the values of a good file,
// the defaults, which changes restart a set, and telvarod --check-config's
// report.

#include "Config.h"
#include "support/FileText.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>

using telvaro::config::CheckConfig;
using telvaro::config::Config;
using telvaro::config::LoadConfig;
using telvaro::config::ReadSecret;
using telvaro::config::SetSettings;

namespace {

// Replaces the file whole and then sets its permission bits. A failed open, a short write or a
// failed chmod gives false, so callers wrap it in QVERIFY and a test never goes on with half a
// file. The default 0600 keeps files of secrets free of the "can be read by others" warning.
bool write(const QString& path, const QByteArray& bytes, int mode = 0600)
{
  QFile f(path);
  // Tests rewrite the same path with shorter text, as passwordFile() does when it goes from
  // "hunter2\r\nsecond line\n" to "hunter2"; the old tail must not survive. Comparing the count
  // with the size catches a short write.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    return false;
  // Closing flushes QFile's buffer, so the bytes are in the file before a test loads it.
  f.close();
  // An explicit chmod, because the umask would cut bits from a mode given at creation, and the
  // expected warnings quote the mode exactly (0644, 0640).
  return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// Every problem as "FILE:LINE: message".
QStringList described(const Config& c, const std::vector<telvaro::config::Problem>& list)
{
  // Serves warnings as well as problems. The order of the list is kept, so comparing the result
  // also checks the order in which problems are reported.
  QStringList out;
  for (const auto& p : list)
    out << c.describe(p);
  return out;
}

} // namespace

// QtTest calls init() before each test function and again before each row of its data, so a test
// starts with a fresh folder holding only the files made there and may overwrite them freely. A
// slot named X_data fills the table that X then fetches row by row. Most tests write a
// configuration, load it with LoadConfig() and compare the described problems and warnings as
// whole lists; the checkConfig tests compare the exit status and both output streams instead.
class tst_config : public QObject {
  Q_OBJECT

private slots:
  void init();
  void problems_data();
  void problems();
  void goodFile();
  void defaults();
  void sameAs();
  void passwordFile();
  void credentials_data();
  void credentials();
  void unitCannotRead_data();
  void unitCannotRead();
  void checkConfigAsRoot();
  void commentAfterAValue();
  void defaultPath_data();
  void defaultPath();
  void checkConfig();
  void installedExample();
  void httpSection_data();
  void httpSection();

private:
  // Replacing the pointer in init() destroys the former QTemporaryDir, which deletes its folder;
  // that is why there is no cleanup() slot.
  std::unique_ptr<QTemporaryDir> m_dir;
  // Only joins names and creates nothing, so it also gives paths of files meant to be absent, such
  // as "gone". It needs the folder that init() makes.
  QString path(const char* name) const { return m_dir->filePath(QString::fromLatin1(name)); }
};

// Lays out the files that the configurations name: a readable secret, an empty file and a symbolic
// link. The data functions refer to them by these names, so renaming one here breaks rows far
// below.
void tst_config::init()
{
  m_dir = std::make_unique<QTemporaryDir>();
  QVERIFY(m_dir->isValid());
  // The line end belongs to the fixture: reading the secret must give "hunter2" without it. Mode
  // 0600 lets goodFile() expect no warnings at all.
  QVERIFY(write(path("secret"), "hunter2\n", 0600));
  // Exists but has no first line, which must be told apart from a file that is absent.
  QVERIFY(write(path("empty"), "", 0600));
  // A second path to the same file, for the row where two sets name one device by different paths.
  // The texts differ, so the clash only shows once the link is resolved.
  QVERIFY(QFile::link(path("secret"), path("alias")));
}

// Each row is the text of a configuration and the complete list of problems it must give. A row
// with one message therefore also proves that the mistake causes no follow-up messages.
void tst_config::problems_data()
{
  // Bytes and not a QString, because one row holds a byte that is not valid UTF-8 and has to reach
  // the file unchanged.
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QStringList>("problems"); // LINE: message, each; %D stands for the test's folder
  // Takes the messages without the file name, which is known only once init() has made the folder;
  // problems() puts it in front.
  auto row = [](const char* tag, const char* file, std::initializer_list<const char*> problems) {
    QStringList list;
    for (const char* p : problems)
      list << QString::fromUtf8(p);
    QTest::newRow(tag) << QByteArray(file) << list;
  };
  row("a key outside a section", "port = 3\n[set tv]\nport = 3\n",
      {"1: 'port': a key outside a section ([mqtt] or [set NAME] comes first)"});
  row("unknown section", "[sets tv]\nport = 3\n",
      {"1: unknown section [sets tv] (there are [mqtt], [http] and [set NAME])"});
  row("set without a name", "[set]\nport = 3\n", {"1: [set] needs a name: [set NAME]"});
  row("header not closed", "[mqtt\nhost = x\n", {"1: a section header ends with ']'"});
  row("unknown set key", "[set tv]\nport = 3\nvolume = 20\n",
      {"3: unknown key 'volume' in [set tv] (port, name, groups, poll, allow_raw)"});
  row("unknown mqtt key", "[mqtt]\npassword = x\n",
      {"2: unknown key 'password' in [mqtt] (host, port, username, password_file, ca_file, cert_file, key_file, "
       "base, node, discovery)"});
  row("no key = value", "[set tv]\nport = 3\npoll 30\n", {"3: not 'key = value', a [section] or a comment"});
  row("no key before =", "[set tv]\nport = 3\n= 30\n", {"3: '= 30': no key before '='"});
  row("duplicate key", "[set tv]\nport = 3\nport = 4\n",
      {"3: 'port' is given twice in this section (first on line 2)"});
  row("duplicate set", "[set tv]\nport = 3\n\n[set tv]\nport = 4\n", {"4: set 'tv' is given twice (first on line 1)"});
  // As with an unknown section, only the header is reported; the valid port under it adds nothing.
  row("second mqtt section", "[mqtt]\nhost = a\n[mqtt]\nport = 1884\n",
      {"3: a second [mqtt] section (the first is on line 1)"});
  // There is no key line to point at, so the problem is put on the section's header.
  row("set without port", "[set tv]\nname = Living room\n", {"1: [set tv] has no port"});
  // A key without a value is reported on its own line, and the set is not said to have no port on
  // top of that.
  row("empty port", "[set tv]\nport =\n", {"2: port needs a value: a device, a port number 1-16 or a URL"});
  // A port is refused as telvaroctl and the service refuse it, with their
  // message.
  row("port 17", "[set tv]\nport = COM17\n", {"2: COM17: port numbers are 1 to 16"});
  row("port 0", "[set tv]\nport = 0\n", {"2: 0: port numbers are 1 to 16"});
  row("relative device", "[set tv]\nport = ttyUSB0\n",
      {"2: ttyUSB0: a device path is absolute (/dev/serial/by-id/...), or give a port number 1-16, tcp:// "
       "or rfc2217://"});
  row("unknown scheme", "[set tv]\nport = udp://10.0.0.5:4001\n",
      {"2: udp://10.0.0.5:4001: no such kind of port (a device, a port number 1-16, tcp:// or rfc2217://)"});
  row("url without port", "[set tv]\nport = tcp://10.0.0.5\n", {"2: tcp://10.0.0.5: no port given (HOST:PORT)"});
  // The brackets keep the colons of the IPv6 address apart from the one before the port. 65536 is
  // the first number above the range.
  row("url port too high", "[set tv]\nport = rfc2217://[::1]:65536\n",
      {"2: rfc2217://[::1]:65536: port \"65536\" is not a number from 1 to 65535"});
  // Passed once, and then the service could not name them.
  row("url with an octal-looking address", "[set octal]\nport = tcp://0177.0.0.1:4000\n",
      {"2: tcp://0177.0.0.1:4000: \"0177.0.0.1\" is not a host name, an IPv4 address or a bracketed IPv6 "
       "address"});
  row("url with a hyphen around the name", "[set bad]\nport = tcp://-bad-:4000\n",
      {"2: tcp://-bad-:4000: \"-bad-\" is not a host name, an IPv4 address or a bracketed IPv6 address"});
  row("url with an underscore in the name", "[set under]\nport = rfc2217://my_host:4000\n",
      {"2: rfc2217://my_host:4000: \"my_host\" is not a host name, an IPv4 address or a bracketed IPv6 "
       "address"});
  row("url with a scoped IPv6 address", "[set tv]\nport = tcp://[fe80::1%eth0]:4000\n",
      {"2: tcp://[fe80::1%eth0]:4000: \"fe80::1%eth0\" is not an IPv6 address"});
  // The broker's host goes by the same rule for addresses as the host in a set's URL, though its
  // message has a different lead.
  row("mqtt host an octal-looking address", "[mqtt]\nhost = 0177.0.0.1\n",
      {"2: host \"0177.0.0.1\" is not a host name, an IPv4 address or a bracketed IPv6 address"});
  // The later set is the one reported, at its header, with the line of the set that had the port
  // first.
  row("two sets on one port", "[set a]\nport = 3\n[set b]\nport = 3\n",
      {"3: [set b] has the port of [set a] (line 1)"});
  row("poll negative", "[set tv]\nport = 3\npoll = -1\n", {"3: poll '-1': whole seconds from 0 (never) to 86400"});
  // A day is 24 * 60 * 60 = 86400 seconds and still allowed; this is one second more.
  row("poll a day and more", "[set tv]\nport = 3\npoll = 86401\n",
      {"3: poll '86401': whole seconds from 0 (never) to 86400"});
  row("poll with a unit", "[set tv]\nport = 3\npoll = 30s\n", {"3: poll '30s': whole seconds from 0 (never) to 86400"});
  row("allow_raw not a truth", "[set tv]\nport = 3\nallow_raw = maybe\n",
      {"3: allow_raw 'maybe': true or false (yes/no, on/off, 1/0)"});
  row("set name with a slash", "[set living/room]\nport = 3\n",
      {"1: set name 'living/room': 1 to 64 letters, digits, '_' or '-' (it is a topic level)"});
  row("set name a wildcard", "[set +]\nport = 3\n",
      {"1: set name '+': 1 to 64 letters, digits, '_' or '-' (it is a topic level)"});
  row("set name too long", "[set aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa]\nport = 3\n",
      {"1: set name 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa': 1 to 64 letters, digits, '_' "
       "or "
       "'-' (it is a topic level)"});
  // Set names become topic levels beside the service's own, so a name that is well formed can
  // still be refused.
  row("set named bridge", "[set bridge]\nport = 3\n", {"1: set name 'bridge' is taken by the service's own topics"});
  row("set named group", "[set group]\nport = 3\n", {"1: set name 'group' is taken by the service's own topics"});
  // The list is split before its names are checked: "hall" passes and only "#" is quoted. The '#'
  // after a comma is part of the value and starts no comment.
  row("group with a hash", "[set tv]\nport = 3\ngroups = hall, #\n",
      {"3: group '#': 1 to 64 letters, digits, '_' or '-' (it is a topic level)"});
  row("group named bridge", "[set tv]\nport = 3\ngroups = bridge\n",
      {"3: group name 'bridge' is taken by the service's own topics"});
  // Its commands would match the subscription to the sets' fields as well.
  row("group named set", "[set tv]\nport = 3\ngroups = hall set\n",
      {"3: group name 'set' is taken by the service's own topics: its commands (group/set/cmd) would also be a set's "
       "field topic and run twice"});
  // Zero is refused for the broker, while [http] accepts it in listen, where it asks for any free
  // port.
  row("mqtt port 0", "[mqtt]\nport = 0\n", {"2: port '0': a TCP port from 1 to 65535"});
  row("mqtt port too high", "[mqtt]\nport = 65536\n", {"2: port '65536': a TCP port from 1 to 65535"});
  // An empty value is an error here, but not for every key: goodFile() gives "discovery =" to
  // switch discovery off.
  row("mqtt host empty", "[mqtt]\nhost =\n", {"2: host needs a value"});
  row("mqtt host a URL", "[mqtt]\nhost = mqtt://hub\n",
      {"2: host 'mqtt://hub': a host name or address, without a scheme or path"});
  row("base with a wildcard", "[mqtt]\nbase = tv/#\n",
      {"2: base 'tv/#': topic levels of letters, digits, '_' or '-', separated by '/'"});
  // Splitting at '/' gives "a", "" and "b"; the empty middle level is what is refused.
  row("base with an empty level", "[mqtt]\nbase = a//b\n",
      {"2: base 'a//b': topic levels of letters, digits, '_' or '-', separated by '/'"});
  row("node with a space", "[mqtt]\nnode = my pc\n",
      {"2: node 'my pc': 1 to 64 letters, digits, '_' or '-' (it is a topic level)"});
  // The three rows on cert_file and key_file use the password file as a certificate. That is
  // enough because loading reports only the combination of keys and does not complain about the
  // content.
  row("cert without key", "[mqtt]\nca_file = secret\ncert_file = secret\n",
      {"3: cert_file needs key_file (the certificate's private key)"});
  row("key without cert", "[mqtt]\nca_file = secret\nkey_file = secret\n",
      {"3: key_file needs cert_file (the certificate it is the key of)"});
  // Both halves of the pair are there, so the single problem is the absent ca_file, reported on
  // the line of cert_file and not a second time for key_file.
  row("cert without ca", "[mqtt]\ncert_file = secret\nkey_file = secret\n",
      {"2: cert_file needs ca_file: TLS is on only with ca_file"});
  // The "./" makes this a path. A bare name in password_file would be taken as a credential of the
  // service's unit and give another message.
  row("missing password file", "[mqtt]\nusername = tv\npassword_file = ./nothing-here\n",
      {"3: password_file '%D/nothing-here': No such file or directory"});
  // "." stands for the configuration's own folder. The expected text has that folder without a
  // trailing "/.", so the path is tidied before it is shown.
  row("password file a folder", "[mqtt]\nusername = tv\npassword_file = .\n",
      {"3: password_file '%D': a directory, not a file"});
  row("empty password file", "[mqtt]\nusername = tv\npassword_file = ./empty\n",
      {"3: password_file '%D/empty': its first line is empty"});
  // A link and its target are one device: the two sets would fight over it.
  row("one device by two paths", "[set a]\nport = %D/secret\n[set b]\nport = %D/alias\n",
      {"3: [set b] has the device of [set a] (line 1): both are '%D/secret'"});
  // The file itself exists and can be read; it is refused for the absent username alone.
  row("password without user", "[mqtt]\npassword_file = ./secret\n",
      {"2: password_file needs username (MQTT sends no password alone)"});
  // A value from the file reaches a terminal escaped.
  row("control characters quoted", "[set tv]\nport = 3\npoll = \x1b[2J\n",
      {"3: poll '\\x1b[2J': whole seconds from 0 (never) to 86400"});
  row("not UTF-8", "[set tv]\nname = caf\xe9\nport = 3\n", {"2: not UTF-8"});
  // Every problem, in line order, not only the first.
  row("several", "[mqtt]\nport = x\n[set a]\npoll = y\n[set b]\nport = 99\nfoo = 1\n",
      {"2: port 'x': a TCP port from 1 to 65535", "3: [set a] has no port",
       "4: poll 'y': whole seconds from 0 (never) to 86400", "6: 99: port numbers are 1 to 16",
       "7: unknown key 'foo' in [set b] (port, name, groups, poll, allow_raw)"});
}

// Writes the row's configuration, loads it and compares the whole list, so a problem too many
// fails the test just as one too few does.
void tst_config::problems()
{
  QFETCH(QByteArray, file);
  QFETCH(QStringList, problems);
  const QString conf = path("telvaro.conf");
  // The folder is new for each row, so its name can only be filled in now. The file gets it in the
  // encoding of file names, the expected messages below as a QString.
  QVERIFY(write(conf, file.replace("%D", QFile::encodeName(m_dir->path()))));
  const Config c = LoadConfig(conf);
  QVERIFY(!c.ok());
  QStringList expected;
  for (const QString& p : problems)
    expected << conf + QLatin1Char(':') + QString(p).replace(QLatin1String("%D"), m_dir->path());
  QCOMPARE(described(c, c.problems), expected);
}

// One file that uses the allowed freedoms together: a CR LF line end, indentation, blanks after a
// value, "key=value" without blanks, both comment signs, an empty value and three kinds of port.
void tst_config::goodFile()
{
  const QString conf = path("telvaro.conf");
  QVERIFY(write(conf, "# the hall's sets\r\n"
                      "[mqtt]\n"
                      "  host = hub.example  \n"
                      "port=8883\n"
                      "username = telvaro\n"
                      "password_file = ./secret\n"
                      "ca_file = secret\n"
                      "cert_file = secret\n"
                      "key_file = secret\n"
                      "base = site/telvaro\n"
                      "node = rack-1\n"
                      "discovery =\n"
                      "\n"
                      "; the big one\n"
                      "[set hall]\n"
                      "port = /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
                      "name = Hall, by the door\n"
                      "groups = ground, all  front,all\n"
                      "poll = 0\n"
                      "allow_raw = Yes\n"
                      "[set kitchen]\n"
                      "port = tcp://10.0.0.5:4001\n"
                      "[set cellar]\n"
                      "port = COM3\n"
                      "allow_raw = off\n"));
  const Config c = LoadConfig(conf);
  QVERIFY2(c.ok(), qPrintable(described(c, c.problems).join(QLatin1Char('\n'))));
  // No warning is expected even though four keys name the same file: sharing it is no fault, and
  // its mode is 0600.
  QVERIFY(c.warnings.empty());
  QVERIFY(c.hasMqtt);
  QCOMPARE(c.mqtt.host, QStringLiteral("hub.example"));
  QCOMPARE(c.mqtt.port, 8883);
  QCOMPARE(c.mqtt.username, QStringLiteral("telvaro"));
  // Paths are taken from the file's folder, whatever the current one is.
  QCOMPARE(c.mqtt.passwordFile, path("secret"));
  // For the TLS files a bare name is a file beside the configuration. In password_file the same
  // bare name would mean a credential, which is why the text above writes "./secret" there.
  QCOMPARE(c.mqtt.caFile, path("secret"));
  QCOMPARE(c.mqtt.certFile, path("secret"));
  QCOMPARE(c.mqtt.keyFile, path("secret"));
  QCOMPARE(c.mqtt.base, QStringLiteral("site/telvaro"));
  QCOMPARE(c.mqtt.node, QStringLiteral("rack-1"));
  QCOMPARE(c.mqtt.discovery, QString()); // off
  // The ids come in the order of the file, not sorted.
  QCOMPARE(c.setIds(), (QStringList{QStringLiteral("hall"), QStringLiteral("kitchen"), QStringLiteral("cellar")}));
  // set() gives a pointer that is null for an unknown id, so it is verified before it is used.
  const SetSettings* hall = c.set(QStringLiteral("hall"));
  QVERIFY(hall);
  QCOMPARE(hall->port, QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"));
  QCOMPARE(hall->name, QStringLiteral("Hall, by the door"));
  // The value "ground, all  front,all" is split at commas and at blanks. That gives ground, all,
  // front, all; the second "all" is dropped and the order of first mention stays.
  QCOMPARE(hall->groups, (QStringList{QStringLiteral("ground"), QStringLiteral("all"), QStringLiteral("front")}));
  // Zero is a real setting that means never polling, and must not be replaced by the default of
  // 30.
  QCOMPARE(hall->pollSeconds, 0);
  // Written "Yes" in the file: the words for true and false are accepted in either case.
  QCOMPARE(hall->allowRaw, true);
  // The line of the header: one comment, the [mqtt] header with its ten keys, a blank line and
  // another comment make 14 lines before it.
  QCOMPARE(hall->line, 15);
  const SetSettings* kitchen = c.set(QStringLiteral("kitchen"));
  QVERIFY(kitchen);
  QCOMPARE(kitchen->port, QStringLiteral("tcp://10.0.0.5:4001"));
  // A set without a name key goes by its id.
  QCOMPARE(kitchen->name, QStringLiteral("kitchen"));
  // Used without a null check because the comparison of setIds() above has already shown that
  // "cellar" is there.
  QCOMPARE(c.set(QStringLiteral("cellar"))->allowRaw, false);
  QCOMPARE(c.set(QStringLiteral("attic")), nullptr);
}

// The smallest good configuration, to pin the values that apply when a key is left out. Changing a
// default means changing it here too.
void tst_config::defaults()
{
  const QString conf = path("telvaro.conf");
  QVERIFY(write(conf, "[set tv]\nport = 1\n"));
  const Config c = LoadConfig(conf);
  QVERIFY(c.ok());
  // The flag says whether the section was in the file. The fields of mqtt are filled with defaults
  // either way, so a caller that needs to know must ask the flag and not look at the host.
  QVERIFY(!c.hasMqtt);
  QCOMPARE(c.mqtt.host, QStringLiteral("localhost"));
  QCOMPARE(c.mqtt.port, 1883);
  QCOMPARE(c.mqtt.base, QStringLiteral("telvaro"));
  QCOMPARE(c.mqtt.discovery, QStringLiteral("homeassistant"));
  QVERIFY(c.mqtt.username.isEmpty() && c.mqtt.passwordFile.isEmpty() && c.mqtt.caFile.isEmpty());
  // The host name, as one topic level.
  QVERIFY(telvaro::config::IsTopicLevel(c.mqtt.node));
  // Works out the expected node from the machine's own name, so the test passes on any host. A
  // name such as "my.pc" becomes "my_pc", since a dot is not allowed in a topic level, and 64 is
  // the longest level accepted.
  QString host = QSysInfo::machineHostName().left(64);
  host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
  // A machine without a name still needs a node, so the fixed word takes its place.
  QCOMPARE(c.mqtt.node, host.isEmpty() ? QStringLiteral("telvaro") : host);
  QCOMPARE(c.sets.size(), std::size_t(1));
  const SetSettings& s = c.sets.front();
  QCOMPARE(s.name, QStringLiteral("tv"));
  QCOMPARE(s.groups, QStringList());
  QCOMPARE(s.pollSeconds, 30);
  QCOMPARE(s.allowRaw, false);

  // An empty file is a configuration without sets; a missing one is a problem.
  QVERIFY(write(conf, ""));
  QVERIFY(LoadConfig(conf).ok());
  const Config missing = LoadConfig(path("absent.conf"));
  // The problem concerns the file as a whole, so the description has no line number between the
  // path and the message.
  QCOMPARE(described(missing, missing.problems),
           QStringList{path("absent.conf") + QStringLiteral(": cannot be read: No such file or directory")});
  // A folder gets a message of its own instead of the system's error for reading one.
  const Config folder = LoadConfig(m_dir->path());
  QCOMPARE(described(folder, folder.problems),
           QStringList{m_dir->path() + QStringLiteral(": a directory, not a configuration file")});
}

// sameAs() decides whether a set has changed between two loads of the file. It has to ignore where
// the set stands and notice each setting that matters for running it.
void tst_config::sameAs()
{
  SetSettings a;
  a.id = QStringLiteral("tv");
  a.port = QStringLiteral("3");
  a.name = QStringLiteral("tv");
  a.line = 4;
  SetSettings moved = a;
  moved.line = 40; // the same set further down the file
  QVERIFY(a.sameAs(moved));
  // One entry for each field that counts. A field added to SetSettings and to the comparison needs
  // an entry here, or nothing shows that it is compared.
  const std::vector<std::function<void(SetSettings&)>> changes{
      [](SetSettings& s) { s.id = QStringLiteral("tv2"); },
      [](SetSettings& s) { s.port = QStringLiteral("4"); },
      [](SetSettings& s) { s.name = QStringLiteral("TV"); },
      [](SetSettings& s) { s.groups = {QStringLiteral("hall")}; },
      [](SetSettings& s) { s.pollSeconds = 0; },
      [](SetSettings& s) { s.allowRaw = true; },
  };
  for (const auto& change : changes) {
    // A new copy each time, so that exactly one field differs. With changes piling up, the first
    // would hide that a later field is not compared.
    SetSettings b = a;
    change(b);
    QVERIFY(!a.sameAs(b));
  }
}

// Covers both sides of a password file: what loading says about its mode, and what ReadSecret()
// takes from its content.
void tst_config::passwordFile()
{
  const QString conf = path("telvaro.conf");
  const QByteArray file = "[mqtt]\nusername = tv\npassword_file = ./secret\n";
  QVERIFY(write(conf, file));
  QVERIFY(LoadConfig(conf).warnings.empty());
  // Readable by others: used, with a warning.
  QVERIFY(write(path("secret"), "hunter2\r\nsecond line\n", 0644));
  const Config c = LoadConfig(conf);
  QVERIFY(c.ok());
  // A warning leaves the configuration usable, which is why ok() holds above. It carries the line
  // of the key, 3, and quotes the mode in octal.
  QCOMPARE(described(c, c.warnings),
           QStringList{conf + QStringLiteral(":3: warning: password_file '%1' can be read by others (mode 0644): chmod "
                                             "600 it")
                                  .arg(path("secret"))});
  // The secret is never kept in the configuration, only where it is.
  QCOMPARE(c.mqtt.passwordFile, path("secret"));
  // The configuration is loaded once and ReadSecret() is called again after each rewrite. The
  // calls see the new content because only the path is kept in the configuration and the file is
  // read each time.
  QString error;
  // From "hunter2\r\nsecond line\n" only the first line counts, and the carriage return goes with
  // the line end.
  QCOMPARE(ReadSecret(c.mqtt.passwordFile, &error), std::optional<QByteArray>("hunter2"));
  QVERIFY(write(path("secret"), "hunter2", 0600)); // no line end at all
  QCOMPARE(ReadSecret(c.mqtt.passwordFile, &error), std::optional<QByteArray>("hunter2"));
  QVERIFY(write(path("secret"), "\n", 0600));
  // An empty first line is a failure with a message, not an empty password; the caller must test
  // the optional before using it.
  QCOMPARE(ReadSecret(c.mqtt.passwordFile, &error), std::nullopt);
  QCOMPARE(error, QStringLiteral("password_file '%1': its first line is empty").arg(path("secret")));
  // 5000 bytes without a line end are above the limit of 4096. The secret is refused and not cut
  // to length, since a shortened password would only fail later at the broker.
  QVERIFY(write(path("secret"), QByteArray(5000, 'x'), 0600));
  QCOMPARE(ReadSecret(c.mqtt.passwordFile, &error), std::nullopt);
  QCOMPARE(error, QStringLiteral("password_file '%1': its first line is longer than 4096 bytes").arg(path("secret")));
  QCOMPARE(ReadSecret(path("gone"), &error), std::nullopt);
  QCOMPARE(error, QStringLiteral("password_file '%1': No such file or directory").arg(path("gone")));
}

// password_file = NAME is the unit's credential NAME: read from
// $CREDENTIALS_DIRECTORY under the unit, and only named elsewhere.
void tst_config::credentials_data()
{
  // The columns set up the unit's surroundings and then name a part of the expected message. An
  // empty part does not mean "anything goes": it demands that there is no message.
  QTest::addColumn<bool>("underUnit");        // CREDENTIALS_DIRECTORY set
  QTest::addColumn<QByteArray>("credential"); // the file in it; null: none
  QTest::addColumn<QString>("problem");       // a part of it; empty: none
  QTest::addColumn<QString>("warning");       // idem
  // The plain case: the variable is set, the file is there, and neither a problem nor a warning
  // may come.
  QTest::newRow("under the unit") << true << QByteArray("pw\n") << QString() << QString();
  QTest::newRow("under the unit, empty (the unit found no file)")
      << true << QByteArray("")
      << QStringLiteral("its first line is empty (is the file that the unit's "
                        "LoadCredential= names there?)")
      << QString();
  // A null QByteArray makes the test write no file, while the empty one in the row above makes an
  // empty file. The two look alike but lead to different messages, so they must not be swapped.
  QTest::newRow("under the unit, not among its credentials")
      << true << QByteArray() << QStringLiteral("the unit has no credential of that name") << QString();
  // The file does exist in this row. Without the variable nothing points to it, so the result is a
  // warning that it was not checked and not a problem.
  QTest::newRow("outside the unit") << false << QByteArray("pw\n") << QString()
                                    << QStringLiteral("is a credential of the service's unit "
                                                      "(LoadCredential=mqtt-password:FILE), which only the unit "
                                                      "has: not checked here");
}

// Plays the part of the service's unit by setting the environment variable, loads a configuration
// that names the credential, then reads the secret by the path the load left behind.
void tst_config::credentials()
{
  QFETCH(bool, underUnit);
  QFETCH(QByteArray, credential);
  QFETCH(QString, problem);
  QFETCH(QString, warning);
  const QString folder = path("credentials");
  QVERIFY(QDir().mkpath(folder));
  // The folder is made in any case, so in the row without a file it is the credential that is
  // absent and not its directory. Mode 0400 gives no right to group or others and so brings no
  // warning.
  if (!credential.isNull())
    QVERIFY(write(folder + QStringLiteral("/mqtt-password"), credential, 0400));
  const QString conf = path("telvaro.conf");
  QVERIFY(write(conf, "[mqtt]\nusername = tv\npassword_file = mqtt-password\n"));
  if (underUnit)
    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(folder));
  // Runs on any way out, including the early return of a failed QVERIFY. Left set, the variable
  // would turn the following "outside the unit" row into one under the unit.
  const auto unset = qScopeGuard([] { qunsetenv("CREDENTIALS_DIRECTORY"); });
  const Config c = LoadConfig(conf);
  const QString problems = described(c, c.problems).join(QLatin1Char('\n'));
  const QString warnings = described(c, c.warnings).join(QLatin1Char('\n'));
  QVERIFY2(problem.isEmpty() ? problems.isEmpty() : problems.contains(problem), qPrintable(problems));
  QVERIFY2(warning.isEmpty() ? warnings.isEmpty() : warnings.contains(warning), qPrintable(warnings));
  QString error;
  // Done while the variable is still as the row wants it, because the outcome for a bare
  // credential name depends on it.
  const auto secret = ReadSecret(c.mqtt.passwordFile, &error);
  if (underUnit && problem.isEmpty()) {
    // Loading has turned the bare name into a full path, so later users need not know that it was
    // a credential.
    QCOMPARE(c.mqtt.passwordFile, folder + QStringLiteral("/mqtt-password"));
    QCOMPARE(secret, std::optional<QByteArray>("pw"));
  } else if (!underUnit) {
    // The service run by hand, or telvaroctl --broker, says why it has no password.
    QCOMPARE(c.mqtt.passwordFile, QStringLiteral("mqtt-password"));
    QCOMPARE(secret, std::nullopt);
    QCOMPARE(error, QStringLiteral("password_file 'mqtt-password': a credential of the service's unit, and this is "
                                   "not the unit ($CREDENTIALS_DIRECTORY is not set)"));
  }
}

// Folder and file modes are given separately, because reading a file takes the right to pass
// through its folder as well as the right to read it.
void tst_config::unitCannotRead_data()
{
  QTest::addColumn<int>("folderMode");
  QTest::addColumn<int>("fileMode");
  QTest::addColumn<bool>("hidden"); // the test's folder among the unit's hidden ones
  QTest::addColumn<QString>("why"); // empty: readable
  QTest::newRow("everyone may read it") << 0755 << 0644 << false << QString();
  QTest::newRow("root's alone") << 0755 << 0600 << false << QStringLiteral("mode 0600: only its owner may read it");
  QTest::newRow("owner and group") << 0755 << 0640 << false
                                   << QStringLiteral("mode 0640: only its owner and its group may read it");
  // The file's own bits, 0644, would let others read it. The folder's 0700 gives them no way in,
  // so the reason names the folder and its mode.
  QTest::newRow("a closed folder") << 0700 << 0644 << false << QStringLiteral(", mode 0700, does not let it in");
  // The modes are those of the readable first row; only the list of hidden folders makes the
  // difference.
  QTest::newRow("a hidden folder") << 0755 << 0644 << true << QStringLiteral("the service's unit does not show");
}

// Asks about another user's rights by looking at the mode bits, so the test itself can run as any
// user and does not need the unit's account.
void tst_config::unitCannotRead()
{
  QFETCH(int, folderMode);
  QFETCH(int, fileMode);
  QFETCH(bool, hidden);
  QFETCH(QString, why);
  const QString file = path("cert.pem");
  QVERIFY(write(file, "x", fileMode));
  // QTemporaryDir makes its folder for the owner alone, so rows about the file's own mode need it
  // opened first. The file is already written at this point.
  QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), static_cast<mode_t>(folderMode)) == 0);
  // No group of the unit's: only the bits of "others" count.
  telvaro::config::UnitView unit{{}, QString()};
  if (hidden)
    unit.hidden << m_dir->path();
  // The result is a reason, and an empty optional means readable. The test must not read it as a
  // yes or no the other way round.
  const auto found = telvaro::config::UnitCannotRead(unit, file);
  if (why.isEmpty())
    QVERIFY2(!found, qPrintable(found.value_or(QString())));
  else
    QVERIFY2(found && found->contains(why), qPrintable(found.value_or(QStringLiteral("(readable)"))));
  // An absent file gives no reason, even with a closed or hidden folder: that it is not there is
  // for loading to report, and saying it twice would confuse.
  QVERIFY(!telvaro::config::UnitCannotRead(unit, path("absent")));
}

// Run as root outside the unit, the check also tells what the unit's own
// user could not read: root reads everything.
void tst_config::checkConfigAsRoot()
{
  // With the folder open to others, the warnings below can come only from the modes of the files.
  QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
  const QString conf = path("telvaro.conf");
  QVERIFY(write(conf, "[mqtt]\nusername = u\npassword_file = ./secret\nca_file = ./ca.pem\n", 0600));
  // Readable by all, so it must not appear among the warnings, and it is what makes the summary
  // say TLS.
  QVERIFY(write(path("ca.pem"), "x", 0644));
  // An empty view: no groups of the unit's and nothing hidden. Passing it is what asks for these
  // extra warnings, so the test gives the same result whether or not it runs as root.
  const telvaro::config::UnitView unit{{}, QString()};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  QVERIFY(out && err);
  // Status 0 although two warnings follow: warnings alone do not make the check fail.
  QCOMPARE(CheckConfig(conf, out, err, &unit), 0);
  QCOMPARE(TextOf(out), conf + QStringLiteral(": ok, no sets, broker localhost:1883 (TLS)\n"));
  // The configuration's own mode, 0600, is reported first and without a line number, since no key
  // is to blame. The two hints differ on purpose: the configuration may be opened with chmod 644,
  // the password is to be handed over as a credential.
  QCOMPARE(TextOf(err),
           QStringLiteral("%1: warning: the service's user could not read this file: mode 0600: only its owner may "
                          "read it; chmod 644 it\n"
                          "%1:3: warning: password_file '%2': the service's user could not read it (mode 0600: only "
                          "its owner may read it): hand it over with LoadCredential=NAME:%2 and give password_file = "
                          "NAME (telvaro.conf(5))\n")
               .arg(conf, path("secret")));

  // The token is a secret like the password, and HTTP is in the summary.
  QVERIFY(write(conf, "[http]\nlisten = 127.0.0.1:8080\ntoken_file = ./secret\n", 0644));
  // New streams, so that the text of the second run is compared on its own.
  out = std::tmpfile();
  err = std::tmpfile();
  QVERIFY(out && err);
  QCOMPARE(CheckConfig(conf, out, err, &unit), 0);
  // Without [mqtt] the summary still names the broker by its defaults, and marks it as coming from
  // no section.
  QCOMPARE(TextOf(out), conf + QStringLiteral(": ok, no sets, no [mqtt] section (broker localhost:1883), HTTP on "
                                              "127.0.0.1:8080\n"));
  // The configuration was rewritten with mode 0644, so the warning about the file itself is gone
  // and only the token's is left.
  QCOMPARE(TextOf(err),
           QStringLiteral("%1:3: warning: token_file '%2': the service's user could not read it (mode 0600: only its "
                          "owner may read it): hand it over with LoadCredential=NAME:%2 and give token_file = NAME "
                          "(telvaro.conf(5))\n")
               .arg(conf, path("secret")));
}

// A '#' or ';' after a value is not a comment: kept, and warned about where
// one was probably meant.
void tst_config::commentAfterAValue()
{
  const QString conf = path("telvaro.conf");
  // Two sets, because the test needs a value that deserves the warning beside one that does not,
  // in the same load.
  QVERIFY(write(conf, "[set tv]\nport = 3\nname = Living room   # the big one\n[set b]\nport = 4\nname = Room #2; "
                      "hall;kitchen\n"));
  const Config c = LoadConfig(conf);
  QVERIFY(c.ok());
  QCOMPARE(c.set(QStringLiteral("tv"))->name, QStringLiteral("Living room   # the big one"));
  QCOMPARE(c.set(QStringLiteral("b"))->name, QStringLiteral("Room #2; hall;kitchen"));
  // Only the first name is warned about. Its '#' stands between blanks, as a comment would; in
  // "Room #2; hall;kitchen" no '#' or ';' has a blank on both sides, so it passes as ordinary
  // text.
  QCOMPARE(described(c, c.warnings),
           QStringList{conf + QStringLiteral(":3: warning: name = 'Living room   # the big one': a '#' or ';' after "
                                             "the value is part of it (a comment is a line of its own)")});
  // Where the comment spoils the value, the warning says why.
  QVERIFY(write(conf, "[set tv]\nport = 3\npoll = 0 ; never\n"));
  // The same line now gives both a problem and a warning. The problem alone would say that "0 ;
  // never" is no number of seconds, but not how the rest of the line came into the value.
  const Config spoilt = LoadConfig(conf);
  QCOMPARE(described(spoilt, spoilt.problems),
           QStringList{conf + QStringLiteral(":3: poll '0 ; never': whole seconds from 0 (never) to 86400")});
  QCOMPARE(described(spoilt, spoilt.warnings),
           QStringList{conf + QStringLiteral(":3: warning: poll = '0 ; never': a '#' or ';' after the value is part "
                                             "of it (a comment is a line of its own)")});
}

// Pairs the folder of a program with the configuration it uses when none is given. Both programs
// of one installation must arrive at the same file, so bin and lib/telvaro are tried for the same
// prefix.
void tst_config::defaultPath_data()
{
  QTest::addColumn<QString>("programFolder");
  QTest::addColumn<QString>("config");
  const QString etc = QStringLiteral("/etc/telvaro/telvaro.conf");
  QTest::newRow("the package's telvarod") << QStringLiteral("/usr/bin") << etc;
  QTest::newRow("the package's telvaroctl") << QStringLiteral("/usr/lib/telvaro") << etc;
  QTest::newRow("/usr/local") << QStringLiteral("/usr/local/bin")
                              << QStringLiteral("/usr/local/etc/telvaro/telvaro.conf");
  QTest::newRow("/usr/local's telvaroctl")
      << QStringLiteral("/usr/local/lib/telvaro") << QStringLiteral("/usr/local/etc/telvaro/telvaro.conf");
  // Here the prefix is /opt/telvaro, the part before "bin", and its etc gets a telvaro folder like
  // the others.
  QTest::newRow("/opt") << QStringLiteral("/opt/telvaro/bin")
                        << QStringLiteral("/opt/telvaro/etc/telvaro/telvaro.conf");
  // A scratch tree whose /usr is PREFIX/usr has its /etc beside, as / has.
  QTest::newRow("a scratch /usr") << QStringLiteral("/tmp/x/usr/bin")
                                  << QStringLiteral("/tmp/x/etc/telvaro/telvaro.conf");
  // The path ends neither in bin nor in lib/telvaro, so no prefix can be told from it and the
  // system's file is used.
  QTest::newRow("a bare folder") << QStringLiteral("/home/me/elsewhere") << etc;
  QTest::newRow("unknown") << QString() << etc;
}

// Works on the text of the path alone: the test creates none of these folders.
void tst_config::defaultPath()
{
  QFETCH(QString, programFolder);
  QFETCH(QString, config);
  QCOMPARE(telvaro::config::DefaultConfigPathFor(programFolder), config);
}

// Follows the check as an operator sees it: the summary goes to one stream and the messages to the
// other, so a script can read the summary without them.
void tst_config::checkConfig()
{
  const QString conf = path("telvaro.conf");
  QVERIFY(write(conf, "[mqtt]\nport = 0\n[set a]\nport = 1\n[set a]\nport = 2\n"));
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  QVERIFY(out && err);
  // No unit is passed, so nothing is said about what the service's user could read. A file with
  // problems is refused with status 2.
  QCOMPARE(CheckConfig(conf, out, err), 2);
  QCOMPARE(TextOf(out), conf + QStringLiteral(": 2 problems; the file is not used\n"));
  QCOMPARE(TextOf(err), QStringLiteral("%1:2: port '0': a TCP port from 1 to 65535\n"
                                       "%1:5: set 'a' is given twice (first on line 3)\n")
                            .arg(conf));

  // Mode 0640 gives the right to the group only, and that already counts as readable by others.
  QVERIFY(write(path("secret"), "pw\n", 0640));
  QVERIFY(write(conf, "[mqtt]\nhost = hub\nusername = u\npassword_file = ./secret\n[set a]\nport = 1\n[set b]\nport = "
                      "tcp://hub:4001\n"));
  out = std::tmpfile();
  err = std::tmpfile();
  QVERIFY(out && err);
  QCOMPARE(CheckConfig(conf, out, err), 0);
  // No "(TLS)" after the broker, because no ca_file is given, and the port is the default one.
  QCOMPARE(TextOf(out), conf + QStringLiteral(": ok, 2 sets (a, b), broker hub:1883\n"));
  QCOMPARE(TextOf(err),
           conf + QStringLiteral(":4: warning: password_file '%1' can be read by others (mode 0640): chmod "
                                 "600 it\n")
                      .arg(path("secret")));

  QVERIFY(write(path("token"), "t0ken\n", 0644));
  // Listening on all addresses is accepted here because a token is given. Both TLS keys name the
  // password file again, whose content is not looked at.
  QVERIFY(write(conf, "[http]\nlisten = 0.0.0.0:8443\ntoken_file = ./token\ncert_file = ./secret\nkey_file = "
                      "./secret\n[set a]\nport = 1\n"));
  out = std::tmpfile();
  err = std::tmpfile();
  QVERIFY(out && err);
  QCOMPARE(CheckConfig(conf, out, err), 0);
  // With a certificate and key the summary says HTTPS where checkConfigAsRoot() has HTTP, and one
  // set is written in the singular.
  QCOMPARE(TextOf(out),
           conf +
               QStringLiteral(": ok, 1 set (a), no [mqtt] section (broker localhost:1883), HTTPS on 0.0.0.0:8443\n"));
  // The warning is about the token only. The file used as cert_file and key_file still has mode
  // 0640 from above and brings none.
  QCOMPARE(TextOf(err), conf + QStringLiteral(":3: warning: token_file '%1' can be read by others (mode 0644): chmod "
                                              "600 it\n")
                                   .arg(path("token")));
}

// Guards the packaged example in two states, as shipped and with its examples switched on, so that
// it cannot drift away from what the parser accepts.
void tst_config::installedExample()
{
  // As installed, every key is commented out: no set runs.
  const QString example = QStringLiteral(TELVARO_SOURCE_DIR "/packaging/telvaro.conf");
  QFile f(example);
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // Loaded from the source tree, not from a copy, so it is the file that gets packaged which must
  // pass.
  const Config installed = LoadConfig(example);
  QVERIFY2(installed.ok(), qPrintable(described(installed, installed.problems).join(QLatin1Char('\n'))));
  QVERIFY(installed.sets.empty() && !installed.hasMqtt);
  // Every example line taken in (its files made ones that exist) is a good
  // configuration too, and shows every key there is.
  QString taken = QString::fromUtf8(bytes);
  // Takes the '#' away only where a '[' or "key = " follows it directly: "#port = 3" becomes "port
  // = 3", while prose, with a blank after its '#', stays a comment. The example has to keep to
  // this spelling.
  taken.replace(QRegularExpression(QStringLiteral("^#(\\[|[a-z_]+ = )"), QRegularExpression::MultilineOption),
                QStringLiteral("\\1"));
  // Must come after the step above, since the pattern expects the key at the start of the line.
  // The "./" keeps password_file a path; a bare name would need the unit's credentials.
  taken.replace(QRegularExpression(QStringLiteral("^(password_file|ca_file|cert_file|key_file) = .*$"),
                                   QRegularExpression::MultilineOption),
                QStringLiteral("\\1 = ./secret"));
  const QString conf = path("telvaro.conf");
  QVERIFY(write(conf, taken.toUtf8()));
  const Config c = LoadConfig(conf);
  QVERIFY2(c.ok(), qPrintable(described(c, c.problems).join(QLatin1Char('\n'))));
  QVERIFY(c.hasMqtt);
  QCOMPARE(c.setIds(), QStringList{QStringLiteral("living-room")});
  // A list kept by hand. A key that becomes part of the example is looked for only once it is
  // added here.
  const QStringList keys{QStringLiteral("host"),          QStringLiteral("port"),     QStringLiteral("username"),
                         QStringLiteral("password_file"), QStringLiteral("ca_file"),  QStringLiteral("cert_file"),
                         QStringLiteral("key_file"),      QStringLiteral("base"),     QStringLiteral("node"),
                         QStringLiteral("discovery"),     QStringLiteral("name"),     QStringLiteral("groups"),
                         QStringLiteral("poll"),          QStringLiteral("allow_raw")};
  // Anchored at the start of a line, so "name" is not satisfied by "username = ". "port" belongs
  // to two sections, and one match is enough for it.
  for (const QString& key : keys)
    QVERIFY2(taken.contains(QRegularExpression(QStringLiteral("^%1 = ").arg(key), QRegularExpression::MultilineOption)),
             qPrintable(key));
}

// Supplies main() with a QCoreApplication only, so the test runs without a display. The two
// functions below are slots declared in the class and are found like the others.
QTEST_GUILESS_MAIN(tst_config)
#include "tst_config.moc"

void tst_config::httpSection_data()
{
  QTest::addColumn<QByteArray>("section");   // [http]'s lines; a file "token" is there, and a file "pem"
  QTest::addColumn<QStringList>("problems"); // LINE: message, each (the section starts on line 1)
  QTest::addColumn<QString>("host");         // when there are none
  QTest::addColumn<int>("port");
  // The host and port have defaults because a row with problems has no values to compare.
  auto row = [](const char* tag, const char* section, std::initializer_list<const char*> problems,
                const char* host = "", int port = 0) {
    QStringList list;
    for (const char* p : problems)
      list << QString::fromUtf8(p);
    QTest::newRow(tag) << QByteArray(section) << list << QString::fromUtf8(host) << port;
  };
  row("loopback without a token", "listen = 127.0.0.1:8080\n", {}, "127.0.0.1", 8080);
  row("localhost, any free port", "listen = localhost:0\n", {}, "localhost", 0);
  // The host keeps its brackets, so host and port can be joined again without ambiguity.
  row("IPv6 loopback", "listen = [::1]:80\n", {}, "[::1]", 80);
  row("every address with a token", "listen = 0.0.0.0:8080\ntoken_file = ./token\n", {}, "0.0.0.0", 8080);
  // A bare name is the unit's credential ($CREDENTIALS_DIRECTORY is the test's folder).
  row("a credential of the unit", "listen = 0.0.0.0:8080\ntoken_file = token\n", {}, "0.0.0.0", 8080);
  // The message names the folder searched, which is the test's own because httpSection() sets the
  // variable to it.
  row("a credential the unit lacks", "listen = 0.0.0.0:8080\ntoken_file = other\n",
      {"3: token_file 'other': the unit has no credential of that name (in '%D'; LoadCredential=other:FILE gives it "
       "one)"});
  // An empty token would let the server start with none.
  row("an empty token file", "listen = 127.0.0.1:80\ntoken_file = ./empty\n",
      {"3: token_file '%D/empty': its first line is empty"});
  // The bare name was found as a credential, hence the full path in the message and the added hint
  // about the unit; "./empty" above gets the message without the hint.
  row("an empty credential", "listen = 127.0.0.1:80\ntoken_file = empty\n",
      {"3: token_file '%D/empty': its first line is empty (is the file that the unit's LoadCredential= names "
       "there?)"});
  row("HTTPS", "listen = 127.0.0.1:8443\ncert_file = pem\nkey_file = pem\n", {}, "127.0.0.1", 8443);
  row("every address without a token", "listen = 0.0.0.0:8080\n",
      {"2: listen '0.0.0.0:8080' is reachable from other hosts: it needs token_file (only loopback is served "
       "without a token)"});
  row("a LAN address without a token", "listen = 192.168.1.20:80\n",
      {"2: listen '192.168.1.20:80' is reachable from other hosts: it needs token_file (only loopback is served "
       "without a token)"});
  row("a host name", "listen = tv.example:80\n",
      {"2: listen 'tv.example:80': HOST:PORT with an address (127.0.0.1, [::1], 0.0.0.0) or localhost, and a TCP "
       "port 0-65535 (0: any free one)"});
  row("no port", "listen = 127.0.0.1\n",
      {"2: listen '127.0.0.1': HOST:PORT with an address (127.0.0.1, [::1], 0.0.0.0) or localhost, and a TCP port "
       "0-65535 (0: any free one)"});
  row("port out of range", "listen = 127.0.0.1:70000\n",
      {"2: listen '127.0.0.1:70000': HOST:PORT with an address (127.0.0.1, [::1], 0.0.0.0) or localhost, and a "
       "TCP port 0-65535 (0: any free one)"});
  // Reported at the header, like a set without a port, as there is no listen line to point at.
  row("no listen", "token_file = token\n", {"1: [http] has no listen (HOST:PORT): leave the section out for no HTTP"});
  row("a certificate without its key", "listen = 127.0.0.1:8443\ncert_file = pem\n",
      {"3: cert_file and key_file go together (HTTPS needs both)"});
  row("a token file that is not there", "listen = 127.0.0.1:80\ntoken_file = ./gone\n",
      {"3: token_file '%D/gone': No such file or directory"});
  row("unknown key", "listen = 127.0.0.1:80\ntoken = abc\n",
      {"3: unknown key 'token' in [http] (listen, token_file, cert_file, key_file)"});
  row("second section", "listen = 127.0.0.1:80\n[http]\n", {"3: a second [http] section (the first is on line 1)"});
}

// Loads each section as if under the unit. A good one is then read for its values, loaded again
// outside the unit where it names a credential, and finally left out altogether.
void tst_config::httpSection()
{
  QFETCH(QByteArray, section);
  QFETCH(QStringList, problems);
  QFETCH(QString, host);
  QFETCH(int, port);
  QVERIFY(write(path("token"), "s3cret\n"));
  QVERIFY(write(path("pem"), "not checked here\n"));
  const QString conf = path("telvaro.conf");
  // The set after it shows that the section ends properly at the next header. A row's text must
  // end in a line end, or that header would run into its last value.
  QVERIFY(write(conf, "[http]\n" + section + "[set tv]\nport = 3\n"));
  // Set and unset right around the load, with no check between them that could return early and
  // leave the variable behind for the next row.
  qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(m_dir->path()));
  const Config c = LoadConfig(conf);
  qunsetenv("CREDENTIALS_DIRECTORY");
  QStringList expected;
  for (const QString& p : problems)
    expected << conf + QLatin1Char(':') + QString(p).replace(QLatin1String("%D"), m_dir->path());
  QCOMPARE(described(c, c.problems), expected);
  // With problems the configuration is not used, so its values are of no interest.
  if (!problems.isEmpty())
    return;
  QVERIFY(c.http.enabled());
  QCOMPARE(c.http.host, host);
  // The cast is there because QCOMPARE wants the same type on both sides.
  QCOMPARE(int(c.http.port), port);
  if (section.contains("token_file")) {
    // Both spellings, "./token" and the credential "token", end in this path, since the
    // credentials folder of this test is the configuration's folder.
    QCOMPARE(c.http.tokenFile, path("token")); // the token itself is read when the server starts
    QString error;
    // The variable is already unset, yet the secret can be read: the load stored a full path and
    // not the credential's name.
    QCOMPARE(ReadSecret(c.http.tokenFile, &error), std::optional<QByteArray>("s3cret"));
  }
  // Matches the bare name only; "token_file = ./token" is a path and needs no unit.
  if (section.contains("token_file = token")) {
    // Outside the unit a credential cannot be checked, and is said to be one.
    const Config outside = LoadConfig(conf);
    QVERIFY(outside.ok());
    QCOMPARE(outside.http.tokenFile, QStringLiteral("token"));
    QCOMPARE(
        described(outside, outside.warnings),
        QStringList{conf + QStringLiteral(":3: warning: token_file 'token' is a credential of the service's unit "
                                          "(LoadCredential=token:FILE), which only the unit has: not checked here")});
  }
  // Without the section there is no HTTP at all.
  QVERIFY(write(conf, "[set tv]\nport = 3\n"));
  QVERIFY(!LoadConfig(conf).http.enabled());
}

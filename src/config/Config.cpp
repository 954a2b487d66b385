// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Config.h"

#include "Escape.h"
#include "PortName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QSysInfo>

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>

namespace telvaro::config {

namespace {

// A configuration is a few kilobytes; anything far larger is not one, and is
// refused before it is read into memory.
constexpr qint64 kMaxFileBytes = 1 << 20;
// A password file's first line is the password; more than this is not one.
constexpr qint64 kMaxSecretBytes = 4096;
// One day in seconds. It bounds the poll key and is quoted in its message; 0 is also taken there
// and means never.
constexpr int kMaxPollSeconds = 86'400;
// IsTopicLevel spells the same 64 in its pattern. Change both together, or defaultNode could make
// a name that IsTopicLevel refuses.
constexpr qsizetype kMaxTopicLevel = 64;
// A value as a message quotes it: the one escaper's form, in quotes.
QString shown(const QString& text)
{
  return QLatin1Char('\'') + Outside(text) + QLatin1Char('\'');
}

// The host name as a topic level: every other character an underscore.
QString defaultNode()
{
  // Cutting first is enough, since the loop below swaps one character for one and the length
  // stays. "tv.living room" becomes "tv_living_room", and an empty host name becomes "telvaro", so
  // the result passes IsTopicLevel.
  QString node = QSysInfo::machineHostName().left(kMaxTopicLevel);
  // isLetterOrNumber also accepts letters beyond ASCII, such as an accented one, hence the second
  // test against 0x80.
  for (QChar& c : node)
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_') && c != QLatin1Char('-'))
      c = QLatin1Char('_');
  return node.isEmpty() ? QStringLiteral("telvaro") : node;
}

// Topics under which others may be put (base, discovery prefix): levels of
// IsTopicLevel's characters, separated by single slashes.
bool isTopicPrefix(const QString& text)
{
  if (text.isEmpty() || text.size() > 256)
    return false;
  // The split keeps empty parts, so a leading, trailing or doubled slash gives an empty level,
  // which IsTopicLevel refuses: "home//tv" splits into "home", "" and "tv".
  const QStringList levels = text.split(QLatin1Char('/'));
  return std::all_of(levels.cbegin(), levels.cend(), IsTopicLevel);
}

// Case does not matter. Text that is neither yes nor no, the empty text included, gives none, so
// the caller can report it instead of taking it for false.
std::optional<bool> boolean(const QString& text)
{
  const QString t = text.toLower();
  for (const char* yes : {"true", "yes", "on", "1"})
    if (t == QLatin1String(yes))
      return true;
  for (const char* no : {"false", "no", "off", "0"})
    if (t == QLatin1String(no))
      return false;
  return std::nullopt;
}

// A number of plain digits within min and max, both included. A sign, a space or a unit gives
// none; leading zeros are accepted, so "007" is 7.
std::optional<int> wholeNumber(const QString& text, int min, int max)
{
  // At most nine digits, so the largest text is 999999999, which fits a 32-bit int: toInt below
  // cannot overflow.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
  if (!digits.match(text).hasMatch())
    return std::nullopt;
  const int n = text.toInt();
  if (n < min || n > max)
    return std::nullopt;
  return n;
}

// A port as telvaroctl --port and the service name it, refused with their
// message (serial::NamePort); whether a device exists or a server answers is
// found out when it is opened. A device path is also held to be absolute
// here: the service's working folder is no place to look for a device.
std::optional<QString> portProblem(const QString& port)
{
  QString error;
  const std::optional<serial::PortName> named = serial::NamePort(port, &error);
  if (!named)
    return error;
  if (named->kind == serial::PortName::Kind::Device && !port.startsWith(QLatin1Char('/')))
    return QStringLiteral("%1: a device path is absolute (/dev/serial/by-id/...), or give a port number 1-16, "
                          "tcp:// or rfc2217://")
        .arg(Outside(port));
  return std::nullopt;
}

// None holds until the first header. Unknown follows a header that was refused, and makes line()
// pass over the keys below it, so one bad header gives one problem and not one for each of its
// keys.
enum class Section { None, Mqtt, Http, Set, Unknown };

// One pass over the lines; every problem is noted and reading goes on.
class Reader {
public:
  // Keeps a reference, so the Config must outlive the Reader. Results, problems and warnings go
  // straight into it.
  explicit Reader(Config& config) : m_config(config) {}

  // Called with the lines in ascending order, then finish() once. Without finish() the last [set
  // NAME] would not reach m_config.sets, since a set is stored when the next header or the end of
  // the file closes it.
  void line(int number, const QString& raw);
  void finish();

private:
  void problem(int line, const QString& message) { m_config.problems.push_back({line, message}); }
  void mqttKey(int line, const QString& key, const QString& value);
  void setKey(int line, const QString& key, const QString& value);
  void httpKey(int line, const QString& key, const QString& value);
  void finishHttp();
  // A file named by a key: its path made absolute against the file's folder.
  QString fileValue(const QString& value) const;
  // A file named by a key that can be opened: its path, noted for UnitCannotRead; none with a problem.
  std::optional<QString> openableFile(int line, const QString& key, const QString& value);
  // password_file, token_file: the one rule for a file that holds a secret.
  void secretFile(int line, const QString& key, const QString& value, QString& target);
  void credential(int line, const QString& key, const QString& name, QString& target);
  void finishSet();

  Config& m_config;
  Section m_section = Section::None;
  // Line of the first [mqtt] header, 0 while there has been none. The checks at the end fall back
  // on it when a key has no line of its own; m_httpLine works alike for [http].
  int m_mqttLine = 0;
  int m_httpLine = 0;
  // Kept apart from m_keys, which each well-formed header clears: the checks in finishHttp run
  // after the last line, when m_keys may hold another section's keys.
  QHash<QString, int> m_httpKeys; // the [http] section's keys, for the checks at the end
  QHash<QString, int> m_keys;     // the keys of the current section, and their lines
  // Header lines of the sets whose names were accepted. A later header of the same name is refused
  // and does not replace the entry, so the message keeps pointing at the first.
  QHash<QString, int> m_setLines;
  bool m_setValid = false; // the current [set NAME] has a good name
  // The set being read, started afresh at each [set NAME] header and copied into m_config.sets by
  // finishSet.
  SetSettings m_set;
  QHash<QString, int> m_mqttKeys; // the [mqtt] section's keys, for the checks at the end
};

// Relative to the configuration's folder, not the working folder, so the result does not depend on
// where the program was started. With /etc/telvaro/telvaro.conf, "../ssl/ca.pem" becomes
// /etc/ssl/ca.pem; an absolute path keeps its place.
QString Reader::fileValue(const QString& value) const
{
  return QDir::cleanPath(QFileInfo(m_config.file).absoluteDir().absoluteFilePath(value));
}

// Opening the file is the test itself; the QFile closes it again on return. On failure the
// caller's setting stays as it was.
std::optional<QString> Reader::openableFile(int number, const QString& key, const QString& value)
{
  const QString path = fileValue(value);
  QFile file(path);
  if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
    problem(number, QStringLiteral("%1 %2: %3")
                        .arg(key, shown(path),
                             QFileInfo(path).isDir() ? QStringLiteral("a directory, not a file") : file.errorString()));
    return std::nullopt;
  }
  // Noted only after a successful open. CheckConfig goes through this list to ask whether the
  // service's user could read the files too. Credentials are not in it, because secretFile hands
  // them to credential() before coming here.
  m_config.files.push_back({key, path, number});
  return path;
}

void Reader::secretFile(int number, const QString& key, const QString& value, QString& target)
{
  // A value without a slash is a credential's name, not a file beside the configuration. To name
  // such a file, a slash is needed: "./password" is resolved by fileValue, "password" is not.
  if (IsCredentialName(value)) {
    credential(number, key, value, target);
    return;
  }
  const std::optional<QString> path = openableFile(number, key, value);
  if (!path)
    return;
  target = *path;
  struct stat st {};
  // The mask takes the permission bits of group and others: 0640 & 077 is 040 and warns, 0600 &
  // 077 is 0 and does not. stat follows links, so the mode is that of the file a link leads to. A
  // warning does not stop the file from being used.
  if (::stat(QFile::encodeName(*path).constData(), &st) == 0 && (st.st_mode & 077) != 0)
    m_config.warnings.push_back({number, QStringLiteral("warning: %1 %2 can be read by others (mode %3): chmod 600 it")
                                             .arg(key, shown(*path))
                                             .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))});
  // An empty one would go out as no secret at all, which the other side
  // then refuses for a reason that names no file.
  QString error;
  // Read here for the check alone; the secret itself is dropped and the configuration keeps the
  // path. The path is absolute by now, so ReadSecret does not take it for a credential's name.
  if (!ReadSecret(*path, &error, key))
    problem(number, error);
}

// KEY = NAME: the credential NAME that systemd hands the unit
// (LoadCredential=NAME:FILE), readable by the unit's own user alone, in the
// folder $CREDENTIALS_DIRECTORY names. Anywhere else there is no such
// folder, and the file the unit loads it from is root's: it is checked
// when the service starts (ExecStartPre=telvarod --check-config).
void Reader::credential(int number, const QString& key, const QString& name, QString& target)
{
  const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
  if (folder.isEmpty()) {
    // The bare name is kept, so that ReadSecret, when given it later, still recognises a
    // credential and looks for its folder at that time.
    target = name;
    m_config.warnings.push_back(
        {number, QStringLiteral("warning: %1 %2 is a credential of the service's unit "
                                "(LoadCredential=%3:FILE), which only the unit has: not checked here")
                     .arg(key, shown(name), Outside(name))});
    return;
  }
  // Inside the unit the full path is stored instead, and ReadSecret then opens it directly.
  target = QDir::cleanPath(QDir(folder).filePath(name));
  // Tested before reading, so that a missing credential gets a message about LoadCredential and
  // not a plain file error.
  if (!QFileInfo::exists(target)) {
    problem(number, QStringLiteral("%1 %2: the unit has no credential of that name (in %3; "
                                   "LoadCredential=%4:FILE gives it one)")
                        .arg(key, shown(name), shown(folder), Outside(name)));
    return;
  }
  QString error;
  if (!ReadSecret(target, &error, key))
    problem(number, error + QStringLiteral(" (is the file that the unit's LoadCredential= names there?)"));
}

void Reader::line(int number, const QString& raw)
{
  // Trimming comes first, so an indented comment, header or key counts like one at the margin.
  const QString text = raw.trimmed();
  if (text.isEmpty() || text.startsWith(QLatin1Char('#')) || text.startsWith(QLatin1Char(';')))
    return;
  if (text.startsWith(QLatin1Char('['))) {
    if (!text.endsWith(QLatin1Char(']'))) {
      problem(number, QStringLiteral("a section header ends with ']'"));
      m_section = Section::Unknown;
      return;
    }
    // Must come before m_keys is cleared and m_section changes: finishSet looks for "port" in
    // m_keys and acts only while the section is still Set.
    finishSet();
    m_keys.clear();
    const QString inside = text.mid(1, text.size() - 2).trimmed();
    // Any run of spaces separates the words: "[ set  hall ]" gives "set" and "hall". A name with a
    // space in it makes three words and ends as an unknown section.
    const QStringList words = inside.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (inside == QLatin1String("mqtt")) {
      // Set for a second [mqtt] too, so its keys are still checked, into the same settings. The
      // line of the first header is kept for the messages. [http] below is treated the same way.
      m_section = Section::Mqtt;
      if (m_mqttLine != 0)
        problem(number, QStringLiteral("a second [mqtt] section (the first is on line %1)").arg(m_mqttLine));
      else
        m_mqttLine = number;
      m_config.hasMqtt = true;
      return;
    }
    if (inside == QLatin1String("http")) {
      m_section = Section::Http;
      if (m_httpLine != 0)
        problem(number, QStringLiteral("a second [http] section (the first is on line %1)").arg(m_httpLine));
      else
        m_httpLine = number;
      return;
    }
    if (words.size() == 2 && words[0] == QLatin1String("set")) {
      // Stays Set even when the name is refused below, so that the keys of a badly named set are
      // checked as well. m_setValid then keeps the set out of m_config.sets.
      m_section = Section::Set;
      const QString id = words[1];
      // A fresh value, so that nothing from the set before, such as its groups or poll time,
      // carries over.
      m_set = SetSettings{};
      m_set.id = id;
      m_set.line = number;
      m_setValid = false;
      if (!IsTopicLevel(id)) {
        problem(
            number,
            QStringLiteral("set name %1: 1 to 64 letters, digits, '_' or '-' (it is a topic level)").arg(shown(id)));
      } else if (IsReservedName(id, false)) {
        // With false, "set" is allowed as a set's name; it is reserved for groups alone.
        problem(number, QStringLiteral("set name '%1' is taken by the service's own topics").arg(id));
      } else if (const auto first = m_setLines.constFind(id); first != m_setLines.cend()) {
        problem(number, QStringLiteral("set '%1' is given twice (first on line %2)").arg(id).arg(*first));
      } else {
        m_setLines.insert(id, number);
        m_setValid = true;
      }
      return;
    }
    if (words.size() == 1 && words[0] == QLatin1String("set"))
      problem(number, QStringLiteral("[set] needs a name: [set NAME]"));
    else
      problem(number,
              QStringLiteral("unknown section [%1] (there are [mqtt], [http] and [set NAME])").arg(Outside(inside)));
    m_section = Section::Unknown;
    return;
  }
  // Only the first '=' separates, so a value may hold more of them: "name = a=b" has the key
  // "name" and the value "a=b".
  const qsizetype equals = text.indexOf(QLatin1Char('='));
  if (equals < 0) {
    problem(number, QStringLiteral("not 'key = value', a [section] or a comment"));
    return;
  }
  const QString key = text.left(equals).trimmed();
  const QString value = text.mid(equals + 1).trimmed();
  if (key.isEmpty()) {
    problem(number, QStringLiteral("'= %1': no key before '='").arg(Outside(value)));
    return;
  }
  // Other INI readers differ here (some end a value at " ;" or " #"); this
  // one never does, so that a name or a path may hold any character, and
  // says so where a comment was probably meant.
  static const QRegularExpression trailingComment(QStringLiteral("\\s[#;](\\s|$)"));
  // Needs white space before the mark, and white space or the end after it: "Hall # upstairs"
  // warns, "Hall#2" and "Hall #2" do not. The value is kept whole in each case.
  if (trailingComment.match(value).hasMatch())
    m_config.warnings.push_back(
        {number, QStringLiteral("warning: %1 = %2: a '#' or ';' after the value is part of it (a comment is a "
                                "line of its own)")
                     .arg(Outside(key), shown(value))});
  switch (m_section) {
  case Section::None:
    problem(number, QStringLiteral("%1: a key outside a section ([mqtt] or [set NAME] comes first)").arg(shown(key)));
    return;
  case Section::Unknown: return; // its header is the problem
  case Section::Mqtt:
  case Section::Http:
  case Section::Set: break;
  }
  // The first value stands; the second is reported and not looked at. m_keys starts empty at each
  // section, so two sets may each have a port.
  if (const auto first = m_keys.constFind(key); first != m_keys.cend()) {
    problem(number, QStringLiteral("%1 is given twice in this section (first on line %2)").arg(shown(key)).arg(*first));
    return;
  }
  if (m_section == Section::Mqtt)
    mqttKey(number, key, value);
  else if (m_section == Section::Http)
    httpKey(number, key, value);
  else
    setKey(number, key, value);
}

void Reader::mqttKey(int number, const QString& key, const QString& value)
{
  // A refused port keeps its default, while a refused host, base, node or discovery is stored as
  // given. The noted problem, not the stored value, tells that the file is bad.
  MqttSettings& m = m_config.mqtt;
  const auto needsValue = [&] {
    if (!value.isEmpty())
      return true;
    problem(number, QStringLiteral("%1 needs a value").arg(key));
    return false;
  };
  m_keys.insert(key, number);
  // Recorded before the value is checked, so the checks in finish() can tell a key that was given
  // with a bad value from one that was not given.
  m_mqttKeys.insert(key, number);
  if (key == QLatin1String("host")) {
    if (!needsValue())
      return;
    // The broker's host under the rule of a device server's (--broker's
    // too); an IPv6 address needs no brackets here, since no port follows.
    if (value.contains(QRegularExpression(QStringLiteral("[\\s/]"))))
      problem(number, QStringLiteral("host %1: a host name or address, without a scheme or path").arg(shown(value)));
    else if (const QString wrong = serial::HostProblem(value, value.contains(QLatin1Char(':'))); !wrong.isEmpty())
      problem(number, QStringLiteral("host %1").arg(wrong));
    m.host = value;
  } else if (key == QLatin1String("port")) {
    // The upper bound is also the largest std::uint16_t, so the cast below loses nothing.
    const auto n = wholeNumber(value, 1, 65535);
    if (!n)
      problem(number, QStringLiteral("port %1: a TCP port from 1 to 65535").arg(shown(value)));
    else
      m.port = static_cast<std::uint16_t>(*n);
  } else if (key == QLatin1String("username")) {
    m.username = value;
  } else if (key == QLatin1String("password_file")) {
    if (needsValue())
      secretFile(number, key, value, m.passwordFile);
  } else if (key == QLatin1String("ca_file") || key == QLatin1String("cert_file") || key == QLatin1String("key_file")) {
    if (!needsValue())
      return;
    if (const std::optional<QString> path = openableFile(number, key, value))
      (key == QLatin1String("ca_file") ? m.caFile : key == QLatin1String("cert_file") ? m.certFile : m.keyFile) = *path;
  } else if (key == QLatin1String("base")) {
    // isTopicPrefix refuses the empty text, so an empty base is a problem. Discovery, further
    // down, lets the empty text through because there it means none.
    if (!isTopicPrefix(value))
      problem(
          number,
          QStringLiteral("base %1: topic levels of letters, digits, '_' or '-', separated by '/'").arg(shown(value)));
    m.base = value;
  } else if (key == QLatin1String("node")) {
    if (!IsTopicLevel(value))
      problem(number,
              QStringLiteral("node %1: 1 to 64 letters, digits, '_' or '-' (it is a topic level)").arg(shown(value)));
    m.node = value;
  } else if (key == QLatin1String("discovery")) {
    if (!value.isEmpty() && !isTopicPrefix(value))
      problem(number, QStringLiteral("discovery %1: topic levels of letters, digits, '_' or '-', separated by '/' "
                                     "(empty: no discovery)")
                          .arg(shown(value)));
    m.discovery = value;
  } else {
    // Taken out again, so a repeated unknown key is reported as unknown each time, not as given
    // twice.
    m_keys.remove(key);
    m_mqttKeys.remove(key);
    problem(number, QStringLiteral("unknown key %1 in [mqtt] (host, port, username, password_file, ca_file, "
                                   "cert_file, key_file, base, node, discovery)")
                        .arg(shown(key)));
  }
}

void Reader::setKey(int number, const QString& key, const QString& value)
{
  // Recorded even if the value turns out bad: "port =" is then reported once for its empty value,
  // and finishSet does not add that the set has no port.
  m_keys.insert(key, number);
  if (key == QLatin1String("port")) {
    if (value.isEmpty())
      problem(number, QStringLiteral("port needs a value: a device, a port number 1-16 or a URL"));
    else if (const auto wrong = portProblem(value))
      problem(number, *wrong);
    m_set.port = value;
  } else if (key == QLatin1String("name")) {
    m_set.name = value;
  } else if (key == QLatin1String("groups")) {
    QStringList groups;
    // Commas and white space both separate, and empty parts are skipped: "up, down  up," gives
    // "up" and "down". A repeated name is dropped without a message, and an empty value leaves the
    // set in no group.
    for (const QString& g : value.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
      if (!IsTopicLevel(g))
        problem(number,
                QStringLiteral("group %1: 1 to 64 letters, digits, '_' or '-' (it is a topic level)").arg(shown(g)));
      else if (g == QLatin1String("set"))
        problem(number, QStringLiteral("group name 'set' is taken by the service's own topics: its commands "
                                       "(group/set/cmd) would also be a set's field topic and run twice"));
      else if (IsReservedName(g, true))
        problem(number, QStringLiteral("group name '%1' is taken by the service's own topics").arg(g));
      else if (!groups.contains(g))
        groups << g;
    }
    m_set.groups = groups;
  } else if (key == QLatin1String("poll")) {
    // A refused value leaves the poll time at its default.
    const auto n = wholeNumber(value, 0, kMaxPollSeconds);
    if (!n)
      problem(number,
              QStringLiteral("poll %1: whole seconds from 0 (never) to %2").arg(shown(value)).arg(kMaxPollSeconds));
    else
      m_set.pollSeconds = *n;
  } else if (key == QLatin1String("allow_raw")) {
    const auto b = boolean(value);
    if (!b)
      problem(number, QStringLiteral("allow_raw %1: true or false (yes/no, on/off, 1/0)").arg(shown(value)));
    else
      m_set.allowRaw = *b;
  } else {
    m_keys.remove(key);
    problem(
        number,
        QStringLiteral("unknown key %1 in [set %2] (port, name, groups, poll, allow_raw)").arg(shown(key), m_set.id));
  }
}

// An address to listen on, as the file may give it: IPv4 dotted, IPv6 in
// brackets, or localhost. Host names are not taken: which addresses a name
// stands for may change, and a listener should not move with it.
bool isListenHost(const QString& host)
{
  static const QRegularExpression v4(QStringLiteral("^(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                                                    "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$"));
  // Checks only the brackets, the characters and the length; it does not prove that the text
  // between them is an address.
  static const QRegularExpression v6(QStringLiteral("^\\[[0-9A-Fa-f:.]{2,45}\\]$"));
  return host == QLatin1String("localhost") || v4.match(host).hasMatch() || v6.match(host).hasMatch();
}

bool isLoopbackHost(const QString& host)
{
  // The prefix test relies on isListenHost having accepted the host first, as httpKey does before
  // storing it; otherwise a name that starts with "127." would pass. Of the IPv6 spellings only
  // [::1] counts, so a longer spelling of the same address is asked for a token.
  return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("[::1]");
}

void Reader::httpKey(int number, const QString& key, const QString& value)
{
  HttpSettings& h = m_config.http;
  m_keys.insert(key, number);
  m_httpKeys.insert(key, number);
  // No key of this section has a meaning when empty, so one test serves them. The key stays
  // recorded, and finishHttp does not report an empty listen a second time as missing.
  if (value.isEmpty()) {
    problem(number, QStringLiteral("%1 needs a value").arg(shown(key)));
    return;
  }
  if (key == QLatin1String("listen")) {
    // The first group is greedy and takes everything up to the last colon, so the colons of an
    // IPv6 address stay in the host: "[::1]:8080" gives "[::1]" and "8080".
    static const QRegularExpression hostPort(QStringLiteral("^(.+):([0-9]{1,5})$"));
    const auto m = hostPort.match(value);
    // The pattern lets five digits through, so 70000 matches there and is refused here by the
    // range.
    const auto port = m.hasMatch() ? wholeNumber(m.captured(2), 0, 65535) : std::nullopt;
    if (!m.hasMatch() || !port || !isListenHost(m.captured(1))) {
      problem(number, QStringLiteral("listen %1: HOST:PORT with an address (127.0.0.1, [::1], 0.0.0.0) or "
                                     "localhost, and a TCP port 0-65535 (0: any free one)")
                          .arg(shown(value)));
      return;
    }
    // The three are stored together and only when the whole value is good. An empty host therefore
    // tells finishHttp that there is no usable listen to judge.
    h.listen = value;
    h.host = m.captured(1);
    h.port = static_cast<std::uint16_t>(*port);
  } else if (key == QLatin1String("token_file")) {
    secretFile(number, key, value, h.tokenFile);
  } else if (key == QLatin1String("cert_file") || key == QLatin1String("key_file")) {
    if (const std::optional<QString> path = openableFile(number, key, value))
      (key == QLatin1String("cert_file") ? h.certFile : h.keyFile) = *path;
  } else {
    m_keys.remove(key);
    m_httpKeys.remove(key);
    problem(number,
            QStringLiteral("unknown key %1 in [http] (listen, token_file, cert_file, key_file)").arg(shown(key)));
  }
}

void Reader::finishHttp()
{
  if (m_httpLine == 0)
    return;
  const HttpSettings& h = m_config.http;
  // The line of the key if it was given, otherwise that of the section's header.
  const auto lineOf = [&](const char* key) { return m_httpKeys.value(QString::fromLatin1(key), m_httpLine); };
  if (!m_httpKeys.contains(QStringLiteral("listen")))
    problem(m_httpLine, QStringLiteral("[http] has no listen (HOST:PORT): leave the section out for no HTTP"));
  // Asks whether token_file was given, not whether it could be used: a bad one has its own problem
  // already.
  if (!h.host.isEmpty() && !isLoopbackHost(h.host) && !m_httpKeys.contains(QStringLiteral("token_file")))
    problem(lineOf("listen"), QStringLiteral("listen %1 is reachable from other hosts: it needs token_file (only "
                                             "loopback is served without a token)")
                                  .arg(shown(h.listen)));
  // True when exactly one of the two was given. The keys are compared, not the stored paths, so a
  // file that could not be opened is not also reported as missing.
  if (m_httpKeys.contains(QStringLiteral("cert_file")) != m_httpKeys.contains(QStringLiteral("key_file")))
    problem(lineOf(m_httpKeys.contains(QStringLiteral("cert_file")) ? "cert_file" : "key_file"),
            QStringLiteral("cert_file and key_file go together (HTTPS needs both)"));
}

void Reader::finishSet()
{
  // Does nothing outside a set, so it can be called at each header and at the end without asking
  // first.
  if (m_section != Section::Set)
    return;
  // Closes the set, so that a further call does not store it twice.
  m_section = Section::None;
  // Comes before the test of m_setValid, so a set with a bad name also hears of its missing port.
  if (!m_keys.contains(QStringLiteral("port")))
    problem(m_set.line, QStringLiteral("[set %1] has no port").arg(m_set.id));
  if (!m_setValid)
    return;
  // Covers both a missing name key and one with an empty value.
  if (m_set.name.isEmpty())
    m_set.name = m_set.id;
  m_config.sets.push_back(m_set);
}

void Reader::finish()
{
  // Must be first: it stores the last set, which the loop below has to see.
  finishSet();
  finishHttp();
  // Two sets on one port would take turns at its lock, each failing while
  // the other holds it. The same text is caught, and two paths of one
  // device that is there now (a link and its target); other spellings of
  // one port are found when the ports are named.
  QHash<QString, const SetSettings*> byPort;
  // Both tables point into m_config.sets, which must not grow while they are in use; a new element
  // could move the others.
  QHash<QString, const SetSettings*> byDevice;
  for (const SetSettings& s : m_config.sets) {
    if (s.port.isEmpty())
      continue;
    if (const auto first = byPort.constFind(s.port); first != byPort.cend()) {
      problem(
          s.line,
          QStringLiteral("[set %1] has the port of [set %2] (line %3)").arg(s.id, (*first)->id).arg((*first)->line));
      // Two sets with the same port text also share the device, so going on would report the same
      // clash twice.
      continue;
    }
    byPort.insert(s.port, &s);
    // Follows links to the real device, so a link under /dev/serial/by-id and the /dev/ttyUSB0 it
    // leads to compare equal. The path is empty when the device is not there, and such a set is
    // left out of this comparison.
    const QString device = s.port.startsWith(QLatin1Char('/')) ? QFileInfo(s.port).canonicalFilePath() : QString();
    if (device.isEmpty())
      continue;
    if (const auto first = byDevice.constFind(device); first != byDevice.cend())
      problem(s.line, QStringLiteral("[set %1] has the device of [set %2] (line %3): both are %4")
                          .arg(s.id, (*first)->id)
                          .arg((*first)->line)
                          .arg(shown(device)));
    else
      byDevice.insert(device, &s);
  }
  const MqttSettings& m = m_config.mqtt;
  // These checks wait until the end because the keys may come in any order: username may follow
  // password_file.
  const auto lineOf = [&](const char* key) { return m_mqttKeys.value(QString::fromLatin1(key), m_mqttLine); };
  if (!m.certFile.isEmpty() && m.keyFile.isEmpty())
    problem(lineOf("cert_file"), QStringLiteral("cert_file needs key_file (the certificate's private key)"));
  if (m.certFile.isEmpty() && !m.keyFile.isEmpty())
    problem(lineOf("key_file"), QStringLiteral("key_file needs cert_file (the certificate it is the key of)"));
  if (!m.certFile.isEmpty() && m.caFile.isEmpty())
    problem(lineOf("cert_file"), QStringLiteral("cert_file needs ca_file: TLS is on only with ca_file"));
  if (!m.passwordFile.isEmpty() && m.username.isEmpty())
    problem(lineOf("password_file"), QStringLiteral("password_file needs username (MQTT sends no password alone)"));
  // An empty "node =" is a key that was given and has been reported, so it is not replaced by the
  // host name.
  if (m_config.mqtt.node.isEmpty() && !m_mqttKeys.contains(QStringLiteral("node")))
    m_config.mqtt.node = defaultNode();
}

} // namespace

// The line is left out on purpose of the comparison: a set that only moved within the file still
// counts as the same. A new setting has to be added here, or a change to it goes unnoticed.
bool SetSettings::sameAs(const SetSettings& other) const
{
  return id == other.id && port == other.port && name == other.name && groups == other.groups &&
         pollSeconds == other.pollSeconds && allowRaw == other.allowRaw;
}

// Null when there is no such set. The pointer leads into sets and is good only as long as that
// list is not changed.
const SetSettings* Config::set(const QString& id) const
{
  for (const SetSettings& s : sets)
    if (s.id == id)
      return &s;
  return nullptr;
}

QString Config::describe(const Problem& p) const
{
  return p.line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(p.line).arg(p.message)
                    : QStringLiteral("%1: %2").arg(file, p.message);
}

QStringList Config::setIds() const
{
  QStringList ids;
  for (const SetSettings& s : sets)
    ids << s.id;
  return ids;
}

// The installation prefix is what precedes /bin or /lib/telvaro. /usr/local/bin gives
// /usr/local/etc/telvaro/telvaro.conf, /usr/bin gives /etc/telvaro/telvaro.conf, and
// /opt/x/usr/bin gives /opt/x/etc/telvaro/telvaro.conf. A folder with neither ending, or an empty
// one, gives the path under /etc.
QString DefaultConfigPathFor(const QString& programFolder)
{
  const QString folder = QDir::cleanPath(programFolder);
  QString prefix;
  bool found = false;
  for (const QLatin1String below : {QLatin1String("/bin"), QLatin1String("/lib/telvaro")}) {
    if (folder.endsWith(below)) {
      prefix = folder.chopped(below.size());
      found = true;
      break;
    }
  }
  if (!found || prefix == QLatin1String("/usr"))
    prefix.clear();
  else if (prefix.endsWith(QLatin1String("/usr")))
    prefix.chop(4);
  return prefix + QStringLiteral("/etc/telvaro/telvaro.conf");
}

QString DefaultConfigPath()
{
  // The link names the running program itself, and resolving it gives its real folder even when it
  // was started through a link. If that fails, the empty folder leads to the path under /etc.
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return DefaultConfigPathFor(program.isEmpty() ? QString() : QFileInfo(program).path());
}

// "." and ".." hold no slash but name folders, and joined to the credentials folder they would
// lead to it or out of it.
bool IsCredentialName(const QString& value)
{
  return !value.isEmpty() && !value.contains(QLatin1Char('/')) && value != QLatin1String(".") &&
         value != QLatin1String("..");
}

UnitView UnitView::service()
{
  // UnitCannotRead adds the slash when it compares, so the hidden folders are written without one
  // at the end.
  return UnitView{{QStringLiteral("/home"), QStringLiteral("/root"), QStringLiteral("/run/user"),
                   QStringLiteral("/tmp"), QStringLiteral("/var/tmp")},
                  QStringLiteral("dialout")};
}

// Gives the first obstacle found, or none. None also covers a path that does not exist or cannot
// be examined. The judgement rests on the mode bits for others and for the unit's group; the
// owner's bits are not considered.
std::optional<QString> UnitCannotRead(const UnitView& unit, const QString& path)
{
  // Links are resolved first: a link in /etc that leads into /home is judged by where the file
  // really is.
  const QString real = QFileInfo(path).canonicalFilePath();
  if (real.isEmpty())
    return std::nullopt;
  for (const QString& hidden : unit.hidden) {
    // The slash is part of the comparison so that /home does not also hide /homework.
    if (real == hidden || real.startsWith(hidden + QLatin1Char('/')))
      return QStringLiteral("the service's unit does not show %1 to it").arg(hidden);
  }
  const QByteArray groupName = unit.group.toLocal8Bit();
  // Null for an unknown group, and allows() then goes by the bits for others alone. The entry is
  // held in storage that a later getgrnam may overwrite, so it is used within this call only.
  const struct group* g = groupName.isEmpty() ? nullptr : ::getgrnam(groupName.constData());
  const auto allows = [&](const struct stat& st, mode_t forOthers, mode_t forGroup) {
    return (st.st_mode & forOthers) != 0 || (g && st.st_gid == g->gr_gid && (st.st_mode & forGroup) != 0);
  };
  // Every folder on the way must let the user through, and the file be readable.
  QString sofar;
  const QStringList parts = real.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // For /etc/telvaro/ca.pem the folders checked are /, /etc and /etc/telvaro, each before the next
  // part is added; the last round then checks the file itself.
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const QString folder = sofar.isEmpty() ? QStringLiteral("/") : sofar;
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
      return std::nullopt;
    // For a folder the execute bit is what lets a user pass through; being able to list it is not
    // needed.
    if (!allows(st, S_IXOTH, S_IXGRP))
      return QStringLiteral("its folder %1, mode %2, does not let it in")
          .arg(shown(folder))
          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    sofar += QLatin1Char('/') + parts[i];
    if (last) {
      if (::stat(QFile::encodeName(sofar).constData(), &st) != 0)
        return std::nullopt;
      // With mode 0640 the file passes if its group is the unit's; with another group, the message
      // names the owner and the group as its readers.
      if (!allows(st, S_IROTH, S_IRGRP))
        return QStringLiteral("mode %1: only its owner%2 may read it")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
            .arg((st.st_mode & S_IRGRP) ? QStringLiteral(" and its group") : QString());
    }
  }
  return std::nullopt;
}

bool IsTopicLevel(const QString& text)
{
  // Keeps out '/', '+' and '#', which separate levels or act as wildcards in MQTT, so a name that
  // passes can be put into a topic as a single level.
  static const QRegularExpression level(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return level.match(text).hasMatch();
}

bool IsReservedName(const QString& name, bool group)
{
  return name == QLatin1String("bridge") || name == QLatin1String("group") || (group && name == QLatin1String("set"));
}

Config LoadConfig(const QString& path)
{
  Config config;
  config.file = path;
  QFile file(path);
  if (QFileInfo(path).isDir()) {
    config.problems.push_back({0, QStringLiteral("a directory, not a configuration file")});
    return config;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    config.problems.push_back({0, QStringLiteral("cannot be read: ") + file.errorString()});
    return config;
  }
  // One byte more than allowed is asked for, which tells a file of exactly 1048576 bytes, still
  // accepted, from a larger one without reading the rest.
  const QByteArray bytes = file.read(kMaxFileBytes + 1);
  // A failed read may return few bytes or none, which would otherwise pass for a short or empty
  // configuration.
  if (file.error() != QFileDevice::NoError) {
    config.problems.push_back({0, QStringLiteral("cannot be read: ") + file.errorString()});
    return config;
  }
  if (bytes.size() > kMaxFileBytes) {
    config.problems.push_back({0, QStringLiteral("larger than %1 bytes: not a configuration file").arg(kMaxFileBytes)});
    return config;
  }
  Reader reader(config);
  // Splitting before decoding is sound because the byte of '\n' does not occur inside a longer
  // UTF-8 sequence. A final newline leaves one empty piece, which Reader skips as a blank line.
  const QList<QByteArray> lines = bytes.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    if (line.endsWith('\r'))
      line.chop(1);
    const int number = static_cast<int>(i + 1);
    // A new decoder for each line, so bad bytes in one line do not affect the next; the bad line
    // is reported and not parsed.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(line);
    if (utf8.hasError()) {
      config.problems.push_back({number, QStringLiteral("not UTF-8")});
      continue;
    }
    // A NUL would end a path early where it is passed on as a C string, as for stat.
    if (text.contains(QChar(0))) {
      config.problems.push_back({number, QStringLiteral("holds a NUL byte")});
      continue;
    }
    reader.line(number, text);
  }
  reader.finish();
  // Reported in line order, whatever check found them.
  const auto byLine = [](const Problem& a, const Problem& b) { return a.line < b.line; };
  // finish() adds problems for lines long past, hence the sorting. It is stable, so several
  // problems of one line keep the order in which they were found.
  std::stable_sort(config.problems.begin(), config.problems.end(), byLine);
  std::stable_sort(config.warnings.begin(), config.warnings.end(), byLine);
  return config;
}

std::optional<QByteArray> ReadSecret(const QString& given, QString* error, const QString& key)
{
  // The caller may pass no error text to fill. The message names the key and the value as given,
  // not the path a credential resolves to.
  const auto fail = [&](const QString& why) -> std::optional<QByteArray> {
    if (error)
      *error = QStringLiteral("%1 %2: %3").arg(key, shown(given), why);
    return std::nullopt;
  };
  QString path = given;
  if (IsCredentialName(given)) {
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty())
      return fail(QStringLiteral("a credential of the service's unit, and this is not the unit "
                                 "($CREDENTIALS_DIRECTORY is not set)"));
    path = QDir(folder).filePath(given);
  }
  QFile file(path);
  if (QFileInfo(path).isDir())
    return fail(QStringLiteral("a directory, not a file"));
  if (!file.open(QIODevice::ReadOnly))
    return fail(file.errorString());
  // One byte over the limit, to tell a full line from one that is too long. 4096 bytes and a
  // newline are accepted, as are 4096 bytes that end the file; 4097 without a newline are refused
  // below.
  QByteArray bytes = file.read(kMaxSecretBytes + 1);
  if (file.error() != QFileDevice::NoError)
    return fail(file.errorString());
  if (const qsizetype end = bytes.indexOf('\n'); end >= 0)
    bytes.truncate(end);
  else if (bytes.size() > kMaxSecretBytes)
    return fail(QStringLiteral("its first line is longer than %1 bytes").arg(kMaxSecretBytes));
  // Only the line ending is removed. Spaces at either end belong to the secret and are kept.
  if (bytes.endsWith('\r'))
    bytes.chop(1);
  if (bytes.isEmpty())
    return fail(QStringLiteral("its first line is empty"));
  return bytes;
}

int CheckConfig(const QString& path, std::FILE* out, std::FILE* err, const UnitView* unit)
{
  Config config = LoadConfig(path);
  // The unit's view is considered only for a file without problems. A null unit skips this part,
  // as for a check that the service's own user runs.
  if (unit && config.ok()) {
    // Root reads every file; the service's user, which runs the same check
    // before it starts, may not.
    if (const auto why = UnitCannotRead(*unit, path))
      config.warnings.push_back(
          {0, QStringLiteral("warning: the service's user could not read this file: %1; chmod 644 it").arg(*why)});
    for (const NamedFile& f : config.files) {
      const auto why = UnitCannotRead(*unit, f.path);
      if (!why)
        continue;
      // A secret is not to be opened to a group or to everyone, which secretFile itself warns
      // about, so the advice for it is a credential and not a change of mode.
      const bool secret = f.key == QLatin1String("password_file") || f.key == QLatin1String("token_file");
      const QString remedy =
          secret ? QStringLiteral("hand it over with LoadCredential=NAME:%1 and give %2 = NAME (telvaro.conf(5))")
                       .arg(Outside(f.path), f.key)
                 : QStringLiteral("let the group %1 or everyone read it").arg(unit->group);
      config.warnings.push_back({f.line, QStringLiteral("warning: %1 %2: the service's user could not read it (%3): %4")
                                             .arg(f.key, shown(f.path), *why, remedy)});
    }
  }
  // LoadConfig has sorted its own warnings, but those added above come after them and need sorting
  // in; the stable sort keeps the order within a line.
  std::stable_sort(config.warnings.begin(), config.warnings.end(),
                   [](const Problem& a, const Problem& b) { return a.line < b.line; });
  // Each line as telvaroctl and the service's log print theirs: the file's
  // name is from outside too.
  const auto line = [](const QString& text) { return Outside(text, kLineChars).toUtf8(); };
  for (const Problem& p : config.problems)
    std::fprintf(err, "%s\n", line(config.describe(p)).constData());
  for (const Problem& w : config.warnings)
    std::fprintf(err, "%s\n", line(config.describe(w)).constData());
  QString summary;
  if (!config.ok()) {
    summary = QStringLiteral("%1: %2 %3; the file is not used")
                  .arg(path)
                  .arg(config.problems.size())
                  .arg(config.problems.size() == 1 ? QStringLiteral("problem") : QStringLiteral("problems"));
  } else {
    const QStringList ids = config.setIds();
    const QString sets = ids.isEmpty() ? QStringLiteral("no sets")
                         : ids.size() == 1
                             ? QStringLiteral("1 set (%1)").arg(ids.front())
                             : QStringLiteral("%1 sets (%2)").arg(ids.size()).arg(ids.join(QStringLiteral(", ")));
    // The presence of ca_file decides whether TLS is shown, the same rule by which finish()
    // refuses a cert_file without it.
    const QString broker = config.hasMqtt
                               ? QStringLiteral("broker %1:%2%3")
                                     .arg(config.mqtt.host)
                                     .arg(config.mqtt.port)
                                     .arg(config.mqtt.caFile.isEmpty() ? QString() : QStringLiteral(" (TLS)"))
                               : QStringLiteral("no [mqtt] section (broker localhost:1883)");
    // cert_file alone is enough to tell HTTPS here, since finishHttp has made sure that key_file
    // was given with it.
    const QString http = !config.http.enabled()           ? QString()
                         : config.http.certFile.isEmpty() ? QStringLiteral(", HTTP on %1").arg(config.http.listen)
                                                          : QStringLiteral(", HTTPS on %1").arg(config.http.listen);
    summary = QStringLiteral("%1: ok, %2, %3%4").arg(path, sets, broker, http);
  }
  std::fprintf(out, "%s\n", line(summary).constData());
  // Output to a pipe or a file is buffered, so both streams are flushed to have the report out
  // before the caller goes on.
  std::fflush(out);
  std::fflush(err);
  // Warnings leave the result at 0; only problems make it 2.
  return config.ok() ? 0 : 2;
}

} // namespace telvaro::config

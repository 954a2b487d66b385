// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Vocabulary.h"

#include "Catalogue.h"
#include "Commands.h"
#include "Numbers.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace telvaro::remote {

namespace {

using telvaro::CommandCells;

// The fixed commands; each row's index is the window's command index for
// the same action. `alias` is a second way to say it.
struct Fixed {
  std::string_view words;
  int index;
  std::string_view alias = {};
};

constexpr std::array<Fixed, 27> kFixed{{
    {"power on", 0},
    {"power off", 1},
    {"input tv", 2},
    {"input ilink", 3, "input i.link"},
    {"input 1", 12},
    {"input 2", 13},
    {"input 3", 14},
    {"input 4", 15},
    {"input 5", 16},
    {"input 6", 17},
    {"channel up", 4},
    {"channel down", 5},
    {"surround on", 6},
    {"surround off", 7},
    {"broadcast", 8},
    {"audio", 9},
    {"mute on", 10},
    {"mute off", 11},
    {"sleep off", 18},
    {"sleep 30", 19, "sleep 0:30"},
    {"sleep 60", 20, "sleep 1:00"},
    {"sleep 90", 21, "sleep 1:30"},
    {"sleep 120", 22, "sleep 2:00"},
    {"sleep 150", 23, "sleep 2:30"},
    {"volume", telvaro::CmdVolumeQuery},
    {"avmode 0", telvaro::CmdAvModeBase},
    {"screen 0", telvaro::CmdScreenSizeBase},
}};

// Shell words for the bands and the picture lists, in their table's order.
constexpr std::array<std::string_view, telvaro::kBands.size()> kBandNames{"analog", "catv", "bs",
                                                                          "cs1",    "cs2",  "digital"};
constexpr std::array<std::string_view, telvaro::kAvModes.size()> kAvModeNames{
    "standard", "movie", "game", "av-memory", "dynamic-fixed", "dynamic", "pc"};
constexpr std::array<std::string_view, telvaro::kScreenSizes.size()> kScreenSizeNames{
    "normal", "smart-zoom", "wide", "cinema", "full", "full1", "full2", "underscan", "dot-by-dot"};

// A picture list: item k (from 0) sends first + k, as a click on it does.
struct PictureList {
  std::string_view command;
  int first;
  std::span<const std::u16string_view> items;
  std::span<const std::string_view> names;
};

const PictureList kAvModeList{"avmode", telvaro::kAvModeFirst, telvaro::kAvModes, kAvModeNames};
const PictureList kScreenSizeList{"screen", telvaro::kScreenSizeFirst, telvaro::kScreenSizes, kScreenSizeNames};

QString text(std::string_view s)
{
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QString text(std::u16string_view s)
{
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Full-width letters and digits, half-width katakana and letter case do not
// matter, so "ＰＣ", "pc" and "PC" name the same item.
QString folded(const QString& s)
{
  return s.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

Request requestOf(const QString& words, const CommandCells& cells, bool readsVolume)
{
  Request r{words, {}, readsVolume};
  const QByteArray frame = telvaro::FrameText(cells).chopped(1).toLatin1();
  std::copy_n(frame.constData(), std::min<std::size_t>(r.frame.size(), static_cast<std::size_t>(frame.size())),
              r.frame.begin());
  return r;
}

CommandCells cellsOf(int index)
{
  return telvaro::ComposeCommand(index, telvaro::kDefaultBand, 0, 0);
}

// What a command takes, for the message when its words do not fit.
QString usageOf(const QString& command)
{
  static const std::array<std::pair<std::string_view, std::string_view>, 12> kUsage{{
      {"power", "power on|off"},
      {"input", "input tv|ilink|1-6"},
      {"channel", "channel up|down, channel [BAND] N"},
      {"surround", "surround on|off"},
      {"broadcast", "broadcast"},
      {"audio", "audio"},
      {"mute", "mute on|off"},
      {"sleep", "sleep off|30|60|90|120|150"},
      {"volume", "volume [N]"},
      {"avmode", "avmode 1-7|NAME"},
      {"screen", "screen 1-9|NAME"},
      {"raw", "raw TEXT"},
  }};
  for (const auto& [name, usage] : kUsage)
    if (command == text(name))
      return text(usage);
  return {};
}

std::optional<Request> fail(QString* error, const QString& message)
{
  if (error)
    *error = message;
  return std::nullopt;
}

// A number as an entry box reads it, to the nearest 16-bit integer; only a
// text that is a number as a whole is taken.
std::optional<std::int16_t> number(const QString& word)
{
  if (!telvaro::IsNumeric(word))
    return std::nullopt;
  return telvaro::ToInt16(telvaro::NumericValue(word));
}

std::optional<int> band(const QString& word)
{
  const QString f = folded(word);
  for (std::size_t i = 0; i < telvaro::kBands.size(); ++i) {
    const int b = static_cast<int>(i) + telvaro::kFirstBand;
    if (f == text(kBandNames[i]) || f == QString::number(b) || f == folded(text(telvaro::kBands[i].caption)))
      return b;
  }
  return std::nullopt;
}

std::optional<int> pictureIndex(const PictureList& list, const QString& what)
{
  const QString f = folded(what);
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    if (f == QString::number(k + 1) || f == text(list.names[k]) || f == folded(text(list.items[k])))
      return list.first + static_cast<int>(k);
  }
  return std::nullopt;
}

std::optional<Request> raw(const QStringList& words, QString* error)
{
  if (words.size() != 2)
    return fail(error, QStringLiteral("raw takes one text of up to 8 characters; quote a text with blanks"));
  const QString& t = words[1];
  if (t.isEmpty() || t.size() > 8)
    return fail(error, QStringLiteral("raw '%1': a command has 1 to 8 characters, this one %2").arg(t).arg(t.size()));
  for (qsizetype i = 0; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    if (c < 0x20 || c > 0x7e)
      return fail(error, QStringLiteral("raw: character %1 is U+%2, not printable ASCII (space to ~)")
                             .arg(i + 1)
                             .arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
  }
  CommandCells cells;
  telvaro::SplitChars(cells, t.leftJustified(8));
  Request r = requestOf(words.join(QLatin1Char(' ')), cells, false);
  r.raw = true;
  return r;
}

} // namespace

std::optional<Request> ParseRequest(const QStringList& words, QString* error, QString* note)
{
  if (note)
    note->clear();
  // The value sent, when it is not the number as written.
  auto taken = [&](const QString& given, std::int16_t sent) {
    if (note && telvaro::NumericValue(given) != sent)
      *note = QStringLiteral("%1 taken as %2").arg(words.join(QLatin1Char(' '))).arg(sent);
  };
  if (words.isEmpty())
    return fail(error, QStringLiteral("empty command"));
  const QString joined = words.join(QLatin1Char(' '));
  const QString command = words[0].toLower();
  auto request = [&](CommandCells cells, bool readsVolume = false) {
    return std::optional<Request>(requestOf(joined, cells, readsVolume));
  };

  const QString lower = joined.toLower();
  for (const Fixed& f : kFixed) {
    if (lower == text(f.words) || (!f.alias.empty() && lower == text(f.alias)))
      return request(cellsOf(f.index), f.index == telvaro::CmdVolumeQuery);
  }
  if (command == QLatin1String("raw"))
    return raw(words, error);

  const QString usage = usageOf(command);
  if (usage.isEmpty())
    return fail(error, QStringLiteral("unknown command '%1' ('telvaroctl list' shows them all)").arg(words[0]));
  auto misfit = [&] { return fail(error, QStringLiteral("'%1' does not fit %2").arg(joined, usage)); };

  if (command == QLatin1String("channel") && (words.size() == 2 || words.size() == 3)) {
    const std::optional<int> b = words.size() == 3 ? band(words[1]) : telvaro::kDefaultBand;
    if (!b)
      return fail(error,
                  QStringLiteral("channel: no band '%1' (analog, catv, bs, cs1, cs2, digital or 1-6)").arg(words[1]));
    const auto n = number(words.back());
    if (!n)
      return fail(error, QStringLiteral("channel: '%1' is not a number").arg(words.back()));
    const std::int16_t channel = telvaro::ClampChannel(*b, *n);
    taken(words.back(), channel);
    return request(telvaro::ComposeCommand(telvaro::CmdChannel, *b, channel, 0));
  }
  if (command == QLatin1String("volume") && words.size() == 2) {
    const auto n = number(words[1]);
    if (!n)
      return fail(error, QStringLiteral("volume: '%1' is not a number").arg(words[1]));
    // A sign makes it a change of the volume the set has now.
    if (words[1].startsWith(QLatin1Char('+')) || words[1].startsWith(QLatin1Char('-'))) {
      const auto step = static_cast<std::int16_t>(
          std::clamp<int>(*n, -(telvaro::kVolumeMax - telvaro::kVolumeMin), telvaro::kVolumeMax - telvaro::kVolumeMin));
      if (note && telvaro::NumericValue(words[1]) != step)
        *note =
            QStringLiteral("%1 taken as volume %2%3").arg(joined, step < 0 ? QString() : QStringLiteral("+")).arg(step);
      Request r = requestOf(joined, cellsOf(telvaro::CmdVolumeQuery), true);
      r.relativeVolume = true;
      r.volumeStep = step;
      return r;
    }
    const std::int16_t volume = telvaro::ClampVolume(*n);
    taken(words[1], volume);
    return request(telvaro::ComposeCommand(telvaro::CmdVolume, 0, 0, volume));
  }
  for (const PictureList* list : {&kAvModeList, &kScreenSizeList}) {
    if (command != text(list->command) || words.size() < 2)
      continue;
    // An item's text may have blanks ("Dot by Dot"), so the rest is one text.
    if (const auto index = pictureIndex(*list, words.mid(1).join(QLatin1Char(' '))))
      return request(cellsOf(*index));
  }
  return misfit();
}

QString Request::frameText() const
{
  return QString::fromLatin1(frame.data(), static_cast<qsizetype>(frame.size())) + QChar(telvaro::kFrameEnd);
}

namespace {

// The fields each fixed frame sets, made once from the tables above: every
// positive reply the service gets is looked up here.
std::vector<std::pair<QString, std::vector<AcknowledgedField>>> fixedFields()
{
  std::vector<std::pair<QString, std::vector<AcknowledgedField>>> table;
  auto frameOf = [](int index) { return telvaro::FrameText(cellsOf(index)).chopped(1); };
  for (const Fixed& f : kFixed) {
    const QStringList words = text(f.words).split(QLatin1Char(' '));
    std::vector<AcknowledgedField> fields;
    // channel up/down: the set knows where it went, the frame does not;
    // avmode 0 / screen 0 choose nothing.
    if (words.size() == 2 && words[0] != QLatin1String("channel") && words[1] != QLatin1String("0")) {
      if (words[0] == QLatin1String("sleep") && words[1] != QLatin1String("off"))
        fields.push_back({words[0], words[1].toInt()});
      else
        fields.push_back({words[0], words[1]});
    }
    table.emplace_back(frameOf(f.index), std::move(fields));
  }
  for (const PictureList* list : {&kAvModeList, &kScreenSizeList}) {
    for (std::size_t k = 0; k < list->items.size(); ++k)
      table.emplace_back(frameOf(list->first + static_cast<int>(k)),
                         std::vector<AcknowledgedField>{{text(list->command), text(list->names[k])}});
  }
  return table;
}

} // namespace

std::vector<AcknowledgedField> AcknowledgedFields(const Request& request, const QString& frame)
{
  if (request.raw)
    return {};
  static const auto kFixedFields = fixedFields();
  for (const auto& [fixed, fields] : kFixedFields)
    if (fixed == frame)
      return fields;
  bool digits = false;
  const int value = frame.mid(4).trimmed().toInt(&digits);
  if (!digits)
    return {};
  if (frame.startsWith(QLatin1String("VOLM")))
    return {{QStringLiteral("volume"), value}};
  // Two bands may share a prefix (cs1, cs2): the words say which was meant.
  const QStringList words = request.words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const std::optional<int> b = words.size() == 3 ? band(words[1]) : telvaro::kDefaultBand;
  if (!b || telvaro::BandPrefixText(*b).left(4) != frame.left(4))
    return {};
  return {{QStringLiteral("band"), text(kBandNames[static_cast<std::size_t>(*b - telvaro::kFirstBand)])},
          {QStringLiteral("channel"), value}};
}

std::vector<ListedCommand> CommandListing()
{
  std::vector<ListedCommand> lines;
  auto line = [&](const QString& frame, const QString& usage) { lines.push_back({frame, usage}); };
  auto frameOf = [](int index) { return telvaro::FrameText(cellsOf(index)).chopped(1); };
  for (const Fixed& f : kFixed) {
    if (f.index == telvaro::CmdAvModeBase || f.index == telvaro::CmdScreenSizeBase)
      continue; // with their lists below
    QString usage = text(f.words);
    if (!f.alias.empty())
      usage += QStringLiteral(" (or %1)").arg(text(f.alias));
    if (f.index == telvaro::CmdVolumeQuery)
      usage += QStringLiteral(" (prints the volume)");
    line(frameOf(f.index), usage);
  }
  line(QStringLiteral("VOLMnn  "), QStringLiteral("volume N (%1-%2); volume +N|-N reads it back first and sets it "
                                                  "N higher or lower")
                                       .arg(telvaro::kVolumeMin)
                                       .arg(telvaro::kVolumeMax));
  for (std::size_t i = 0; i < telvaro::kBands.size(); ++i) {
    const int b = static_cast<int>(i) + telvaro::kFirstBand;
    const telvaro::ChannelRange range = telvaro::BandRange(b);
    QString usage =
        QStringLiteral("channel %1|%2 N (%3-%4)").arg(text(kBandNames[i])).arg(b).arg(range.low).arg(range.high);
    if (b == telvaro::kDefaultBand)
      usage += QStringLiteral("; also channel N");
    line(telvaro::BandPrefixText(b).left(4) + QStringLiteral("nnn "), usage);
  }
  for (const PictureList* list : {&kAvModeList, &kScreenSizeList}) {
    line(frameOf(list->first - 1), QStringLiteral("%1 0 (as the window with no item chosen)").arg(text(list->command)));
    for (std::size_t k = 0; k < list->items.size(); ++k) {
      line(frameOf(list->first + static_cast<int>(k)), QStringLiteral("%1 %2|%3|%4")
                                                           .arg(text(list->command))
                                                           .arg(k + 1)
                                                           .arg(text(list->names[k]), text(list->items[k])));
    }
  }
  line(QStringLiteral("TEXT    "), QStringLiteral("raw TEXT (1-8 printable ASCII characters)"));
  return lines;
}

QStringList ChoiceWords(const QString& command)
{
  QStringList words;
  for (const PictureList* list : {&kAvModeList, &kScreenSizeList}) {
    if (command == text(list->command)) {
      for (std::string_view name : list->names)
        words << text(name);
      return words;
    }
  }
  if (command != QLatin1String("input") && command != QLatin1String("sleep"))
    return words;
  const QString prefix = command + QLatin1Char(' ');
  for (const Fixed& f : kFixed) {
    const QString w = text(f.words);
    if (w.startsWith(prefix))
      words << w.mid(prefix.size());
  }
  return words;
}

} // namespace telvaro::remote

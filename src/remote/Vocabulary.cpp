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
using telvaro::CommandEntry;
using telvaro::Takes;

// Turns the words of a command into the eight-character frame to send, and derives usage, listing,
// help and completion from the same catalogue tables. ParseRequest first compares the whole phrase
// with fixedCommands(), then looks up the first word and reads the rest by what that command
// takes. The Request it returns carries an Acknowledges, whose table positions AcknowledgedFields
// later turns into state fields. Commands are told apart by the address of their catalogue entry,
// so these pointers must come from the tables. The one shared state is the list of fixed commands,
// built on first use.
QString text(std::string_view s)
{
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The length goes along because a view need not end in a zero.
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
  Request r;
  r.words = words;
  r.readsVolume = readsVolume;
  // FrameText ends in the frame's end character, which is cut off here and put back by
  // Request::frameText().
  const QByteArray frame = telvaro::FrameText(cells).chopped(1).toLatin1();
  // The smaller of the two sizes bounds the copy; a shorter text would leave the zero bytes that
  // the array starts with.
  std::copy_n(frame.constData(), std::min<std::size_t>(r.frame.size(), static_cast<std::size_t>(frame.size())),
              r.frame.begin());
  return r;
}

// For commands whose index says everything: buttons, the volume query and picture items. The zeros
// are the channel and the volume, which ParseRequest passes itself for commands that carry a
// number.
CommandCells cellsOf(int index)
{
  return telvaro::ComposeCommand(index, telvaro::kDefaultBand, 0, 0);
}

QString frameOf(int index)
{
  return telvaro::FrameText(cellsOf(index)).chopped(1);
}

// The comparison is exact. ParseRequest and TakesText lower the word first, while UsageOf and
// ChoiceWords look it up as given.
const CommandEntry* commandNamed(const QString& word)
{
  for (const CommandEntry* c : telvaro::kCommands)
    if (word == text(c->word))
      return c;
  return nullptr;
}

// Null when the command has no list of items, which callers also use as the test for one.
const telvaro::PictureList* pictureListOf(const CommandEntry* command)
{
  for (const telvaro::PictureList& list : telvaro::kPictureLists)
    if (list.words == command)
      return &list;
  return nullptr;
}

// The buttons that `command` says, in the window's order.
std::vector<int> buttonsOf(const CommandEntry* command)
{
  std::vector<int> buttons;
  for (std::size_t i = 0; i < telvaro::kButtons.size(); ++i)
    if (telvaro::kButtons[i].words == command)
      buttons.push_back(static_cast<int>(i));
  return buttons;
}

// An empty choice gives the command's word alone, with no blank after it, so that it equals the
// joined words of a one-word command.
QString phraseOf(const telvaro::ButtonEntry& button, std::string_view choice)
{
  QString phrase = text(button.words->word);
  if (!choice.empty())
    phrase += QLatin1Char(' ') + text(choice);
  return phrase;
}

// A command said in fixed words: a button's, the volume query, a list with
// no item chosen.
struct Fixed {
  QString words;
  QString alias; // a second way to say it, or empty
  int index;     // the window's command index
  Acknowledges acknowledges;
};

// Made once from the tables, in their order.
const std::vector<Fixed>& fixedCommands()
{
  // A static local is initialised once, even with several threads, and lives until the program
  // ends, so the reference stays valid.
  static const std::vector<Fixed> fixed = [] {
    std::vector<Fixed> all;
    for (const CommandEntry* c : telvaro::kCommands) {
      for (const int i : buttonsOf(c)) {
        const telvaro::ButtonEntry& b = telvaro::kButtons[static_cast<std::size_t>(i)];
        // A button that does not tell its effect gets an empty Acknowledges, from which
        // AcknowledgedFields reports nothing. For the others the value is the position in
        // kButtons, not the choice itself.
        all.push_back({phraseOf(b, b.choice), b.alias.empty() ? QString() : phraseOf(b, b.alias), i,
                       b.tells ? Acknowledges{c, static_cast<std::int16_t>(i)} : Acknowledges{}});
      }
      // The word without a number asks for the volume. It has to be an entry here, since the
      // Volume case of ParseRequest refuses a single word.
      if (c->takes == Takes::Volume)
        all.push_back({text(c->word), {}, telvaro::CmdVolumeQuery, {}});
      // The index just before the list's first item stands for no item chosen: were first 30, "0"
      // would send index 29 and the first item index 30.
      if (const telvaro::PictureList* list = pictureListOf(c))
        all.push_back({text(c->word) + QStringLiteral(" 0"), {}, list->first - 1, {}});
    }
    return all;
  }();
  return fixed;
}

// The choices as a usage says them: a run of three or more numbers in a
// row as its range ("1-6").
QString choicesShown(const QStringList& choices)
{
  QStringList shown;
  // The header has no increment because a step covers either one choice or a whole run.
  for (qsizetype i = 0; i < choices.size();) {
    bool isNumber = false;
    const int first = choices[i].toInt(&isNumber);
    qsizetype end = i + 1;
    // Compares texts, so "02" does not continue a run after "1". For tv, ilink, 1 to 6 the run
    // starts at i = 2 and ends at end = 8; its length 6 gives 1 + 6 - 1 = 6, shown as "1-6".
    while (isNumber && end < choices.size() && choices[end] == QString::number(first + (end - i)))
      ++end;
    if (isNumber && end - i >= 3) {
      shown << QStringLiteral("%1-%2").arg(first).arg(first + (end - i) - 1);
      i = end;
    } else {
      // A run of two is shown one by one, "1|2", as a range would save nothing.
      shown << choices[i++];
    }
  }
  return shown.join(QLatin1Char('|'));
}

QStringList buttonChoices(const CommandEntry* command)
{
  QStringList choices;
  for (const int i : buttonsOf(command))
    choices << text(telvaro::kButtons[static_cast<std::size_t>(i)].choice);
  return choices;
}

QStringList bandNames()
{
  QStringList names;
  for (const telvaro::BandEntry& b : telvaro::kBands)
    names << text(b.name);
  return names;
}

// ParseRequest puts this text into its message when the words do not fit, so a change in what a
// command accepts has to be made in both places.
QString usageOf(const CommandEntry& c)
{
  const QString word = text(c.word);
  switch (c.takes) {
  case Takes::Nothing: return word;
  case Takes::Choice: return word + QLatin1Char(' ') + choicesShown(buttonChoices(&c));
  case Takes::Channel: return QStringLiteral("%1 %2, %1 [BAND] N").arg(word, choicesShown(buttonChoices(&c)));
  case Takes::Volume: return word + QStringLiteral(" [N]");
  case Takes::Picture: {
    const telvaro::PictureList* list = pictureListOf(&c);
    // The range starts at 0 because "0" is a fixed command for no item chosen, while items count
    // from 1.
    return QStringLiteral("%1 0-%2|NAME").arg(word).arg(list ? list->items.size() : 0);
  }
  case Takes::Text: return word + QStringLiteral(" TEXT");
  }
  return word;
}

// Lets a parser report and leave in one return statement; a null `error` drops the message.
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
  // Limits of a band or of the volume are not applied here; the caller clamps the result and notes
  // the difference.
  if (!telvaro::IsNumeric(word))
    return std::nullopt;
  return telvaro::ToInt16(telvaro::NumericValue(word));
}

std::optional<int> band(const QString& word)
{
  // The input and the caption are folded but the table's name is not, so a name can match only if
  // the table holds it in folded form. The same goes for pictureIndex.
  const QString f = folded(word);
  for (std::size_t i = 0; i < telvaro::kBands.size(); ++i) {
    // Bands are numbered from kFirstBand while the table counts from 0; code that indexes kBands
    // by band has to subtract it again.
    const int b = static_cast<int>(i) + telvaro::kFirstBand;
    if (f == text(telvaro::kBands[i].name) || f == QString::number(b) || f == folded(text(telvaro::kBands[i].caption)))
      return b;
  }
  return std::nullopt;
}

// The position in the list of the item `what` names.
std::optional<int> pictureIndex(const telvaro::PictureList& list, const QString& what)
{
  const QString f = folded(what);
  for (std::size_t k = 0; k < list.items.size(); ++k) {
    // Users count from 1 and the result from 0, so "2" gives 1. A "0" finds no item here;
    // ParseRequest has matched it before as a fixed command.
    if (f == QString::number(k + 1) || f == text(list.items[k].name) || f == folded(text(list.items[k].caption)))
      return static_cast<int>(k);
  }
  return std::nullopt;
}

// The frame as the words give it (Takes::Text).
std::optional<Request> raw(const CommandEntry& command, const QStringList& words, QString* error)
{
  const QString word = text(command.word);
  // The command's word and one text: a text with blanks has to arrive as a single word, which is
  // why it must be quoted.
  if (words.size() != 2)
    return fail(error, QStringLiteral("%1 takes one text of up to 8 characters; quote a text with blanks").arg(word));
  const QString& t = words[1];
  if (t.isEmpty() || t.size() > 8)
    return fail(error,
                QStringLiteral("%1 '%2': a command has 1 to 8 characters, this one %3").arg(word, t).arg(t.size()));
  for (qsizetype i = 0; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    // Checked before the frame is made, since Request keeps one byte per character. The message
    // pads the code to four digits: for é, hex e9 becomes U+00E9.
    if (c < 0x20 || c > 0x7e)
      return fail(error, QStringLiteral("%1: character %2 is U+%3, not printable ASCII (space to ~)")
                             .arg(word)
                             .arg(i + 1)
                             .arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0'))));
  }
  CommandCells cells;
  // Blanks fill the frame up to eight: "ABC" is sent with five after it. Nothing is cut, as the
  // length was checked above.
  telvaro::SplitChars(cells, t.leftJustified(8));
  Request r = requestOf(words.join(QLatin1Char(' ')), cells, false);
  // The acknowledgement stays empty, so a positive answer to a raw frame changes no known state.
  r.raw = true;
  return r;
}

} // namespace

// The words as given are kept for Request and the messages, and a lowered copy serves the lookup.
// In the switch, a `break` means that the words do not fit and leads to misfit() with the usage;
// more precise errors return at once. Clearing `note` first keeps a remark from an earlier call
// from being shown with this one.
std::optional<Request> ParseRequest(const QStringList& words, QString* error, QString* note)
{
  if (note)
    note->clear();
  // The value sent, when it is not the number as written.
  auto taken = [&](const QString& given, std::int16_t sent) {
    // Compares the number as typed with the one sent, so both clamping and rounding show up: with
    // a maximum of 60, 99 differs from 60 and is noted, while 20 is not.
    if (note && telvaro::NumericValue(given) != sent)
      *note = QStringLiteral("%1 taken as %2").arg(words.join(QLatin1Char(' '))).arg(sent);
  };
  if (words.isEmpty())
    return fail(error, QStringLiteral("empty command"));
  const QString joined = words.join(QLatin1Char(' '));
  auto request = [&](CommandCells cells, Acknowledges acknowledges, bool readsVolume = false) {
    Request r = requestOf(joined, cells, readsVolume);
    r.acknowledges = acknowledges;
    return std::optional<Request>(std::move(r));
  };

  const QString lower = joined.toLower();
  // Whole phrases come first because some belong to commands that otherwise take a number or an
  // item: "channel up" would fail below as not a number, and "volume" alone as a misfit.
  for (const Fixed& f : fixedCommands()) {
    if (lower == f.words || (!f.alias.isEmpty() && lower == f.alias))
      return request(cellsOf(f.index), f.acknowledges, f.index == telvaro::CmdVolumeQuery);
  }
  const CommandEntry* command = commandNamed(words[0].toLower());
  if (!command)
    return fail(error, QStringLiteral("unknown command '%1' ('telvaroctl list' shows them all)").arg(words[0]));
  // Dereferences `command`, so it may be called only after the null check above.
  auto misfit = [&] { return fail(error, QStringLiteral("'%1' does not fit %2").arg(joined, usageOf(*command))); };

  switch (command->takes) {
  case Takes::Nothing:
  // Their valid phrases were all matched as fixed commands, so whatever arrives here does not fit.
  case Takes::Choice: break;
  case Takes::Text: return raw(*command, words, error);
  case Takes::Channel: {
    if (words.size() != 2 && words.size() != 3)
      break;
    // Two words leave the band at its default; three name it. The result can therefore be empty
    // only with three words, and the message may quote words[1] as the band.
    const std::optional<int> b = words.size() == 3 ? band(words[1]) : telvaro::kDefaultBand;
    if (!b)
      return fail(error, QStringLiteral("%1: no band '%2' (%3 or %4-%5)")
                             .arg(text(command->word), words[1], bandNames().join(QStringLiteral(", ")))
                             .arg(telvaro::kFirstBand)
                             .arg(telvaro::kLastBand));
    const auto n = number(words.back());
    if (!n)
      return fail(error, QStringLiteral("%1: '%2' is not a number").arg(text(command->word), words.back()));
    // The limits depend on the band, so the band has to be settled before the number is clamped.
    const std::int16_t channel = telvaro::ClampChannel(*b, *n);
    taken(words.back(), channel);
    return request(telvaro::ComposeCommand(telvaro::CmdChannel, *b, channel, 0),
                   {command, channel, static_cast<std::int8_t>(*b)});
  }
  case Takes::Volume: {
    // The bare word was taken as the query above; this refuses extra words.
    if (words.size() != 2)
      break;
    const auto n = number(words[1]);
    if (!n)
      return fail(error, QStringLiteral("%1: '%2' is not a number").arg(text(command->word), words[1]));
    // A sign makes it a change of the volume the set has now.
    if (words[1].startsWith(QLatin1Char('+')) || words[1].startsWith(QLatin1Char('-'))) {
      // No change can be larger than the distance between the ends of the range: for 0 to 60, +99
      // becomes +60 and -99 becomes -60. The sum with the current volume still has to be brought
      // into the range later.
      const auto step = static_cast<std::int16_t>(
          std::clamp<int>(*n, -(telvaro::kVolumeMax - telvaro::kVolumeMin), telvaro::kVolumeMax - telvaro::kVolumeMin));
      // The plus is added by hand because a formatted number shows only a minus: "volume +99 taken
      // as volume +60".
      if (note && telvaro::NumericValue(words[1]) != step)
        *note = QStringLiteral("%1 taken as %2 %3%4")
                    .arg(joined, text(command->word), step < 0 ? QString() : QStringLiteral("+"))
                    .arg(step);
      // The frame is the query, not a volume command: the new value cannot be composed before the
      // present one is known.
      Request r = requestOf(joined, cellsOf(telvaro::CmdVolumeQuery), true);
      r.relativeVolume = true;
      r.volumeStep = step;
      // The value is the sum, known once the volume has been read back.
      r.acknowledges = {command};
      return r;
    }
    const std::int16_t volume = telvaro::ClampVolume(*n);
    taken(words[1], volume);
    return request(telvaro::ComposeCommand(telvaro::CmdVolume, 0, 0, volume), {command, volume});
  }
  case Takes::Picture: {
    const telvaro::PictureList* list = pictureListOf(command);
    // A list command without an item is a misfit; "0" has already been handled as a fixed phrase.
    if (!list || words.size() < 2)
      break;
    // An item's text may have blanks ("Dot by Dot"), so the rest is one text.
    if (const auto k = pictureIndex(*list, words.mid(1).join(QLatin1Char(' '))))
      return request(cellsOf(list->first + *k), {command, static_cast<std::int16_t>(*k)});
    break;
  }
  }
  return misfit();
}

// The optional is dereferenced directly, which relies on kVolume being in kCommands with
// Takes::Volume: then its word alone is a fixed command and parses.
Request VolumeQuery()
{
  return *ParseRequest({text(telvaro::kVolume.word)}, nullptr);
}

QString Request::frameText() const
{
  // Puts back the end character that requestOf cut off. The full array is used, so blanks that pad
  // the frame are sent too.
  return QString::fromLatin1(frame.data(), static_cast<qsizetype>(frame.size())) + QChar(telvaro::kFrameEnd);
}

std::vector<AcknowledgedField> AcknowledgedFields(const Request& request, std::optional<std::int16_t> volumeSet)
{
  const Acknowledges& a = request.acknowledges;
  // Covers raw frames, the volume query, "0" of a list and buttons that do not tell their effect.
  if (!a.command)
    return {};
  const QString field = text(a.command->word);
  switch (a.command->takes) {
  case Takes::Nothing:
  case Takes::Text: return {};
  case Takes::Choice: {
    const QString choice = text(telvaro::kButtons[static_cast<std::size_t>(a.value)].choice);
    bool isNumber = false;
    const int n = choice.toInt(&isNumber);
    // The table decides the JSON type: the choice "30" becomes the number 30 where numericChoices
    // is set and stays the text "30" elsewhere.
    if (a.command->numericChoices && isNumber)
      return {{field, n}};
    return {{field, choice}};
  }
  case Takes::Channel:
    // A channel number means little without its band, so both are reported together, the band by
    // name.
    return {
        {text(telvaro::kBandField), text(telvaro::kBands[static_cast<std::size_t>(a.band - telvaro::kFirstBand)].name)},
        {field, a.value}};
  case Takes::Volume:
    // The acknowledged value of a relative request is still 0 and must not be reported. Without
    // `volumeSet` the volume counts as unknown.
    if (!request.relativeVolume)
      return {{field, a.value}};
    if (volumeSet)
      return {{field, *volumeSet}};
    return {};
  case Takes::Picture:
    if (const telvaro::PictureList* list = pictureListOf(a.command))
      return {{field, text(list->items[static_cast<std::size_t>(a.value)].name)}};
    return {};
  }
  return {};
}

QString WordOf(const telvaro::CommandEntry& command)
{
  return text(command.word);
}

// Excludes the same two kinds for which AcknowledgedFields returns nothing; the two should change
// together.
bool HasField(const telvaro::CommandEntry& command)
{
  return command.takes != Takes::Nothing && command.takes != Takes::Text;
}

bool TakesText(const QString& word)
{
  const CommandEntry* c = commandNamed(word.toLower());
  // A word that is no command gives false, so its rest is treated as ordinary words.
  return c && c->takes == Takes::Text;
}

QString UsageOf(const QString& command)
{
  const CommandEntry* c = commandNamed(command);
  return c ? usageOf(*c) : QString();
}

// Goes through the commands in table order: first the fixed phrases of a command, then the forms
// that take a number, an item or a text.
std::vector<ListedCommand> CommandListing()
{
  std::vector<ListedCommand> lines;
  auto line = [&](const QString& frame, const QString& usage) { lines.push_back({frame, usage}); };
  for (const CommandEntry* c : telvaro::kCommands) {
    const QString word = text(c->word);
    const telvaro::PictureList* list = pictureListOf(c);
    for (const Fixed& f : fixedCommands()) {
      // Fixed keeps no pointer to its command, so it is found by its words. The blank after the
      // word matters: without it, a command whose word begins another's would also list that one's
      // phrases.
      if (f.words != word && !f.words.startsWith(word + QLatin1Char(' ')))
        continue;
      QString usage = f.words;
      if (!f.alias.isEmpty())
        usage += QStringLiteral(" (or %1)").arg(f.alias);
      if (f.index == telvaro::CmdVolumeQuery)
        usage += QStringLiteral(" (prints the volume)");
      if (list && f.index == list->first - 1)
        usage += QStringLiteral(" (as the window with no item chosen)");
      line(frameOf(f.index), usage);
    }
    switch (c->takes) {
    case Takes::Nothing:
    case Takes::Choice: break;
    case Takes::Channel:
      for (std::size_t i = 0; i < telvaro::kBands.size(); ++i) {
        const int b = static_cast<int>(i) + telvaro::kFirstBand;
        const telvaro::ChannelRange range = telvaro::BandRange(b);
        QString usage = QStringLiteral("%1 %2|%3 N (%4-%5)")
                            .arg(word, text(telvaro::kBands[i].name))
                            .arg(b)
                            .arg(range.low)
                            .arg(range.high);
        if (b == telvaro::kDefaultBand)
          usage += QStringLiteral("; also %1 N").arg(word);
        // Shows the form of the frame, not a real one: four characters of prefix, "nnn" for the
        // channel and a blank make eight.
        line(telvaro::BandPrefixText(b).left(4) + QStringLiteral("nnn "), usage);
      }
      break;
    case Takes::Volume:
      line(QStringLiteral("VOLMnn  "), QStringLiteral("%1 N (%2-%3); %1 +N|-N reads it back first and sets it "
                                                      "N higher or lower")
                                           .arg(word)
                                           .arg(telvaro::kVolumeMin)
                                           .arg(telvaro::kVolumeMax));
      break;
    case Takes::Picture:
      if (!list)
        break;
      for (std::size_t k = 0; k < list->items.size(); ++k) {
        // Frames count items from 0 after list->first, while the usage shows k + 1, the number
        // that pictureIndex accepts.
        line(frameOf(list->first + static_cast<int>(k)),
             QStringLiteral("%1 %2|%3|%4")
                 .arg(word)
                 .arg(k + 1)
                 .arg(text(list->items[k].name), text(list->items[k].caption)));
      }
      break;
    case Takes::Text:
      line(QStringLiteral("TEXT    "), QStringLiteral("%1 TEXT (1-8 printable ASCII characters)").arg(word));
      break;
    }
  }
  return lines;
}

namespace {

// What --help says of a command beside its usage.
QString noteOf(const CommandEntry& c)
{
  // Empty when there is nothing to add; CommandHelp then prints the usage alone.
  QStringList notes;
  switch (c.takes) {
  case Takes::Nothing:
  case Takes::Choice:
  case Takes::Text: break;
  case Takes::Channel:
    notes << QStringLiteral("BAND: %1 or %2-%3 (default %4)")
                 .arg(bandNames().join(QStringLiteral(", ")))
                 .arg(telvaro::kFirstBand)
                 .arg(telvaro::kLastBand)
                 .arg(
                     text(telvaro::kBands[static_cast<std::size_t>(telvaro::kDefaultBand - telvaro::kFirstBand)].name));
    break;
  case Takes::Volume:
    notes << QStringLiteral("N: %1-%2; alone it prints the volume; +N|-N reads the volume back, then sets it N "
                            "higher or lower")
                 .arg(telvaro::kVolumeMin)
                 .arg(telvaro::kVolumeMax);
    break;
  case Takes::Picture:
    if (const telvaro::PictureList* list = pictureListOf(&c)) {
      QStringList names;
      for (const telvaro::PictureItem& item : list->items)
        names << text(item.name);
      notes << QStringLiteral("NAME: %1, or the list's own text; 0 as the window with no item chosen")
                   .arg(names.join(QStringLiteral(", ")));
    }
    break;
  }
  if (!c.help.empty())
    notes << text(c.help);
  return notes.join(QStringLiteral("; "));
}

} // namespace

QString CommandHelp()
{
  constexpr qsizetype kIndent = 2;
  constexpr qsizetype kNoteColumn = 22;
  // One less than the 80 columns, so that a full line does not touch the terminal's edge.
  constexpr qsizetype kWidth = 79;
  QString help;
  for (const CommandEntry* c : telvaro::kCommands) {
    QString line = QString(kIndent, QLatin1Char(' ')) + usageOf(*c);
    const QString note = noteOf(*c);
    if (!note.isEmpty()) {
      // Keeps at least two blanks between usage and note. With the indent of 2, a usage of 18
      // characters makes 20 + 2 = 22 and shares the line; one of 19 gets a line of its own.
      if (line.size() + 2 > kNoteColumn) {
        help += line + QLatin1Char('\n');
        line.clear();
      }
      // A cleared line becomes 22 blanks, so the note starts in the same column either way.
      line = line.leftJustified(kNoteColumn);
      for (const QString& w : note.split(QLatin1Char(' '))) {
        // The 1 is the blank before the word: a line of 70 takes a word of 8 (79) but not one of 9
        // (80). A line that is still blank is not broken, so an overlong word runs past the width
        // instead of leaving an empty line.
        if (line.size() + 1 + w.size() > kWidth && !line.trimmed().isEmpty()) {
          help += line + QLatin1Char('\n');
          line = QString(kNoteColumn, QLatin1Char(' '));
        }
        // After the padding the line already ends in a blank; another would shift the note by one
        // column.
        if (!line.endsWith(QLatin1Char(' ')))
          line += QLatin1Char(' ');
        line += w;
      }
    }
    help += line + QLatin1Char('\n');
  }
  return help;
}

std::vector<std::pair<QString, QStringList>> CompletionWords()
{
  std::vector<std::pair<QString, QStringList>> all;
  for (const CommandEntry* c : telvaro::kCommands) {
    QStringList words;
    for (const int i : buttonsOf(c)) {
      const telvaro::ButtonEntry& b = telvaro::kButtons[static_cast<std::size_t>(i)];
      // Empty choices and aliases are skipped, as they would offer an empty word to the shell.
      for (std::string_view w : {b.choice, b.alias})
        if (!w.empty())
          words << text(w);
    }
    if (c->takes == Takes::Channel) {
      for (std::size_t i = 0; i < telvaro::kBands.size(); ++i)
        words << text(telvaro::kBands[i].name) << QString::number(static_cast<int>(i) + telvaro::kFirstBand);
    }
    if (const telvaro::PictureList* list = pictureListOf(c)) {
      // Accepted by ParseRequest as a fixed phrase but not among the list's items, so it is added
      // by hand.
      words << QStringLiteral("0");
      for (std::size_t k = 0; k < list->items.size(); ++k)
        words << QString::number(k + 1) << text(list->items[k].name);
    }
    // A command with nothing to offer still gets its entry, with an empty list, so that its own
    // word can be completed.
    all.emplace_back(text(c->word), words);
  }
  return all;
}

QStringList ChoiceWords(const QString& command)
{
  // Tested before the lookup because this word names what may stand before a channel's number, not
  // a command's choices.
  if (command == QLatin1String("band"))
    return bandNames();
  const CommandEntry* c = commandNamed(command);
  if (!c)
    return {};
  // Leaves out "0", unlike CompletionWords: it chooses no item, and AcknowledgedFields never
  // reports it.
  if (const telvaro::PictureList* list = pictureListOf(c)) {
    QStringList words;
    for (const telvaro::PictureItem& item : list->items)
      words << text(item.name);
    return words;
  }
  // A channel command may have buttons too, but they do not cover what it takes, so no choices are
  // given for it.
  if (c->takes != Takes::Choice)
    return {};
  return buttonChoices(c);
}

} // namespace telvaro::remote

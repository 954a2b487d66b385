// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Messages.h"

#include <QStringList>

#include <array>
#include <initializer_list>

namespace telvaro::errors {

namespace {

using Lines = std::initializer_list<const char16_t*>;

// Holds the communication error messages and builds the texts shown for them. A message code is
// the index of its row in kMessages, and rows point at shared lists of causes and remedies, so
// editing one list changes every message that uses it. CommErrorText lays a row out as dialog text
// and CommErrorSummary gives its one English line; both check the code before indexing and return
// an empty string when it is out of range.
const Lines kCableCauses{u"ケーブルが外れていませんか？", u"または断線していませんか？"};
const Lines kCableRemedies{u"ケーブルを繋げ直して下さい。", u"解消されない場合はケーブルを交換して下さい。"};
const Lines kPortCauses{u"使用できないCOMポートの可能性があります。",
                        u"または他のアプリケーションが使用している場合があります。"};
const Lines kPortRemedies{u"他のCOMポートを使用して下さい。",
                          u"COMポートを使用しているアプリケーションを終了させて下さい。"};
const Lines kCommandCauses{u"通信エラーまたは送信コマンドに異常があります。",
                           u"または使用できないコマンドの可能性があります。"};
const Lines kCommandRemedies{u"通信コマンドを確認して下さい。"};
// The cable lists with a line about the port added, for code 14: while connecting, a wrong port is
// a likely cause too.
const Lines kCablePortCauses{u"ケーブルが外れていませんか？", u"または断線していませんか？",
                             u"COMポートが間違っていませんか？"};
const Lines kCablePortRemedies{u"ケーブルを繋げ直して下さい。", u"解消されない場合はケーブルを交換して下さい。",
                               u"COMポートを変更して下さい。"};

// Rows keep pointers, so the lists must be named objects that live as long as the table.
struct Message {
  const char16_t* headline;
  const Lines* causes;
  const Lines* remedies;
  const char* summary; // telvaroctl's and the service's one line
};

// Rows follow the order of MessageCode, so row 5 is Framing. A missing row would still compile but
// leave null pointers at the end.
const std::array<Message, kLastCode + 1> kMessages{{
    {u"テレビから応答がありませんでした。", &kCableCauses, &kCableRemedies, "no reply"},
    {u"COMポートエラー", &kPortCauses, &kPortRemedies, "the port does not open"},
    {u"中断信号を受信しました。", &kCableCauses, &kCableRemedies, "a break signal was received"},
    {u"CTSタイムアウトが発生しました。", &kCableCauses, &kCableRemedies, "CTS timeout"},
    {u"DSRタイムアウトが発生しました。", &kCableCauses, &kCableRemedies, "DSR timeout"},
    {u"フレーム エラーが発生しました。", &kCableCauses, &kCableRemedies, "framing error"},
    {u"ポート オーバーランが発生しました。", &kCableCauses, &kCableRemedies, "port overrun: a character was lost"},
    {u"CDタイムアウトが発生しました。", &kCableCauses, &kCableRemedies, "CD timeout"},
    {u"受信バッファ オーバーフローが発生しました。", &kCableCauses, &kCableRemedies, "receive buffer overflow"},
    {u"パリティ エラーが発生しました。", &kCableCauses, &kCableRemedies, "parity error"},
    {u"送信バッファがいっぱいです。", &kCableCauses, &kCableRemedies, "transmit buffer full"},
    {u"予期しないDCBエラーが発生しました。", &kCableCauses, &kCableRemedies,
     "unexpected error with the port's settings"},
    {u"その他の通信エラーが発生しました。", &kCableCauses, &kCableRemedies, "communication error"},
    {u"テレビから異常を示す応答がありました。", &kCommandCauses, &kCommandRemedies, "the set refused the command"},
    {u"テレビから応答がありませんでした。", &kCablePortCauses, &kCablePortRemedies, "no reply"},
}};

} // namespace

bool IsMessageCode(int code)
{
  return code >= kFirstCode && code <= kLastCode;
}

QString CommErrorTitle()
{
  return QStringLiteral(u"通信エラー");
}

QString CommErrorText(int code)
{
  // The cast selects the MessageCode overload; without it this function would call itself.
  return IsMessageCode(code) ? CommErrorText(static_cast<MessageCode>(code)) : QString();
}

QString CommErrorSummary(MessageCode code)
{
  const auto number = static_cast<int>(code);
  // An enum class over int can hold any int, so the type alone does not keep the index in range.
  if (!IsMessageCode(number))
    return {};
  return QString::fromLatin1(kMessages[static_cast<std::size_t>(number)].summary);
}

QString CommErrorText(MessageCode code)
{
  const auto number = static_cast<int>(code);
  if (!IsMessageCode(number))
    return {};
  const Message& m = kMessages[static_cast<std::size_t>(number)];
  // Code 13 gives eight lines: headline, blank, heading, two causes, blank, heading, one remedy.
  // No CR LF follows the last.
  QStringList lines{QString::fromUtf16(m.headline), QString(), QStringLiteral(u"要因：")};
  for (const char16_t* line : *m.causes)
    lines << QString::fromUtf16(line);
  lines << QString() << QStringLiteral(u"対策：");
  for (const char16_t* line : *m.remedies)
    lines << QString::fromUtf16(line);
  return lines.join(QStringLiteral("\r\n"));
}

} // namespace telvaro::errors

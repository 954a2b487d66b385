#include "controls/PictureLists.h"

namespace telvaro {

QStringList AvModeItems()
{
  return {QStringLiteral(u"標準"),         QStringLiteral(u"映画"),        QStringLiteral(u"ゲーム"),
          QStringLiteral(u"ＡＶメモリー"), QStringLiteral(u"ダイナミック固定"), QStringLiteral(u"ダイナミック"),
          QStringLiteral(u"ＰＣ")};
}

QStringList ScreenSizeItems()
{
  return {QStringLiteral(u"ノーマル"), QStringLiteral(u"スマートズーム"), QStringLiteral(u"ワイド"),
          QStringLiteral(u"シネマ"),   QStringLiteral(u"フル"),           QStringLiteral(u"フル１"),
          QStringLiteral(u"フル２"),   QStringLiteral(u"アンダースキャン"), QStringLiteral(u"Dot by Dot")};
}

QStringList ButtonCaptions()
{
  return {QStringLiteral(u"電源ON"),        QStringLiteral(u"電源OFF"),      QStringLiteral(u"テレビ"),
          QStringLiteral(u"i.LINK"),        QStringLiteral(u"選局 ＋"),      QStringLiteral(u"選局 －"),
          QStringLiteral(u"ｻﾗｳﾝﾄﾞ ON"),     QStringLiteral(u"ｻﾗｳﾝﾄﾞ OFF"),   QStringLiteral(u"放送切り替え"),
          QStringLiteral(u"音声切り替え"),  QStringLiteral(u"消音"),         QStringLiteral(u"消音解除"),
          QStringLiteral(u"入力１"),        QStringLiteral(u"入力２"),       QStringLiteral(u"入力３"),
          QStringLiteral(u"入力４"),        QStringLiteral(u"入力５"),       QStringLiteral(u"入力６"),
          QStringLiteral(u"ｵﾌﾀｲﾏ 解除"),    QStringLiteral(u"ｵﾌﾀｲﾏ 0:30"),   QStringLiteral(u"ｵﾌﾀｲﾏ 1:00"),
          QStringLiteral(u"ｵﾌﾀｲﾏ 1:30"),    QStringLiteral(u"ｵﾌﾀｲﾏ 2:00"),   QStringLiteral(u"ｵﾌﾀｲﾏ 2:30")};
}

} // namespace telvaro

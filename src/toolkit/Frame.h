// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormPolicies.h"

#include <QFont>
#include <QGroupBox>
#include <QPixmap>
#include <QString>
#include <QStyle>

#include <array>

class QStyleOptionGroupBox;

namespace telvaro::tk {

// Frame with a caption. Its border is drawn by the style once for each look
// (enabled, disabled, size, caption, font, ...) and kept as a picture: the
// style stretches a nine-patch for it, which costs the raster engine several
// times what the rest of the frame does, and the panel it belongs to is
// repainted whenever it is enabled or disabled.
class Frame : public QGroupBox {
  Q_OBJECT
public:
  Frame(QWidget* parent, const QString& name, RepaintPolicy& repaints);

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // What the style's border depends on.
  struct BorderLook {
    QStyle::State state;
    QSize size;
    qreal pixelRatio = 1;
    QString caption;
    QFont font;
    qint64 palette = 0;
    const QStyle* style = nullptr;
    bool operator==(const BorderLook&) const = default;
  };
  struct Border {
    BorderLook look;
    QPixmap picture;
  };
  const QPixmap& border(const QStyleOptionGroupBox& option);

  RepaintPolicy& m_repaints;
  std::array<Border, 2> m_borders; // the latest first
};

} // namespace telvaro::tk

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Frame.h"

#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QStylePainter>

#include <utility>

namespace telvaro::tk {

// Paints a group box from a stored picture of its border, with the rest drawn over it by the
// style. border() works with two pictures, each kept with the look it was drawn for, and draws
// anew only when neither matches.
Frame::Frame(QWidget* parent, const QString& name, RepaintPolicy& repaints) : QGroupBox(parent), m_repaints(repaints)
{
  setObjectName(name);
}

void Frame::changeEvent(QEvent* event)
{
  const GreyRepaintHold hold(m_repaints, this, event);
  QGroupBox::changeEvent(event);
}

void Frame::paintEvent(QPaintEvent*)
{
  // As QGroupBox paints itself, with the border from its picture.
  QStylePainter painter(this);
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  painter.drawPixmap(0, 0, border(option));
  // The picture already holds the border, so the style must not draw it again.
  option.subControls &= ~QStyle::SC_GroupBoxFrame;
  painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

const QPixmap& Frame::border(const QStyleOptionGroupBox& option)
{
  const BorderLook look{option.state, option.rect.size(), devicePixelRatio(), option.text, font(), palette().cacheKey(),
                        style()};
  if (m_borders[0].look == look && !m_borders[0].picture.isNull())
    return m_borders[0].picture;
  // Brings the other picture to the front. If that fails to match too, it is the one overwritten,
  // and the picture used last survives in the second place.
  std::swap(m_borders[0], m_borders[1]);
  if (m_borders[0].look == look && !m_borders[0].picture.isNull())
    return m_borders[0].picture;
  // Sized in device pixels: 200 by 100 at ratio 1.5 makes 300 by 150.
  QPixmap picture(option.rect.size() * look.pixelRatio);
  picture.setDevicePixelRatio(look.pixelRatio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  QStyleOptionGroupBox frameOnly = option;
  frameOnly.subControls = QStyle::SC_GroupBoxFrame;
  style()->drawComplexControl(QStyle::CC_GroupBox, &frameOnly, &painter, this);
  painter.end();
  m_borders[0] = {look, std::move(picture)};
  return m_borders[0].picture;
}

} // namespace telvaro::tk

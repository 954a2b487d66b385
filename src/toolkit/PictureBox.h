// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QString>

#include <array>

namespace telvaro::tk {

// Picture box showing a bitmap. A load reads the file itself every time (no
// pixmap cache), decodes it only when its contents differ from those of the
// last two files it decoded, and repaints only when the picture differs.
class PictureBox : public QLabel {
  Q_OBJECT
public:
  PictureBox(QWidget* parent, const QString& name);
  void setPicture(const QImage& image);
  // false, with the previous picture kept, when the file cannot be read.
  bool loadPicture(const QString& path);
  [[nodiscard]] const QImage& picture() const { return m_image; }

private:
  // A picture decoded from a file, with the file contents it came from.
  struct Decoded {
    QByteArray file;
    QImage image;
  };

  QImage m_image;
  QByteArray m_readBuffer; // every load reads into it
  QString m_path;          // the path last loaded, and its bytes
  QByteArray m_nativePath;
  std::array<Decoded, 2> m_decoded; // the latest first
};

} // namespace telvaro::tk

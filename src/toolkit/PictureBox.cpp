// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PictureBox.h"

#include <QFile>
#include <QPixmap>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace telvaro::tk {

PictureBox::PictureBox(QWidget* parent, const QString& name) : QLabel(parent)
{
  setObjectName(name);
  setFocusPolicy(Qt::StrongFocus);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureBox::setPicture(const QImage& image)
{
  // setPixmap repaints even when nothing changed; an equal picture is left.
  if (image == m_image)
    return;
  m_image = image;
  setPixmap(QPixmap::fromImage(m_image));
}

namespace {

// Reads a whole file into `into`, whose storage is used again from one call
// to the next: an open, a read and a close for a small file, where QFile
// takes seven system calls (and allocates for every read).
bool readWholeFile(const QByteArray& nativePath, QByteArray& into)
{
  // Far above any picture a box shows; a device that never ends stops here.
  constexpr qsizetype kLimit = 16 * 1024 * 1024;
#ifdef Q_OS_UNIX
  const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  into.resize(std::max<qsizetype>(into.capacity(), 4096));
  qsizetype used = 0;
  bool whole = true;
  for (;;) {
    const ssize_t n = ::read(fd, into.data() + used, static_cast<std::size_t>(into.size() - used));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      whole = false;
      break;
    }
    used += n;
    // A file reads short only at its end.
    if (used < into.size())
      break;
    if (into.size() >= kLimit) {
      whole = false;
      break;
    }
    into.resize(into.size() * 2);
  }
  ::close(fd);
  into.resize(used);
  return whole;
#else
  QFile file(QFile::decodeName(nativePath));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kLimit)
    return false;
  into = file.readAll();
  return true;
#endif
}

} // namespace

bool PictureBox::loadPicture(const QString& path)
{
  // The file is read each time (QPixmap::load would answer from its cache
  // after the first read). A lamp refresh mostly reads the file that is shown
  // already, and a lamp that lights and goes dark reads two files in turn:
  // only contents that differ from those of the last two decoded are decoded.
  if (path != m_path) {
    m_path = path;
    m_nativePath = QFile::encodeName(path);
  }
  if (!readWholeFile(m_nativePath, m_readBuffer))
    return false;
  // The shown picture is mostly one of these, shared, and setPicture leaves
  // an equal picture alone.
  const auto known = std::find_if(m_decoded.cbegin(), m_decoded.cend(),
                                  [this](const Decoded& d) { return !d.file.isEmpty() && d.file == m_readBuffer; });
  if (known != m_decoded.cend()) {
    setPicture(known->image);
    return true;
  }
  const QImage image = QImage::fromData(m_readBuffer);
  if (image.isNull())
    return false;
  m_decoded[1] = std::move(m_decoded[0]);
  m_decoded[0] = {m_readBuffer, image};
  setPicture(image);
  return true;
}

} // namespace telvaro::tk

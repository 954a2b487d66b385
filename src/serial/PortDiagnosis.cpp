#include "serial/PortDiagnosis.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace serial {

namespace {

#ifdef Q_OS_UNIX
QString systemError(int error)
{
  return QString::fromLocal8Bit(std::strerror(error));
}

QString permissionHint(const QString& path, const struct stat& st)
{
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    const group* gr = ::getgrgid(st.st_gid);
    const QString name = gr ? QString::fromLocal8Bit(gr->gr_name) : QStringLiteral("dialout");
    const QString usual =
        name == QLatin1String("dialout") ? QString() : QStringLiteral(" (serial ports usually belong to dialout)");
    return QStringLiteral("%1 is open to the group %2%3: join it with 'sudo usermod -aG %2 $USER', then log in again")
        .arg(path, name, usual);
  }
  return QStringLiteral("only the owner of %1 may open it; ask for it to be given to the group dialout").arg(path);
}

#endif

} // namespace

#ifdef Q_OS_UNIX
// Why the serial adapter could not open a port. The adapter only says that
// it failed; open(2) tells the cases apart. It runs only after the adapter
// has failed, and leaves the device as it found it.
PortDiagnosis DiagnosePort(const QString& path)
{
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    struct stat link {};
    if (::lstat(name.constData(), &link) == 0)
      return {QStringLiteral("absent: the link leads to nothing"), {}};
    return {errno == ENOENT ? QStringLiteral("absent: no such device")
                            : QStringLiteral("absent: ") + systemError(errno),
            {}};
  }
  const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
    case EACCES:
    case EPERM: return {QStringLiteral("permission denied"), permissionHint(path, st)};
    case EBUSY:
      return {QStringLiteral("busy: another program has it open"),
              QStringLiteral("'fuser -v %1' shows which; close it (a terminal program, a second Telvaro, "
                             "ModemManager probing new ports)")
                  .arg(path)};
    case ENXIO:
    case ENODEV:
    case EIO: return {QStringLiteral("absent: no device answers (") + systemError(error) + QLatin1Char(')'), {}};
    default: return {systemError(error), {}};
    }
  }
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  if (!terminal)
    return {QStringLiteral("not a serial device"), {}};
  // The device itself opens; what refused it is the lock another program
  // took on it (kernel exclusivity does not bind root, the lock file does).
  return {QStringLiteral("busy: another program holds its lock"),
          QStringLiteral("'fuser -v %1' shows which; close it (a terminal program, a second Telvaro)").arg(path)};
}
#else
PortDiagnosis DiagnosePort(const QString&)
{
  return {QStringLiteral("does not open"), {}};
}
#endif

} // namespace serial

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "PortDiagnosis.h"

#include "DevicePath.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace telvaro::serial {

namespace {

#ifdef Q_OS_UNIX
QString systemError(int error)
{
  return QString::fromLocal8Bit(std::strerror(error));
}

QString permissionHint(const QString& path, const struct stat& st)
{
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    // The reentrant form: telvaroctl diagnoses its ports on several threads.
    group entry{};
    group* gr = nullptr;
    std::vector<char> buffer(1024);
    while (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &gr) == ERANGE && buffer.size() < (1U << 20))
      buffer.resize(buffer.size() * 2); // a group with many members
    const QString name = gr ? QString::fromLocal8Bit(gr->gr_name) : QStringLiteral("dialout");
    const QString usual =
        name == QLatin1String("dialout") ? QString() : QStringLiteral(" (serial ports usually belong to dialout)");
    return QStringLiteral("%1 is open to the group %2%3: join it with 'sudo usermod -aG %2 $USER', then log in again")
        .arg(path, name, usual);
  }
  return QStringLiteral("only the owner of %1 may open it; ask for it to be given to the group dialout").arg(path);
}

// The name of the lock file QSerialPort takes for a device: its real path
// without /dev/, slashes made underscores, after "LCK..".
QByteArray lockFileName(const QByteArray& realPath)
{
  QByteArray name = realPath.startsWith("/dev/") ? realPath.mid(5) : realPath;
  return "LCK.." + name.replace('/', '_');
}

// At most `max` bytes from the start of a regular file; none for anything
// else (a FIFO put in its place would block a read, a link could lead
// anywhere).
std::optional<QByteArray> readSmallFile(const QByteArray& path, int max)
{
  const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  QByteArray bytes(max, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do
      got = ::read(fd, bytes.data(), static_cast<std::size_t>(max));
    while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (got < 0)
    return std::nullopt;
  bytes.truncate(got);
  return bytes;
}

// Where QSerialPort puts its locks, in the order it tries them.
QByteArray lockFilePath(const QByteArray& realPath)
{
  const QByteArray name = lockFileName(realPath);
  QByteArray tmp = qgetenv("TMPDIR");
  if (tmp.isEmpty())
    tmp = "/tmp";
  for (const QByteArray& folder : {QByteArray("/var/lock"), QByteArray("/etc/locks"), QByteArray("/var/spool/locks"),
                                   QByteArray("/var/spool/uucp"), tmp}) {
    const QByteArray path = folder + '/' + name;
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0)
      return path;
  }
  return {};
}

// The hint for a busy port: its lock's holder when there is a lock that
// names one, else how to find whoever has it open.
QString busyHint(const QByteArray& realPath, const QString& shown, const QString& otherwise)
{
  if (const QByteArray lock = lockFilePath(realPath); !lock.isEmpty())
    if (const QString holder = LockHolderHint(lock); !holder.isEmpty())
      return holder;
  return otherwise.arg(shown);
}
#endif

} // namespace

#ifdef Q_OS_UNIX
// Why the serial adapter could not open a port. The adapter only says that
// it failed; stat(2) and open(2) tell the cases apart. It runs only after the
// adapter has failed, and leaves the device as it found it.
PortDiagnosis DiagnosePort(const QString& path)
{
  const QByteArray name = BytesOfPath(path);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    const int error = errno;
    if (error == ELOOP)
      return {QStringLiteral("absent: the links lead round in a loop"), {}};
    struct stat link {};
    if (::lstat(name.constData(), &link) == 0)
      return {QStringLiteral("absent: the link leads to nothing"), {}};
    return {error == ENOENT ? QStringLiteral("absent: no such device")
                            : QStringLiteral("absent: ") + systemError(error),
            {}};
  }
  if (S_ISDIR(st.st_mode))
    return {QStringLiteral("a directory, not a serial device"), {}};
  if (IsPtyMultiplexer(name))
    return {QStringLiteral("the pseudo-terminal multiplexer, not a port"),
            QStringLiteral("opening it makes a new pseudo-terminal; give the /dev/pts/N that the program on its "
                           "other side names")};
  const QByteArray real = RealPath(name);
  const QString shown = PathFromBytes(real);
  const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
    case EACCES:
    case EPERM: return {QStringLiteral("permission denied"), permissionHint(shown, st)};
    case EBUSY:
      return {QStringLiteral("busy: another program has it open"),
              busyHint(real, shown,
                       QStringLiteral("'fuser -v %1' shows which; close it (a terminal program, a second Telvaro, "
                                      "ModemManager probing new ports)"))};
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
  // The device opens. QSerialPort takes its name as text and hands open()
  // and its lock file that text's UTF-8.
  if (!IsUtf8(real))
    return {QStringLiteral("its real path is not UTF-8, which the serial library cannot open"),
            QStringLiteral("the device node %1 needs a UTF-8 name (links to it do not help: the port is "
                           "opened by its real path)")
                .arg(shown)};
  if (lockFileName(real).size() > NAME_MAX)
    return {QStringLiteral("the name of its lock file would be too long"),
            QStringLiteral("QSerialPort names it LCK.. and the real path, which makes %1 bytes of at most %2; "
                           "the device node needs a shorter path (links to it do not help)")
                .arg(lockFileName(real).size())
                .arg(NAME_MAX)};
  // What refused it is the lock another program took on it (kernel
  // exclusivity does not bind root, the lock file does).
  return {QStringLiteral("busy: another program holds its lock"),
          busyHint(real, shown,
                   QStringLiteral("'fuser -v %1' shows which; close it (a terminal program, a second Telvaro)"))};
}

QString LockHolderHint(const QByteArray& lockPath)
{
  // A lock names its holder in its first bytes; a larger file is not read
  // further, whatever it claims.
  constexpr int kReadBytes = 64;
  constexpr int kMaxPidDigits = 9;
  const std::optional<QByteArray> bytes = readSmallFile(lockPath, kReadBytes);
  if (!bytes)
    return {};
  qsizetype i = 0;
  while (i < bytes->size() && (bytes->at(i) == ' ' || bytes->at(i) == '\t'))
    ++i;
  const qsizetype start = i;
  while (i < bytes->size() && bytes->at(i) >= '0' && bytes->at(i) <= '9')
    ++i;
  const qsizetype digits = i - start;
  // The number ends the line or the file; "812abc" names nobody.
  if (digits == 0 || digits > kMaxPidDigits ||
      (i < bytes->size() && bytes->at(i) != '\n' && bytes->at(i) != ' ' && bytes->at(i) != '\r'))
    return {};
  const long pid = bytes->mid(start, digits).toLong();
  if (pid <= 0)
    return {};
  const QString lock = PathFromBytes(lockPath);
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    return QStringLiteral("the lock %1 names pid %2, which has ended: the lock is stale, and the next open removes it")
        .arg(lock)
        .arg(pid);
  // The process's own name, as the kernel keeps it (at most 15 bytes), shown
  // as printable ASCII only: any process may choose its name.
  QString name;
  if (const auto comm = readSmallFile("/proc/" + QByteArray::number(pid) + "/comm", kReadBytes)) {
    for (const char c : comm->left(comm->indexOf('\n') < 0 ? comm->size() : comm->indexOf('\n')))
      name += c >= 0x20 && c < 0x7f ? QLatin1Char(c) : QLatin1Char('?');
  }
  if (name.isEmpty())
    return QStringLiteral("held by pid %1").arg(pid);
  if (name == QLatin1String("telvarod"))
    return QStringLiteral("held by telvarod, pid %1: use --broker").arg(pid);
  return QStringLiteral("held by %1, pid %2").arg(name).arg(pid);
}
#else
PortDiagnosis DiagnosePort(const QString&)
{
  return {QStringLiteral("does not open"), {}};
}

QString LockHolderHint(const QByteArray&)
{
  return {};
}
#endif

} // namespace telvaro::serial

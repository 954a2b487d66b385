#include "app/CommandLine.h"
#include "app/frmMain.h"
#include "serial/SerialPortControl.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QStringList argumentsOf(int argc, char** argv)
{
  QStringList list;
  for (int i = 1; i < argc; ++i)
    list << QString::fromLocal8Bit(argv[i]);
  return list;
}

struct Diagnosis {
  QString reason;
  QString hint; // what the operator can do about it; may be empty
};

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

// Why the serial adapter could not open a port. The adapter only says that
// it failed; open(2) tells the cases apart. It runs only after the adapter
// has failed, and leaves the device as it found it.
Diagnosis diagnose(const QString& path)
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
Diagnosis diagnose(const QString&)
{
  return {QStringLiteral("does not open"), {}};
}
#endif

int listPorts(int argc, char** argv, const serial::PortMap& ports)
{
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  for (int n = serial::PortMap::kFirst; n <= serial::PortMap::kLast; ++n) {
    serial::SerialPortControl control(ports);
    const bool opens = control.setCommPort(n) && control.setPortOpen(true);
    out << QStringLiteral("COM %1").arg(n).leftJustified(7) << ports.device(n).leftJustified(24);
    if (opens) {
      out << "opens\n";
      (void)control.setPortOpen(false);
      continue;
    }
    const Diagnosis d = diagnose(control.devicePath(n));
    out << "does not open: " << d.reason << '\n';
    if (!d.hint.isEmpty())
      out << QString(7, QLatin1Char(' ')) << d.hint << '\n';
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const telvaro::CommandLine cl = telvaro::CommandLine::parse(argumentsOf(argc, argv));
  switch (cl.action) {
  case telvaro::CommandLine::Action::Error:
    std::fprintf(stderr, "telvaro: %s\n", qPrintable(cl.error));
    return 2;
  case telvaro::CommandLine::Action::Help:
    std::fputs(qPrintable(telvaro::CommandLine::usage()), stdout);
    return 0;
  case telvaro::CommandLine::Action::Version:
    std::printf("telvaro %s\n", TELVARO_VERSION);
    return 0;
  case telvaro::CommandLine::Action::ListPorts: return listPorts(argc, argv, cl.ports);
  case telvaro::CommandLine::Action::Run: break;
  }

  QApplication app(argc, argv);
  tk::installFontSubstitutes();
  serial::SerialPortControl comm(cl.ports);
  telvaro::frmMain form(comm, tk::programFolder());
  form.showCentred();
  return app.exec();
}

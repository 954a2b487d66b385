#include "serial/PortMap.h"

namespace serial {

PortMap PortMap::defaults()
{
  PortMap map;
  for (int n = kFirst; n <= kLast; ++n) {
#ifdef Q_OS_WIN
    map.assign(n, QStringLiteral("COM%1").arg(n));
#else
    if (n <= 4)
      map.assign(n, QStringLiteral("/dev/ttyS%1").arg(n - 1));
    else if (n <= 12)
      map.assign(n, QStringLiteral("/dev/ttyUSB%1").arg(n - 5));
    else
      map.assign(n, QStringLiteral("/dev/ttyACM%1").arg(n - 13));
#endif
  }
  return map;
}

QString PortMap::device(int number) const
{
  return inRange(number) ? m_devices[static_cast<std::size_t>(number - kFirst)] : QString();
}

void PortMap::assign(int number, const QString& device)
{
  if (inRange(number))
    m_devices[static_cast<std::size_t>(number - kFirst)] = device;
}

} // namespace serial

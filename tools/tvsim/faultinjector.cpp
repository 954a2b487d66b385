// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "faultinjector.h"

namespace tvsim {

FaultInjector::FaultInjector(const FaultSettings& settings)
    : settings_(settings), decisions_(settings.seed), noise_(settings.seed ^ 0x9e3779b97f4a7c15ULL)
{
}

Fault FaultInjector::next()
{
  if (settings_.silent)
    return Fault::Silence;
  if (settings_.dropProbability <= 0.0 && settings_.errorProbability <= 0.0)
    return Fault::None;
  // One draw for both, so each happens with exactly its probability when they add up to at most 1.
  const double u = uniform();
  if (u < settings_.dropProbability)
    return Fault::Drop;
  if (u < settings_.dropProbability + settings_.errorProbability)
    return Fault::Error;
  return Fault::None;
}

QByteArray FaultInjector::wireReply(QByteArrayView reply, ReplyKind kind)
{
  QByteArray out;
  out.reserve(settings_.noiseLength + reply.size() + 3);
  for (int i = 0; i < settings_.noiseLength; ++i)
    out.append(static_cast<char>('!' + noise_() % ('~' - '!' + 1)));
  out.append(reply);
  if (kind == ReplyKind::Value && settings_.valueSuffix)
    out.append("OK");
  out.append('\r');
  return out;
}

// Built from the raw 64-bit output rather than std::uniform_real_distribution,
// whose results differ between standard libraries: a seed must mean the same run everywhere.
double FaultInjector::uniform()
{
  return static_cast<double>(decisions_() >> 11) * 0x1.0p-53;
}

} // namespace tvsim

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "tvmodel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <random>

namespace tvsim {

enum class Fault { None, Silence, Drop, Error };

struct FaultSettings {
  bool silent = false;
  double dropProbability = 0.0;
  double errorProbability = 0.0;
  quint64 seed = 1;
  int noiseLength = 0;
  bool valueSuffix = false;
  bool operator==(const FaultSettings&) const = default;
};

// Decides what goes wrong with each command and how a reply looks on the wire.
// A faulty command never reaches the model: the set did not act on it.
class FaultInjector {
public:
  explicit FaultInjector(const FaultSettings& settings);

  Fault next();
  // noise, then the reply (with the suffix for a value), then the CR
  QByteArray wireReply(QByteArrayView reply, ReplyKind kind);

private:
  double uniform();

  FaultSettings settings_;
  std::mt19937_64 decisions_;
  // Separate stream, so that adding --noise does not change which commands fail.
  std::mt19937_64 noise_;
};

} // namespace tvsim

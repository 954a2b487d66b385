// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The window's view of the link, refreshed at the start of every tick: the
// lamps, the status label, the operating panel and the port-commit button.

#include "Protocol.h"
#include "Toolkit.h"

#include <QString>

#include <cstdint>

namespace telvaro {

class LinkMachine;
class SerialLink;
struct MainControls;

struct StatusLook {
  QString caption;
  std::uint32_t backColor;
};

inline constexpr std::uint32_t kColorOrangeRed = 17919;    // 255, 69, 0
inline constexpr std::uint32_t kColorLightBlue = 15128749; // 173, 216, 230

[[nodiscard]] StatusLook LookOf(LinkStateValue state);

// Label(3) to the last are in the operating panel; the first three are not.
inline constexpr int kFirstPanelLabel = 3;

class StatusDisplay {
public:
  StatusDisplay(const LinkMachine& machine, SerialLink& link, const MainControls& ui);

  void ShowStatus();
  // Returns after one read when the panel already has the state asked for.
  void EnablePanel(bool on);
  void UpdateSetupButton();

private:
  const LinkMachine& m_machine;
  SerialLink& m_link;
  const MainControls& m_ui;
};

} // namespace telvaro

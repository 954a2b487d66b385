// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstddef>
#include <vector>

namespace telvaro::tk {

// An indexed group of controls sharing one handler.
template <class Control> class ControlGroup {
public:
  void add(Control* member) { m_members.push_back(member); }
  [[nodiscard]] int count() const { return static_cast<int>(m_members.size()); }
  [[nodiscard]] Control* operator()(int index) const { return m_members.at(static_cast<std::size_t>(index)); }

private:
  std::vector<Control*> m_members;
};

} // namespace telvaro::tk

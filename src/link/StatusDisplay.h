#pragma once

// The window's view of the link, refreshed at the start of every tick: the
// lamps, the status label, the operating panel and the port-commit button.

#include "app/mdl_Global.h"
#include "toolkit/Toolkit.h"

#include <cstdint>

namespace telvaro {

class SerialLink;

// The controls with which the operator drives the television; they are
// enabled and disabled together, in this order.
struct OperatingPanel {
  tk::TextBox* txt_ch = nullptr;
  tk::TextBox* txt_vol = nullptr;
  tk::Frame* freCh = nullptr;
  tk::ScrollBar* scr_ch = nullptr;
  tk::ScrollBar* scr_vol = nullptr;
  tk::ComboBox* cmbAv = nullptr;
  tk::ComboBox* cmbDsp = nullptr;
  const tk::ControlGroup<tk::OptionButton>* opt = nullptr;
  const tk::ControlGroup<tk::Button>* btn = nullptr;
  const tk::ControlGroup<tk::Label>* Label = nullptr;
  static constexpr int kFirstPanelLabel = 3;
};

struct StatusLook {
  const char16_t* caption;
  std::uint32_t backColor;
};

inline constexpr std::uint32_t kColorOrangeRed = 17919;    // 255, 69, 0
inline constexpr std::uint32_t kColorLightBlue = 15128749; // 173, 216, 230

[[nodiscard]] StatusLook LookOf(LinkStateValue state);

class StatusDisplay {
public:
  StatusDisplay(Globals& g, SerialLink& link, tk::Label* lblSts, tk::Button* btnSetup, tk::ComboBox* cmbCom,
                OperatingPanel panel);

  void ShowStatus();
  // Returns after one read when the panel already has the state asked for.
  void EnablePanel(bool on);
  void UpdateSetupButton();

private:
  Globals& m_g;
  SerialLink& m_link;
  tk::Label* m_lblSts = nullptr;
  tk::Button* m_btnSetup = nullptr;
  tk::ComboBox* m_cmbCom = nullptr;
  OperatingPanel m_panel;
};

} // namespace telvaro

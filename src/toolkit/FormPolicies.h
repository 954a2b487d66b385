// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// When the controls of a form repaint, and which of its timers are started
// afresh before a warning box opens. The form owns one of each and hands it
// to every control and timer placed on it; a box that opens over the form
// asks both to get ready for its modal loop.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

class QEvent;

namespace telvaro::tk {

class GreyRepaintHold;
class RepaintAfterClick;

// The grey repaint of a control that has just been disabled waits for at
// most one display frame, and is dropped when the control is enabled again
// first: the operating panel, disabled for the few milliseconds a reply
// takes, is then not painted grey and back between two ticks (a grey flash
// shorter than a frame is not seen on a 60 Hz screen anyway). The Enabled
// state changes at once, as always, and anything else that repaints the
// control meanwhile paints it as it is.
//
// A clicked button is repainted after its handler: Qt repaints it
// synchronously before it calls the handler, so that a slow handler finds
// it drawn released. The handlers here are quick, and the frame a click
// sends went out only after that repaint (about a third of the time from
// the release to the line). The button is repainted with the repaints the
// handler causes, in the window's next repaint, well within a display
// frame, or before a box the handler opens.
inline constexpr int kGreyRepaintHoldMs = 16;
class RepaintPolicy {
public:
  RepaintPolicy();
  RepaintPolicy(const RepaintPolicy&) = delete;
  RepaintPolicy& operator=(const RepaintPolicy&) = delete;

  // Before a modal loop: the clicked button must be able to paint while it
  // runs.
  void beforeModalLoop();

private:
  friend class GreyRepaintHold;
  friend class RepaintAfterClick;
  void holdGrey(QWidget* control);
  void dropGrey(QWidget* control);

  // Whose grey repaint is held, released together when the first of them
  // has waited a display frame.
  std::vector<QPointer<QWidget>> m_heldGrey;
  QTimer m_greyTimer;
  // The click whose button waits for its handler; one at a time.
  RepaintAfterClick* m_click = nullptr;
};

// Each control holds one in its changeEvent while Qt handles the event.
class GreyRepaintHold {
public:
  GreyRepaintHold(RepaintPolicy& policy, QWidget* control, const QEvent* event);
  ~GreyRepaintHold();
  GreyRepaintHold(const GreyRepaintHold&) = delete;
  GreyRepaintHold& operator=(const GreyRepaintHold&) = delete;

private:
  QWidget* m_control = nullptr; // while Qt's own repaint of it is held back
};

// A button holds one while Qt handles the release that clicks it; its
// updates do nothing meanwhile, for it alone.
class RepaintAfterClick {
public:
  RepaintAfterClick(RepaintPolicy& policy, QWidget* button);
  ~RepaintAfterClick() { repaintNow(); }
  RepaintAfterClick(const RepaintAfterClick&) = delete;
  RepaintAfterClick& operator=(const RepaintAfterClick&) = delete;

private:
  friend class RepaintPolicy;
  void repaintNow();

  RepaintPolicy& m_policy;
  QPointer<QWidget> m_button;
};

// Qt does not fire a timer again while its own slot is still running, as it
// is while the handler waits in a modal box; started afresh, the timer is a
// new registration, which Qt fires inside the box's event loop as well.
// Only the timers whose handler is running need that, and only once a box
// opens: restarting every timer before every handler costs each tick a
// timer registration. (Passing each expiry on through the event queue would
// wake the event loop twice a tick.)
class TimerRestartPolicy {
public:
  TimerRestartPolicy() = default;
  TimerRestartPolicy(const TimerRestartPolicy&) = delete;
  TimerRestartPolicy& operator=(const TimerRestartPolicy&) = delete;

  // Held by a timer while its handler runs; handlers nest only inside a
  // box's loop, so the last one held is the first to end.
  class Handling {
  public:
    Handling(TimerRestartPolicy& policy, QTimer* timer);
    ~Handling() { m_policy.m_handling.resize(m_depth); }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

  private:
    TimerRestartPolicy& m_policy;
    std::size_t m_depth = 0;
  };

  // Before a modal loop: the timers whose handler is running keep firing.
  void beforeModalLoop();

private:
  // Outermost first; a timer deleted by its handler is left out.
  std::vector<QPointer<QTimer>> m_handling;
};

} // namespace telvaro::tk

// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A thin layer over Qt Widgets that gives the window the control semantics it
// is written against. "Classic" in this program names those semantics: the
// event-driven form toolkit the window was designed for, whose controls are
// placed in twips, raise Click, Change, KeyDown and Timer events exactly when
// the operator or the program changes them, keep the focus while disabled,
// have combo boxes with "no selection" and option buttons whose programmatic
// check raises Click, and timers that keep running while their own handler
// sits in a modal box. Each event is a Qt signal named after it. Only this
// folder knows where Qt differs.
//
// One header per control; this one brings them all. A form owns the policies
// that decide when its controls repaint and which of its timers a warning box
// restarts (FormPolicies.h), and every control and timer placed on it is
// given them when it is made.

#include "Button.h"
#include "ComboBox.h"
#include "ControlGroup.h"
#include "Fonts.h"
#include "Form.h"
#include "FormPolicies.h"
#include "Frame.h"
#include "KeepsFocus.h"
#include "Label.h"
#include "OptionButton.h"
#include "PictureBox.h"
#include "Program.h"
#include "ScrollBar.h"
#include "TextBox.h"
#include "Timer.h"
#include "Units.h"
#include "WarningBox.h"

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# tst_ctl runs the built telvaroctl against ptys and the simulated television.
if(TARGET tst_ctl)
  add_dependencies(tst_ctl telvaroctl telvaroctl-net)
  # --broker goes through the service.
  if(TARGET telvarod)
    add_dependencies(tst_ctl telvarod)
  endif()
  if(TARGET telvaro-tvsim)
    add_dependencies(tst_ctl telvaro-tvsim)
  endif()
  # Some cases drive a port's session in the test itself, on a fake control.
  target_link_libraries(tst_ctl PRIVATE telvaro_ctl)
endif()
# tst_ctloutput runs it too; its port listing is the plugin's.
if(TARGET tst_ctloutput)
  add_dependencies(tst_ctloutput telvaroctl telvaroctl-net)
endif()

# The real program on a real X server (tests/xvfb-window.sh): one run with a
# bare pseudo-terminal as port 1, one with the simulated television.
set(xvfb_tools Xvfb xdotool xwininfo python3)
set(xvfb_missing "")
foreach(tool ${xvfb_tools})
  string(TOUPPER "${tool}" var)
  find_program(${var}_EXECUTABLE ${tool})
  if(NOT ${var}_EXECUTABLE)
    list(APPEND xvfb_missing ${tool})
  endif()
endforeach()

list(JOIN xvfb_missing ", " xvfb_missing_text)
foreach(mode pty sim)
  if(xvfb_missing)
    # Registered anyway, so that a machine without the tools fails loudly
    # instead of passing without the check.
    add_test(NAME xvfb_window_${mode}
             COMMAND sh -c "echo 'missing ${xvfb_missing_text}: run scripts/deps' >&2; exit 1")
  else()
    add_test(NAME xvfb_window_${mode}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/xvfb-window.sh ${mode} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  set_tests_properties(xvfb_window_${mode} PROPERTIES TIMEOUT 120)
endforeach()
if(xvfb_missing)
  message(WARNING "The real-window tests need ${xvfb_missing_text} (scripts/deps installs them); "
                  "xvfb_window_pty and xvfb_window_sim will fail until then.")
endif()

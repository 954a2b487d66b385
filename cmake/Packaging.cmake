# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# What an installation holds besides the program itself, and the Debian
# package made from it (cpack -G DEB in the build directory).
#
# The programs (the window, telvaroctl and the simulator) live in
# lib/telvaro with the lamp pictures in pic/ beside them (src/ and
# tools/tvsim install those). The window finds pic/ through its own resolved
# path, so bin/ holds only links to them.

set(TELVARO_APP_ID org.telvaro.Telvaro)
set(TELVARO_RELEASE_DATE 2026-12-20)

install(CODE [[
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  foreach(program telvaro telvaroctl telvaro-tvsim)
    file(CREATE_LINK ../lib/telvaro/${program} "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${program}" SYMBOLIC)
  endforeach()
]])

# telvarod, the service, needs nothing beside it and is installed in bin/
# itself (src/), once it is built.
set(TELVARO_INSTALLED_PROGRAMS lib/telvaro/telvaro lib/telvaro/telvaroctl lib/telvaro/telvaro-tvsim)
if(TARGET telvarod)
  list(APPEND TELVARO_INSTALLED_PROGRAMS bin/telvarod)
endif()

# A stripped installation (cmake --install --strip, and the package) is
# stripped as dh_strip does it: CMake's own strip leaves the compiler's
# .comment section in.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${TELVARO_INSTALLED_PROGRAMS})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
")

# A manual page for every program in bin/ and for the configuration file,
# compressed as Debian ships them (-n: no name or time stamp inside, so a
# rebuild gives the same bytes), each in the section its name ends with.
set(man_outputs "")
foreach(page telvaro.1 telvaroctl.1 telvaro-tvsim.1 telvaro.conf.5 telvarod.8)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/man/${page} ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND man_outputs ${out})
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${out} DESTINATION share/man/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

# The service's unit, installed disabled: nothing in the package enables or
# starts it, since it has nothing to do until the configuration names a set.
# Beside the example configuration, every key commented out, which is a
# conffile: an upgrade keeps the administrator's changes (dpkg asks before
# replacing it). For a prefix that is a /usr (the package's, or a scratch
# PREFIX/usr) both go beside it, as Debian puts them: /lib/systemd/system
# and /etc; under any other prefix (/usr/local) into it. (file(INSTALL)
# puts DESTDIR in front itself.)
install(CODE "
  string(REGEX REPLACE \"/usr$\" \"\" root \"\${CMAKE_INSTALL_PREFIX}\")
  file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/telvarod.service\"
       DESTINATION \"\${root}/lib/systemd/system\")
  file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/telvaro.conf\" DESTINATION \"\${root}/etc/telvaro\")
")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/telvaro/telvaro.conf\n")

# What Debian requires of every package (policy 12.5 and 12.7): the
# copyright in its machine-readable form, and the changelog of a native
# package, compressed as the manual pages are.
set(TELVARO_MAINTAINER "Telvaro developers <telvaro@example.invalid>")
execute_process(COMMAND date -u -R -d "${TELVARO_RELEASE_DATE} 12:00 UTC"
                OUTPUT_VARIABLE TELVARO_RELEASE_DATE_RFC5322 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_BINARY_DIR}/packaging/changelog ${changelog_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION share/doc/telvaro)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/telvaroctl.bash-completion
        DESTINATION share/bash-completion/completions RENAME telvaroctl)
# The service and timer that the README shows, to copy to /etc/systemd/system.
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/telvaro-power-off.service
              ${PROJECT_SOURCE_DIR}/docs/examples/telvaro-power-off.timer
        DESTINATION share/doc/telvaro/examples)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TELVARO_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TELVARO_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
configure_file(${PROJECT_SOURCE_DIR}/packaging/${TELVARO_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${TELVARO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${TELVARO_APP_ID}.metainfo.xml DESTINATION share/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvaro)
set(CPACK_PACKAGE_VENDOR "Telvaro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control for a television on an RS-232C serial line")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Telvaro drives a television set wired to the computer by an RS-232C serial\n"
  "line (9600 baud, 8N1): power, inputs, channel and band, volume, muting,\n"
  "surround, audio and broadcast switching, the sleep timer, the picture mode\n"
  "and the screen size, with the link state, the last command and reply and two\n"
  "activity lamps in one window. Its texts are Japanese. telvaroctl sends the\n"
  "same commands without a display, from scripts, cron or systemd, to many sets\n"
  "at once. The simulated television telvaro-tvsim comes with them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELVARO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the programs link to, Qt's and the C and
# C++ runtime, with the versions their symbols need; what they only load at
# run time is named here: the Qt platform plugins that open the window, the
# font that shows its Japanese texts and Qt's own Japanese catalogue (the
# menus of the text boxes and scroll bars).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
include(CPack)

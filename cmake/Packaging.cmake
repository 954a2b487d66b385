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

# The project's address, the one setting behind every URL the package
# carries: the control file's Homepage, the copyright's Source and
# Upstream-Contact (its issues), the changelog and the AppStream data
# (homepage, bug tracker, screenshot). Unset, it is the address of the
# repository this checkout came from (its remote 'origin', as https), and
# without one the domain that the AppStream id names. Set it with
# -DTELVARO_HOMEPAGE=https://... when configuring.
set(TELVARO_HOMEPAGE "" CACHE STRING "The project's address (default: the repository's, from its remote 'origin')")
set(telvaro_homepage "${TELVARO_HOMEPAGE}")
if(telvaro_homepage STREQUAL "")
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" remote get-url origin
                  OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE no_origin)
  if(no_origin EQUAL 0 AND NOT origin STREQUAL "")
    # git@host:owner/name.git and ssh://git@host/owner/name: the same repository on the web.
    string(REGEX REPLACE "^git@([^:]+):" "https://\\1/" origin "${origin}")
    string(REGEX REPLACE "^(ssh|git)://([^@/]+@)?" "https://" origin "${origin}")
    string(REGEX REPLACE "^https?://[^@/]+@" "https://" origin "${origin}")
    string(REGEX REPLACE "\\.git/?$" "" origin "${origin}")
    if(origin MATCHES "^https?://")
      set(telvaro_homepage "${origin}")
    endif()
  endif()
endif()
if(telvaro_homepage STREQUAL "")
  set(telvaro_homepage "https://telvaro.org")
endif()
string(REGEX REPLACE "/+$" "" TELVARO_HOMEPAGE_URL "${telvaro_homepage}")
message(STATUS "The package's address: ${TELVARO_HOMEPAGE_URL} (TELVARO_HOMEPAGE)")

# Who made the package (Debian's Maintainer field and the changelog's
# trailer): a name and a mail address, which no URL gives. As Debian's own
# tools take it: DEBFULLNAME and DEBEMAIL, else the checkout's git identity;
# or -DTELVARO_MAINTAINER="Name <address>".
set(TELVARO_MAINTAINER "" CACHE STRING "The package's maintainer, \"Name <address>\" (default: DEBFULLNAME/DEBEMAIL or git's)")
set(telvaro_maintainer "${TELVARO_MAINTAINER}")
if(telvaro_maintainer STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBFULLNAME}" STREQUAL "")
    set(telvaro_maintainer "Telvaro developers <$ENV{DEBEMAIL}>")
  else()
    set(telvaro_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
endif()
if(telvaro_maintainer STREQUAL "")
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" config user.name
                  OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" config user.email
                  OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_name STREQUAL "" AND NOT git_email STREQUAL "")
    set(telvaro_maintainer "${git_name} <${git_email}>")
  endif()
endif()
if(telvaro_maintainer STREQUAL "")
  set(telvaro_maintainer "Telvaro developers <telvaro@localhost>")
  message(WARNING "No maintainer for the package: set DEBFULLNAME and DEBEMAIL, git's user.name and user.email, "
                  "or TELVARO_MAINTAINER (lintian refuses ${telvaro_maintainer})")
endif()
set(TELVARO_PACKAGE_MAINTAINER "${telvaro_maintainer}")

install(CODE [[
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  foreach(program telvaro telvaroctl telvaro-tvsim)
    file(CREATE_LINK ../lib/telvaro/${program} "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${program}" SYMBOLIC)
  endforeach()
]])

# telvarod, the service, needs nothing beside it and is installed in bin/
# itself (src/), once it is built.
set(TELVARO_INSTALLED_PROGRAMS lib/telvaro/telvaro lib/telvaro/telvaroctl lib/telvaro/telvaroctl-net.so
                               lib/telvaro/telvaro-tvsim)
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

# What lintian cannot tell by itself, with the reason (the file says it).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/telvaro.lintian-overrides DESTINATION share/lintian/overrides
        RENAME telvaro)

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
# and /etc; under any other prefix (/usr/local) into it, and the unit then
# names that prefix's telvarod and /etc (src/config's DefaultConfigPathFor
# finds the configuration by the same rule).
install(CODE "
  string(REGEX REPLACE \"/usr$\" \"\" root \"\${CMAKE_INSTALL_PREFIX}\")
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/telvarod.service\" unit)
  string(REPLACE \"/usr/bin/telvarod\" \"\${CMAKE_INSTALL_PREFIX}/bin/telvarod\" unit \"\${unit}\")
  string(REPLACE \"/etc/telvaro/\" \"\${root}/etc/telvaro/\" unit \"\${unit}\")
  set(unit_file \"\$ENV{DESTDIR}\${root}/lib/systemd/system/telvarod.service\")
  message(STATUS \"Installing: \${unit_file}\")
  file(WRITE \"\${unit_file}\" \"\${unit}\")
  file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/telvaro.conf\" DESTINATION \"\${root}/etc/telvaro\")
")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "/etc/telvaro/telvaro.conf\n")

# What Debian requires of every package (policy 12.5 and 12.7): the
# copyright in its machine-readable form, and the changelog of a native
# package, compressed as the manual pages are.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
execute_process(COMMAND date -u -R -d "${TELVARO_RELEASE_DATE} 12:00 UTC"
                OUTPUT_VARIABLE TELVARO_RELEASE_DATE_RFC5322 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_BINARY_DIR}/packaging/changelog ${changelog_gz}
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${changelog_gz} DESTINATION share/doc/telvaro)

foreach(program telvaroctl telvarod telvaro-tvsim)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/${program}.bash-completion
          DESTINATION share/bash-completion/completions RENAME ${program})
endforeach()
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control for televisions on RS-232C serial lines, and over MQTT")
# cpack puts a blank before every line and makes an empty one " .": the
# list's lines, with one more blank of their own, are shown as they are.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Telvaro drives television sets wired to the computer by an RS-232C serial\n"
  "line (9600 baud, 8N1), directly or through a serial device server: power,\n"
  "inputs, channel and band, volume, muting, surround, audio and broadcast\n"
  "switching, the sleep timer, the picture mode and the screen size.\n"
  "\n"
  "It comes as four programs:\n"
  " * telvaro, a window with the link state, the last command and reply and\n"
  "   two activity lamps (its texts are Japanese);\n"
  " * telvaroctl, the same commands without a display, from scripts, cron or\n"
  "   systemd, to many sets at once;\n"
  " * telvarod, a service (telvarod.service, installed disabled) that keeps\n"
  "   the sets' ports open and speaks for them on an MQTT broker, with\n"
  "   Home Assistant's MQTT discovery;\n"
  " * telvaro-tvsim, a simulated television for trying them without a set.\n")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELVARO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TELVARO_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the programs link to, Qt's and the C and
# C++ runtime, with the versions their symbols need; what they only load at
# run time is named here: the Qt platform plugins that open the window, the
# font that shows its Japanese texts and Qt's own Japanese catalogue (the
# menus of the text boxes and scroll bars).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk, qt6-translations-l10n")
# telvarod speaks to a broker, which may be on this host; the clients are
# what the README tries it with.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto, mosquitto-clients")
# The maintainer scripts do what dh_installsystemd --no-enable --no-start
# writes for a unit: systemd reads the unit again after an install, an
# upgrade restarts a running service, a removal stops it, and a purge takes
# away the links of an enabled service and what systemd's helper kept of it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

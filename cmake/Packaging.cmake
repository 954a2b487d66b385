# What an installation holds besides the program itself, and the Debian
# package made from it (cpack -G DEB in the build directory).
#
# The program and the simulator live in lib/telvaro with the lamp pictures
# in pic/ beside them (src/ and tools/tvsim install those). The program finds
# pic/ through its own resolved path, so bin/ holds only links to them.

set(TELVARO_APP_ID org.telvaro.Telvaro)
set(TELVARO_RELEASE_DATE 2026-12-20)

install(CODE [[
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  foreach(program telvaro telvaro-tvsim)
    file(CREATE_LINK ../lib/telvaro/${program} "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${program}" SYMBOLIC)
  endforeach()
]])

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
  "activity lamps in one window. Its texts are Japanese. The simulated\n"
  "television telvaro-tvsim comes with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Telvaro developers <telvaro@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the programs link to, Qt's and the C and
# C++ runtime, with the versions their symbols need; what they only load at
# run time is named here: the Qt platform plugins that open the window, the
# font that shows its Japanese texts and Qt's own Japanese catalogue (the
# menus of the text boxes and scroll bars).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk, qt6-translations-l10n")
include(CPack)

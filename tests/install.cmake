# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# The release as it lands on a machine (packaging/check-install.sh): the tree
# that cmake --install makes in a scratch prefix, with the installed window
# started under Xvfb and telvaroctl run as the README and the example units
# show it, and the Debian package that cpack -G DEB builds. Nothing is
# installed on the machine itself.
add_script_tests(install
  TOOLS Xvfb xdotool xprop import convert python3 appstreamcli dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian man groff systemd-analyze ldd unshare
  MODES tree deb
  COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check-install.sh <MODE> ${PROJECT_BINARY_DIR})
# Both read the build tree's install rules, and cpack runs its pre-install
# build step in that tree: one at a time.
set_tests_properties(install_tree install_deb PROPERTIES RESOURCE_LOCK build_tree_install)

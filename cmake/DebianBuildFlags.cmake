# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

# A release build (CMAKE_BUILD_TYPE=Release, which the Debian package is made
# from) takes Debian's build flags as dpkg-buildflags gives them to a package
# build, with every hardening feature on: stack protector, _FORTIFY_SOURCE,
# format checks, read-only relocations and immediate binding. The development
# builds (scripts/build, warnings as errors, and the sanitizer build, which
# _FORTIFY_SOURCE would get in the way of) keep their own flags. Debian's -g
# is left out: the package is stripped.
option(TELVARO_DEBIAN_BUILDFLAGS "Use dpkg-buildflags in a Release build" ON)

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TELVARO_DEBIAN_BUILDFLAGS OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR TELVARO_SANITIZE)
  return()
endif()
if(NOT DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (package dpkg-dev): the release build is not hardened")
  return()
endif()

foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(kind STREQUAL "LDFLAGS")
    add_link_options(${flags})
  else()
    add_compile_options(${flags})
  endif()
  message(STATUS "Debian ${kind}: ${flags}")
endforeach()

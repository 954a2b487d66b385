# The release as it lands on a machine (packaging/check-install.sh): the tree
# that cmake --install makes in a scratch prefix, with the installed program
# started under Xvfb, and the Debian package that cpack -G DEB builds. Nothing
# is installed on the machine itself.
set(install_tools Xvfb xdotool import convert python3 appstreamcli dpkg-deb dpkg-shlibdeps)
set(install_missing "")
foreach(tool ${install_tools})
  find_program(install_tool_${tool} ${tool})
  if(NOT install_tool_${tool})
    list(APPEND install_missing ${tool})
  endif()
endforeach()
list(JOIN install_missing ", " install_missing_text)

foreach(mode tree deb)
  if(install_missing)
    # Registered anyway, so that a machine without the tools fails loudly.
    add_test(NAME install_${mode} COMMAND sh -c "echo 'missing ${install_missing_text}: run scripts/deps' >&2; exit 1")
  else()
    add_test(NAME install_${mode}
             COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/check-install.sh ${mode} ${PROJECT_BINARY_DIR})
  endif()
  set_tests_properties(install_${mode} PROPERTIES TIMEOUT 120)
endforeach()
if(install_missing)
  message(WARNING "The install checks need ${install_missing_text} (scripts/deps installs them); "
                  "install_tree and install_deb will fail until then.")
endif()

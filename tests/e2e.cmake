# The end-to-end tests (tst_e2e*.cpp) start the simulated television; build
# it with them.
if(TARGET telvaro-tvsim)
  file(GLOB e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_e2e*.cpp)
  foreach(source ${e2e_sources})
    get_filename_component(name ${source} NAME_WE)
    add_dependencies(${name} telvaro-tvsim)
  endforeach()
endif()

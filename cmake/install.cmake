# `cmake --install`: the library with its soname, the punch component beside
# it, the public headers, a CMake package (find_package(Chatcore) gives
# Chatcore::chatcore), a pkg-config file, and the example host and test server.
if(NOT TARGET chatcore)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CHATCORE_VERSION 1.0.0)
set(CHATCORE_SOVERSION 1)

set_target_properties(chatcore PROPERTIES VERSION ${CHATCORE_VERSION} SOVERSION ${CHATCORE_SOVERSION}
                      EXPORT_NAME chatcore)
target_include_directories(chatcore INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS chatcore EXPORT ChatcoreTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
# The library loads libpunchkit.so from its own folder: no soname, same place.
install(TARGETS punchkit LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/chatcore DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

# The example host finds the library beside it or at this path from its own
# folder (main.cc), so it needs no run path: one would be searched for
# libstdc++ and libc at every start, and CMake pads a build tree's run path
# with empty entries, which the loader reads as the current directory.
file(RELATIVE_PATH chatcore_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
if(TARGET chatcore-host)
  target_compile_definitions(chatcore-host PRIVATE CHATCORE_LIB_FROM_BIN="${chatcore_bin_to_lib}")
  install(TARGETS chatcore-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET chatcore-testserver)
  install(TARGETS chatcore-testserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(chatcore_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Chatcore)
install(EXPORT ChatcoreTargets NAMESPACE Chatcore:: DESTINATION ${chatcore_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ChatcoreConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/ChatcoreConfig.cmake INSTALL_DESTINATION ${chatcore_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ChatcoreConfigVersion.cmake VERSION ${CHATCORE_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ChatcoreConfig.cmake ${CMAKE_BINARY_DIR}/ChatcoreConfigVersion.cmake
        DESTINATION ${chatcore_cmake_dir})

# pkg-config: paths relative to the prefix the file lands under, so a
# `cmake --install --prefix` elsewhere still gives a working file.
file(RELATIVE_PATH chatcore_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH chatcore_prefix_to_lib ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH chatcore_prefix_to_include ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
# Whether Libs carry a run path is known only once the prefix is.
set(chatcore_system_lib_dirs /lib /usr/lib /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
    ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
install(CODE "
  set(chatcore_pc_in \"${PROJECT_SOURCE_DIR}/cmake/chatcore.pc.in\")
  set(chatcore_pc_out \"${CMAKE_BINARY_DIR}/chatcore.pc\")
  set(chatcore_libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(chatcore_system_lib_dirs \"${chatcore_system_lib_dirs}\")
  set(chatcore_pc_to_prefix \"${chatcore_pc_to_prefix}\")
  set(chatcore_prefix_to_lib \"${chatcore_prefix_to_lib}\")
  set(chatcore_prefix_to_include \"${chatcore_prefix_to_include}\")
  set(CHATCORE_VERSION \"${CHATCORE_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/chatcore_pc.cmake\")
")

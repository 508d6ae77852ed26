# libchatcore.so: every static folder library of the module, linked whole and
# compiled with hidden visibility; the version script keeps the exports to
# getModule, releaseModule, Perf::CPerfRecord and the host loop functions. The module object in engine/ owns the services of every other
# folder, so chatcore_engine links them too (for tests that link it directly).
#
# Called deferred at the end of the top-level CMakeLists.txt, when every folder
# library exists.
function(chatcore_shared_library)
  set(parts chatcore_engine chatcore_platform)
  foreach(dir login buddies chat groups p2p services)
    if(TARGET chatcore_${dir})
      list(PREPEND parts chatcore_${dir})
      target_link_libraries(chatcore_engine PUBLIC chatcore_${dir})
    endif()
  endforeach()
  # The fuzz targets link the static libraries. clang leaves the sanitizer and
  # coverage runtimes to the executable, so a shared library of fuzz-built
  # objects cannot link with --no-undefined, and no host could load it.
  if(CHATCORE_FUZZ)
    return()
  endif()

  add_library(chatcore SHARED ${PROJECT_SOURCE_DIR}/engine/module_exports.cc)
  target_link_libraries(chatcore PRIVATE -Wl,--whole-archive ${parts} -Wl,--no-whole-archive)
  target_link_options(chatcore PRIVATE -Wl,--no-undefined
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/libchatcore.map)
  set_property(TARGET chatcore APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libchatcore.map)
  set_target_properties(chatcore PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The library looks for libpunchkit.so beside itself.
  add_dependencies(chatcore punchkit)
endfunction()

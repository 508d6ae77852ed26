# chatcore_folder(<name> [RECURSE] [EXCLUDE <regex>...] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds the static library chatcore_<name> from every *.cc of the calling
# folder (and its subfolders with RECURSE) except *_test.cc, and one test
# program chatcore_<name>_tests from the *_test.cc files beside them. New files
# are picked up without editing CMake, so folders can grow independently.
function(chatcore_folder name)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  else()
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  foreach(re IN LISTS ARG_EXCLUDE)
    list(FILTER all EXCLUDE REGEX "${re}")
  endforeach()
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cc$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")

  add_library(chatcore_${name} STATIC ${srcs})
  target_link_libraries(chatcore_${name} PUBLIC ${ARG_DEPS})

  if(CHATCORE_TESTS AND tests)
    add_executable(chatcore_${name}_tests ${tests})
    target_link_libraries(chatcore_${name}_tests PRIVATE chatcore_${name} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(chatcore_${name}_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300 ENVIRONMENT "CHATCORE_DATA_DIR=${CMAKE_BINARY_DIR}/testdata")
  endif()
endfunction()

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
    chatcore_test_program(chatcore_${name}_tests ${tests})
    target_link_libraries(chatcore_${name}_tests PRIVATE chatcore_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# What nearly every test file includes, parsed once per test program instead
# of once per file: the sanitizer builds compile each test file twice per run.
set(CHATCORE_TEST_PCH <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstring>
    <deque> <functional> <map> <memory> <mutex> <optional> <set> <string> <thread>
    <unordered_map> <vector>)
# asio, for the programs and libraries whose files nearly all speak to sockets.
set(CHATCORE_ASIO_PCH <asio/io_context.hpp> <asio/ip/tcp.hpp> <asio/ip/udp.hpp>
    <asio/read.hpp> <asio/write.hpp> <asio/post.hpp> <asio/steady_timer.hpp>)

# chatcore_test_program(<target> <sources>...)
#
# A GoogleTest program whose tests ctest runs one by one.
function(chatcore_test_program target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} PRIVATE ${CHATCORE_TEST_PCH})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300 ENVIRONMENT "CHATCORE_DATA_DIR=${CMAKE_BINARY_DIR}/testdata")
endfunction()

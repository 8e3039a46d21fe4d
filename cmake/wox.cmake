# wox_library(<name> SOURCES <file>... INCLUDE_DIRS <dir>... [INTERNAL_DIRS <dir>...]
#             [PUBLIC <lib>...] [PRIVATE <lib>...] [TESTS <file>...] [TEST_LIBS <lib>...])
# One static library from its listed sources, plus, with WOX_TESTS, one GoogleTest executable from
# its listed tests, registered with CTest. Every file is named: a file added to a folder builds only
# once it is listed.
# INCLUDE_DIRS hold the library's public headers, the ones the libraries that use it include;
# INTERNAL_DIRS its private headers, beside its sources. Only the library itself reaches those,
# and, through <name>_internals, its tests and the fuzz targets: that target exists only in builds
# with tests or fuzz targets, so a library that linked it would not build for a user.
function(wox_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE_DIRS;INTERNAL_DIRS;PUBLIC;PRIVATE;TESTS;TEST_LIBS"
                        ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIRS} PRIVATE ${ARG_INTERNAL_DIRS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} wox_warnings)
  if(WOX_TESTS OR WOX_FUZZ)
    add_library(${name}_internals INTERFACE)
    target_include_directories(${name}_internals INTERFACE ${ARG_INTERNAL_DIRS})
    target_link_libraries(${name}_internals INTERFACE ${name})
  endif()
  if(WOX_TESTS AND ARG_TESTS)
    add_executable(${name}_tests ${ARG_TESTS})
    target_link_libraries(${name}_tests PRIVATE ${name}_internals ${ARG_TEST_LIBS} wox_test_support
                          wox_warnings GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
      WOX_CONFORMANCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/conformance"
      WOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

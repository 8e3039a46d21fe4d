# wox_library(<name> SOURCE_DIRS <dir>... [PUBLIC <lib>...] [PRIVATE <lib>...] [TEST_LIBS <lib>...])
# One static library from the .cpp files of its source folders (headers beside them), plus, with
# WOX_TESTS, one GoogleTest executable from its tests/*_test.cpp registered with CTest.
function(wox_library name)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;PUBLIC;PRIVATE;TEST_LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${ARG_SOURCE_DIRS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} wox_warnings)
  if(WOX_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS tests/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_LIBS} wox_test_support
                            wox_warnings GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        WOX_CONFORMANCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/conformance"
        WOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

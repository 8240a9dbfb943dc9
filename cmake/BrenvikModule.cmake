# brenvik_module(<name> SOURCES ... [DEPS ...])
#   One static library per source folder: target brenvik_<name>.
#   Sources are relative to the calling folder; headers are included as
#   "<folder under src>/<file>.h" from the src root.
function(brenvik_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(brenvik_${name} STATIC ${ARG_SOURCES})
  target_include_directories(brenvik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(brenvik_${name} PUBLIC ${ARG_DEPS})
endfunction()

# brenvik_test(<name> SOURCES ... [DEPS ...])
#   One GoogleTest binary registered with CTest (every TEST is its own case).
function(brenvik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  # g++ 12 at -O2 and above reports -Wrestrict on std::string concatenations
  # inlined from <char_traits.h> that cannot overlap (a known false alarm of
  # that release); the tests build many such strings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-restrict)
  endif()
  # Listing a sanitizer build's cases can take seconds on a busy machine;
  # the default 5 s limit would fail the whole run there.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "BRENVIK_BINARY=$<TARGET_FILE:brenvik>")
endfunction()

# The GoogleTest suites of the store, the reader and converters, the module and
# scheduler and the GUI companion, built for Windows and run under wine against
# the same orlin_core and DLL as the product, with the Windows file layer and
# heap and the GUI thread on a Win32 thread (mingw-w64's posix threads put
# std::thread on _beginthreadex).
#
# GoogleTest comes as Debian's sources (package googletest), built here with
# mingw-w64. Each test program runs once under wine, with every case in that
# one run: gtest_discover_tests, which would list the cases and start wine
# once per case, is replaced for this build by one test per program; the
# output names each failing case.
set(ORLIN_GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(NOT EXISTS ${ORLIN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources at ${ORLIN_GOOGLETEST_SOURCE} (scripts/setup.sh installs googletest)")
endif()
add_subdirectory(${ORLIN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest is not held to this project's warnings: neither its sources nor,
# included as system headers, its headers in the tests.
set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
foreach(t gtest gtest_main)
  get_target_property(dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${t} PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
endforeach()
# GoogleTest defines GTest::gtest and GTest::gtest_main itself.
set(GTest_FOUND TRUE)

# gtest_discover_tests(TARGET [TEST_PREFIX <prefix>]
#                      [PROPERTIES [LABELS <labels>] [ENVIRONMENT <vars>]]):
# one test, wine.<prefix><TARGET>, that runs the program once under wine
# (wine hands the environment on to the program).
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX" "PROPERTIES")
  set(labels windows)
  set(environment "")
  if(arg_PROPERTIES)
    cmake_parse_arguments(prop "" "" "LABELS;ENVIRONMENT" ${arg_PROPERTIES})
    if(prop_LABELS)
      list(APPEND labels ${prop_LABELS})
    endif()
    set(environment ${prop_ENVIRONMENT})
  endif()
  set(name wine.${arg_TEST_PREFIX}${target})
  add_test(NAME ${name}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/boundary/run_wine.sh ${CMAKE_BINARY_DIR}/wineprefix --gtest
                   $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900)
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# The real WAV files; tests that read them skip when the folder is absent.
set(ORLIN_CORPUS_DIR ${CMAKE_SOURCE_DIR}/../shared/corpus)

foreach(d store wav converters module gui)
  add_subdirectory(${d})
endforeach()

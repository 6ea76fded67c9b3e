# zuza_library(NAME [DEPS ...]): a static library of every .cc under src/NAME.
function(zuza_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cc)
  add_library(zuza_${name} STATIC ${srcs})
  target_include_directories(zuza_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(zuza_${name} PRIVATE ${ZUZA_WARNINGS})
  target_link_libraries(zuza_${name} PUBLIC ${ARGN})
endfunction()

# zuza_test(NAME [DEPS ...]): one test executable of every .cc under tests/NAME,
# but fuzz targets and the helper programs that tests start (helpers/).
function(zuza_test name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "/(fuzz|helpers)/")
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(test_${name} PRIVATE ${ZUZA_WARNINGS})
  target_link_libraries(test_${name} PRIVATE zuza_${name} ${ARGN} zuza_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# zuza_fuzz(NAME LIB [DEPS ...]): the libFuzzer target tests/LIB/fuzz/NAME_fuzz.cc,
# run by CTest for a bounded number of inputs from the seeds in
# tests/fixtures/fuzz/NAME (new inputs go to a corpus folder in the build tree).
function(zuza_fuzz name lib)
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/tests/${lib}/fuzz/${name}_fuzz.cc)
  target_compile_options(fuzz_${name} PRIVATE ${ZUZA_WARNINGS})
  target_link_libraries(fuzz_${name} PRIVATE zuza_${lib} ${ARGN})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${name})
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz_${name}
           COMMAND fuzz_${name} -runs=${ZUZA_FUZZ_RUNS} -max_len=4096 -seed=1 -rss_limit_mb=2048
                   ${corpus} ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz/${name})
endfunction()

# zuza_library(NAME [DEPS ...]): a static library of every .cc under src/NAME.
function(zuza_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cc)
  add_library(zuza_${name} STATIC ${srcs})
  target_include_directories(zuza_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(zuza_${name} PRIVATE ${ZUZA_WARNINGS})
  target_link_libraries(zuza_${name} PUBLIC ${ARGN})
endfunction()

# zuza_test(NAME [DEPS ...]): one test executable of every .cc under tests/NAME.
function(zuza_test name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cc)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(test_${name} PRIVATE ${ZUZA_WARNINGS})
  target_link_libraries(test_${name} PRIVATE zuza_${name} ${ARGN} zuza_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# A library is a folder directly under src/: zuza_library(NAME ...) builds
# every .cc and .h below src/NAME/ into the static library zuza_NAME, and its
# tests are the files directly in tests/NAME/. Libraries are declared from the
# bottom up, so a library's DEPS are already defined when it names them. Each
# declaration also writes its line of the graph the include check reads.

# Appends "KIND NAME file..." and "deps NAME lib..." lines to the graph file.
function(zuza_write_graph_entry kind name deps)
  set(rels "")
  foreach(f IN LISTS ARGN)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
    list(APPEND rels ${rel})
  endforeach()
  list(JOIN rels " " rels)
  list(JOIN deps " " deps)
  file(APPEND ${ZUZA_GRAPH_FILE} "${kind} ${name} ${rels}\ndeps ${name} ${deps}\n")
endfunction()

# Sets LINK to the link line of the dependencies (our libraries as their
# targets, anything else as written) and OURS to those that are our libraries.
function(zuza_split_deps link ours)
  set(link_deps "")
  set(zuza_deps "")
  foreach(dep IN LISTS ARGN)
    if(TARGET zuza_${dep} AND NOT dep MATCHES "::")
      list(APPEND link_deps zuza_${dep})
      list(APPEND zuza_deps ${dep})
    else()
      list(APPEND link_deps ${dep})
    endif()
  endforeach()
  set(${link} ${link_deps} PARENT_SCOPE)
  set(${ours} ${zuza_deps} PARENT_SCOPE)
endfunction()

# zuza_compile_alone(TARGET ROOT LIBRARIES HEADER...): with ZUZA_CHECK_INCLUDES,
# compiles each HEADER on its own, as the only include of a file of its own
# (ROOT is the folder its includes are relative to), into the object library
# TARGET_alone that builds with the rest of the test build: a header that
# leans on what its includer included before it fails there. The usage
# requirements of LIBRARIES (include folders, definitions) apply; the build's
# flags do not: no optimisation, no debug information and no sanitizers keep
# it cheap, and the objects still let ccache and Ninja skip what did not
# change.
function(zuza_compile_alone target root libraries)
  if(NOT ZUZA_CHECK_INCLUDES)
    return()
  endif()
  file(RELATIVE_PATH root_name ${CMAKE_SOURCE_DIR} ${root})
  set(sources "")
  foreach(f IN LISTS ARGN)
    file(RELATIVE_PATH rel ${root} ${f})
    set(wrapper ${CMAKE_BINARY_DIR}/alone/${root_name}/${rel}.cc)
    file(CONFIGURE OUTPUT ${wrapper} CONTENT "#include \"${rel}\"\n")
    list(APPEND sources ${wrapper})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${target}_alone OBJECT ${sources})
  set_target_properties(${target}_alone PROPERTIES UNITY_BUILD OFF COMPILE_OPTIONS "${ZUZA_WARNINGS};-O0;-g0")
  target_link_libraries(${target}_alone PRIVATE ${libraries})
endfunction()

# zuza_unity(TARGET [BATCH]): with ZUZA_UNITY, compiles TARGET's files in
# batches of BATCH files (ZUZA_UNITY_BATCH unless given). The files of a
# library, as those of a test binary, spend most of their time on the same
# headers (the standard library, the libraries below it, GoogleTest): compiled
# together, they are read once a batch. The files of a batch share one
# translation unit, so two files of a target must not declare one name at
# namespace scope (a helper in an anonymous namespace, a constant, a macro) for
# different things; a file that uses a name only an earlier file of its batch
# included, and would fail where each file is compiled alone (as every other
# build does), is found by the include check (tools/used_names.py).
#
# A test binary's batches are larger (ZUZA_TEST_UNITY_BATCH): its files
# instantiate the same templates (GoogleTest's, the containers', the fixtures'),
# and most of a test file's compile time is the code generated for them, once a
# batch.
function(zuza_unity target)
  if(NOT ZUZA_UNITY)
    return()
  endif()
  set(batch ${ZUZA_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# zuza_library(NAME [DEPS libraries...] [PRIVATE_DEPS libraries...])
# DEPS is the link line: exactly the libraries whose headers the files of
# src/NAME/ include. PRIVATE_DEPS are outside libraries only its sources see.
function(zuza_library name)
  cmake_parse_arguments(arg "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cc ${CMAKE_SOURCE_DIR}/src/${name}/*.h)
  if(NOT files)
    message(FATAL_ERROR "src/${name}/ holds no sources")
  endif()
  add_library(zuza_${name} STATIC ${files})
  zuza_unity(zuza_${name})
  target_include_directories(zuza_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(zuza_${name} PRIVATE ${ZUZA_WARNINGS})
  zuza_split_deps(link_deps zuza_deps ${arg_DEPS})
  target_link_libraries(zuza_${name} PUBLIC ${link_deps} PRIVATE ${arg_PRIVATE_DEPS})
  zuza_write_graph_entry(library ${name} "${zuza_deps}" ${files})
  # A header whose own .cc includes it first is compiled on its own already.
  set(headers "")
  foreach(f IN LISTS files)
    if(f MATCHES "^(.*)\\.h$")
      set(own ${CMAKE_MATCH_1}.cc)
      set(first "")
      if(EXISTS ${own})
        file(STRINGS ${own} first REGEX "^#include " LIMIT_COUNT 1)
      endif()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
      if(NOT first STREQUAL "#include \"${rel}\"")
        list(APPEND headers ${f})
      endif()
    endif()
  endforeach()
  zuza_compile_alone(zuza_${name} ${CMAKE_SOURCE_DIR}/src "zuza_${name};${arg_PRIVATE_DEPS}" ${headers})
endfunction()

# zuza_test(NAME [TIMEOUT seconds] [SHARDS count] [DEPS libraries...]): the
# executable test_NAME of the files directly in tests/NAME/ (its fuzz/ and
# helpers/ folders are not part of it); DEPS are the libraries it tests and
# those whose headers it includes. It links the library NAME when there is
# one: the tests of a library may come before it. A binary still running after TIMEOUT
# seconds (ZUZA_TEST_TIMEOUT unless given) is killed and fails by its name.
# SHARDS splits a long binary's tests into that many CTest tests
# (test_NAME_1 ...), each a share of them, which run beside each other.
function(zuza_test name)
  cmake_parse_arguments(arg "" "TIMEOUT;SHARDS" "DEPS" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${ZUZA_TEST_TIMEOUT})
  endif()
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cc ${CMAKE_SOURCE_DIR}/tests/${name}/*.h)
  add_executable(test_${name} ${files})
  zuza_unity(test_${name} ${ZUZA_TEST_UNITY_BATCH})
  if(TARGET zuza_test_pch)
    target_precompile_headers(test_${name} REUSE_FROM zuza_test_pch)
  endif()
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(test_${name} PRIVATE ${ZUZA_WARNINGS} ${ZUZA_TEST_COMPILE_OPTIONS})
  set(tested "")
  if(TARGET zuza_${name})
    set(tested ${name})
  endif()
  zuza_split_deps(link_deps zuza_deps ${tested} ${arg_DEPS})
  list(PREPEND zuza_deps support)
  target_link_libraries(test_${name} PRIVATE ${link_deps} zuza_test_support GTest::gmock GTest::gtest_main)
  # Its headers, included by its own files only, are not compiled on their
  # own: the include check finds one that uses a name of ours it does not
  # include (tools/used_names.py), at a fraction of the compile's cost.
  # Each binary (or shard) runs in an order shuffled anew each run (the seed
  # is printed): a test that needs another to run first, or leaves state
  # behind for the next, fails here. The longest binaries start first, so
  # that few cores are not left waiting on one of them at the end.
  if(arg_SHARDS)
    foreach(shard RANGE 1 ${arg_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME test_${name}_${shard} COMMAND test_${name} --gtest_shuffle WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(test_${name}_${shard} PROPERTIES TIMEOUT ${arg_TIMEOUT} COST ${arg_TIMEOUT}
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    add_test(NAME test_${name} COMMAND test_${name} --gtest_shuffle WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(test_${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} COST ${arg_TIMEOUT})
  endif()
  zuza_write_graph_entry(test test_${name} "${zuza_deps}" ${files})
endfunction()

# zuza_fuzz(NAME LIBRARY [DEPS libraries...]): the fuzz target of
# tests/LIBRARY/fuzz/NAME_fuzz.cc, whose seeds are tests/fixtures/fuzz/NAME.
# A test build links the entry point with a driver that replays the seeds once
# (CTest's fuzz_NAME). The fuzz build (ZUZA_FUZZ, clang) makes it a libFuzzer
# target that CTest runs for ZUZA_FUZZ_RUNS inputs, new ones kept in a corpus
# folder of the build tree.
function(zuza_fuzz name library)
  cmake_parse_arguments(arg "" "" "DEPS" ${ARGN})
  set(source ${CMAKE_SOURCE_DIR}/tests/${library}/fuzz/${name}_fuzz.cc)
  set(seeds ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz/${name})
  zuza_split_deps(link_deps zuza_deps ${library} ${arg_DEPS})
  if(ZUZA_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers fuzz_${name})
    set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME fuzz_${name}
             COMMAND fuzz_${name} -runs=${ZUZA_FUZZ_RUNS} -max_len=4096 -seed=1 -rss_limit_mb=2048 ${corpus} ${seeds})
  else()
    # The replay driver is the same for every target: compiled once.
    if(NOT TARGET zuza_fuzz_replay)
      add_library(zuza_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay/fuzz_replay_main.cc)
      target_compile_options(zuza_fuzz_replay PRIVATE ${ZUZA_WARNINGS})
    endif()
    add_executable(fuzz_${name} ${source} $<TARGET_OBJECTS:zuza_fuzz_replay>)
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} ${seeds})
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT ${ZUZA_TEST_TIMEOUT})
  endif()
  target_compile_options(fuzz_${name} PRIVATE ${ZUZA_WARNINGS})
  # The tests' header-only helpers (a folder in memory, a stream fed in
  # reads); never the support library, which pulls in GoogleTest.
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name} PRIVATE ${link_deps})
  zuza_write_graph_entry(program fuzz_${name} "${zuza_deps}" ${source})
endfunction()

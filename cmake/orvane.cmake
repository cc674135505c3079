# Shared build rules for every module: warnings, sanitizers, libraries and tests.

set(OV_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(OV_WARNINGS -Wall -Wextra)

# The shared test data beside the checkout; a checkout elsewhere (a worktree) names it.
set(OV_SHARED_DATA_DIR "${CMAKE_SOURCE_DIR}/../shared/data" CACHE PATH "Folder of the shared test data")

if(OV_SANITIZE)
  # No vptr check: libraries built without it (JavaScriptCore) bind to our instrumented copies
  # of inline standard-library code and trip it falsely.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Every test executable links the whole core with its debug information; compressed in the
# file, a debug tree takes a third of the disk. Symbolizers and gdb read the sections as they are.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_link_options(LINKER:--compress-debug-sections=zlib)
endif()

# ov_module(<target> [DEPS public libs...] [PRIVATE_DEPS libs...])
# A library from src/ (recursively) with include/ as its public header folder.
function(ov_module name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(${name} PRIVATE ${OV_WARNINGS})
endfunction()

# ov_tests(<module> [NAME exe] [SOURCES files...] [DEPS libs...] [LABELS extra labels...] [TIMEOUT s]
#          [PER_CASE])
# One GoogleTest executable; every suite becomes a CTest test labelled with the module name
# (so `ctest -L ov_store` runs one module); PER_CASE gives each case its own process instead,
# for cases that cannot share one. Suites labelled `concurrency` also run under TSan.
function(ov_tests module)
  cmake_parse_arguments(A "PER_CASE" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT OV_BUILD_TESTS)
    return()
  endif()
  if(NOT A_NAME)
    set(A_NAME ${module}_tests)
  endif()
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${module} ${A_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_options(${A_NAME} PRIVATE ${OV_WARNINGS})
  target_compile_definitions(${A_NAME} PRIVATE
    OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OV_SHARED_DATA="${OV_SHARED_DATA_DIR}")
  list(JOIN A_LABELS "," labels)
  set(labels "${module},${labels}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites.cmake)
  add_custom_command(TARGET ${A_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${A_NAME}> -D OUT=${list_file}
      -D MODULE=${module} "-D LABELS=${labels}" -D PER_CASE=${A_PER_CASE} -D TIMEOUT=${A_TIMEOUT}
      -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
      -P ${OV_CMAKE_DIR}/gtest_suites.cmake
    BYPRODUCTS ${list_file} VERBATIM)
  # a change to the listing script relinks, so the lists are written anew
  set_property(TARGET ${A_NAME} APPEND PROPERTY LINK_DEPENDS ${OV_CMAKE_DIR}/gtest_suites.cmake)
  # CTest reads the list only once the executable has been built.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_include.cmake)
  file(WRITE ${include_file} "if(EXISTS [=[${list_file}]=])\n  include([=[${list_file}]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  if("concurrency" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY OV_CONCURRENCY_TESTS ${A_NAME})
  endif()
endfunction()

# ov_test_script(<module> <name> COMMAND ...): a CTest test that is a command, not GoogleTest.
function(ov_test_script module name)
  cmake_parse_arguments(A "" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;DEPENDS" ${ARGN})
  if(NOT OV_BUILD_TESTS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_WORKING_DIRECTORY)
    set(A_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${module}.${name} COMMAND ${A_COMMAND} WORKING_DIRECTORY ${A_WORKING_DIRECTORY})
  set_tests_properties(${module}.${name} PROPERTIES LABELS "${module};${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()

# ov_bench(<module> [SOURCES files...] [DEPS libs...]): the Google Benchmark executable bench_<module>.
function(ov_bench module)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${module} ${A_SOURCES})
  target_link_libraries(bench_${module} PRIVATE ${module} ${A_DEPS} benchmark::benchmark)
  target_compile_options(bench_${module} PRIVATE ${OV_WARNINGS})
  target_include_directories(bench_${module} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(bench_${module} PRIVATE
    OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    OV_SHARED_DATA="${OV_SHARED_DATA_DIR}")
  set_property(GLOBAL APPEND PROPERTY OV_BENCHES bench_${module})
endfunction()

function(ov_finish_targets)
  get_property(conc GLOBAL PROPERTY OV_CONCURRENCY_TESTS)
  if(conc)
    add_custom_target(concurrency_tests DEPENDS ${conc})
  else()
    add_custom_target(concurrency_tests)
  endif()
  get_property(benches GLOBAL PROPERTY OV_BENCHES)
  if(benches)
    add_custom_target(benches DEPENDS ${benches})
  else()
    add_custom_target(benches)
  endif()
endfunction()

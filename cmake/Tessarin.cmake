# Shared build rules: every target of ours gets the same warnings, the
# sanitizer flags when asked, and source paths relative to the repository
# (the log lines print them).

find_program(TVQ_CCACHE ccache)
if(TVQ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Precompiled headers need these sloppiness settings to hit the cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${TVQ_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
add_compile_options("-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/")

if(TVQ_SANITIZE)
  # -O0 -g1 (after the build type's flags, so they win): the sanitizers find
  # the same faults without optimisation (none can be optimised away) and
  # their reports keep file and line. -O1 cost about 40% more compile time
  # (Beast's coroutines over TLS took two minutes in one source) for tests
  # that mostly wait on the programs they start.
  add_compile_options(-O0 -g1)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # This build only runs tests, and ctest starts each case in a process of its
  # own: position-independent, the app's test binary spent about 0.35 s of its
  # 0.85 s start applying two million relative relocations. The release
  # program stays position-independent.
  add_link_options(-no-pie)
  # LLVM's linker: the app's test binary (a quarter of a gigabyte with the
  # sanitizers) linked in 2 s instead of 8, and every test helper links
  # the whole core. The release build keeps the system linker.
  find_program(TVQ_LLD ld.lld)
  if(TVQ_LLD AND NOT WIN32)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Every source pays for parsing and instantiating the same heavy headers
# (GoogleTest, nlohmann, Asio, the standard library), and every object
# carries its own code for each template it uses; a batch pays once. On two
# cores there are still batches enough to keep both busy (the batch sizes
# and what they saved: CMakeLists.txt).
# Names in anonymous namespaces must therefore be unique within each target.
macro(tvq_unity_build)
  if(TVQ_UNITY_BUILD)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TVQ_UNITY_BATCH_SIZE})
    # A class of one source with a member from another's anonymous namespace
    # is what batching makes of two unrelated files; not a fault.
    add_compile_options(-Wno-subobject-linkage)
  endif()
endmacro()

function(tvq_warnings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  # GCC 12 takes Asio's coroutine frame allocator for a mismatched new/delete
  # pair once it inlines a frame's destruction (a false positive); batched
  # sources put that inlining in most units.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-mismatched-new-delete)
  if(TVQ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tvq_sources(<out-var> <dir>...): the C++ sources directly inside each folder.
# Globbing keeps one module = one file without editing the build for each.
function(tvq_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND all ${found})
  endforeach()
  list(SORT all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# tvq_without(<list-var> <file>...): drops files (relative to the current
# source folder) from a globbed list; for the few modules a build flavour
# leaves out.
function(tvq_without out)
  set(kept ${${out}})
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(REMOVE_ITEM kept ${file})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# tvq_library(<name> SOURCES <dir>... [EXCLUDE <file>...] [PUBLIC_INCLUDE <dir>...]
#             [DEPS <target>...])
# A target with no sources yet is an interface library so that its users
# already link against it.
function(tvq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;PUBLIC_INCLUDE;DEPS;PCH" ${ARGN})
  tvq_sources(srcs ${ARG_SOURCES})
  tvq_without(srcs ${ARG_EXCLUDE})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_PCH)
      target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    endif()
    tvq_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tvq_test_code(<target>): a target of test code (test binaries, the
# programs and helpers they start). In the sanitizer build the code under
# test keeps every check; test code is mostly set-up and comparisons run
# once, and a third of its compile time went to checks that guard only the
# tests themselves:
# - -Og: a test batch compiled about a tenth faster than unoptimised (the
#   libraries, with UBSan, compile slower at -Og and stay at -O0);
# - no UBSan (a third of a batch's compile time);
# - ASan without its use-after-scope poisoning (every temporary of every
#   EXPECT) but with its heap, stack and global overflow checks; its own
#   globals (literals, tables) are not registered either: every case is a
#   process of its own, and their registration and leak scan took half of
#   each start.
# The Windows build has no sanitizers (scripts/test-windows.sh sets its
# optimisation); its test code goes without debugging information (a test
# batch a tenth faster, smaller links): a backtrace under Wine keeps file and
# line in the code under test and function names in the tests.
function(tvq_test_code target)
  if(TVQ_SANITIZE)
    target_compile_options(${target} PRIVATE -Og -fno-sanitize=undefined -fno-sanitize-address-use-after-scope
                                             --param=asan-globals=0)
  endif()
  if(WIN32)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# tvq_plain_twin(<library>): in the sanitizer build, <library>_plain, the
# same sources without sanitizers, optimised, for the stand-in tools (its
# tvq_* dependencies become their twins too). The tests start the stand-ins
# over five thousand times a run (the simulated Mac's PlistBuddy alone two
# thousand): with the sanitizers' runtime a start took 28 ms on a quiet core
# (1,060 page faults, mostly the runtime's own memory) and over 100 ms beside
# the other runners; plain, 14 ms (280). They are test code: the code under
# test keeps every check in the test binaries. Call it in the library's own
# folder (its sources' properties are that folder's).
function(tvq_plain_twin name)
  if(NOT TVQ_SANITIZE OR NOT TVQ_BUILD_TESTS)
    return()
  endif()
  get_target_property(srcs ${name} SOURCES)
  get_target_property(includes ${name} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(deps ${name} LINK_LIBRARIES)
  list(TRANSFORM deps REPLACE "^(tvq_[a-z_]+)$" "\\1_plain")
  add_library(${name}_plain STATIC ${srcs})
  target_include_directories(${name}_plain PUBLIC ${includes})
  target_link_libraries(${name}_plain PUBLIC ${deps})
  tvq_warnings(${name}_plain)
  tvq_without_sanitizers(${name}_plain)
endfunction()

# tvq_without_sanitizers(<target>): compiles and links <target> without the
# sanitizers, at -O1 with line tables, inside the sanitizer build
# (tvq_plain_twin).
function(tvq_without_sanitizers target)
  if(TVQ_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all -O1 -g1)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# tvq_optimised_sources(<source>...): loops over every byte or pixel that
# the tests run over megabytes (UTF-8 decoding, image scaling). At the
# sanitizer build's -O0 each element went through calls (vector and
# string_view accessors, lambdas), and those loops were most of several
# suites' processor time: the image scaler 90% of the background
# conversion's cases, UTF-8 decoding 40% of the config corpus's. -O2 keeps
# every sanitizer check in them; they compile outside the unity batches,
# which keep -O0, and without the precompiled header (made at -O0). Call
# it in the folder whose target compiles the sources.
function(tvq_optimised_sources)
  if(TVQ_SANITIZE)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O2 SKIP_UNITY_BUILD_INCLUSION ON
                                SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# tvq_test_groups(<binary> <environment>): registers a native test binary
# with ctest, a few short suites to an entry (cmake/DiscoverTestGroups.cmake
# lists the cases when ctest starts, after every build of the binary). A
# case in a process of its own cost about an eighth of a second of processor
# time with the sanitizers (mapping their shadow memory, registering the
# globals, the leak scan of UBSan's tens of megabytes of check data at
# exit): a third of the native tests' processor time, for two thousand
# cases. The cases of an entry share a process, as all of a binary's do
# under Wine; each still gets a fresh fixture. A suite or a case that
# scripts/native-test-costs.txt names (four seconds or more) gets an entry
# of its own, so that ctest can start it early instead of holding others
# back. Each entry writes an XML report, which scripts/gtest-report.py reads
# for every case's result and checks against the list of cases.
function(tvq_test_groups binary environment)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${binary}_groups.cmake)
  set(cases ${CMAKE_CURRENT_BINARY_DIR}/${binary}_cases.txt)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${binary}_include.cmake)
  set(durations ${CMAKE_SOURCE_DIR}/scripts/native-test-costs.txt)
  set(script ${CMAKE_SOURCE_DIR}/cmake/DiscoverTestGroups.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT "\
set(tvq_group_binary [==[$<TARGET_FILE:${binary}>]==])
set(tvq_group_environment [==[${environment}]==])
if(NOT EXISTS \"\${tvq_group_binary}\")
  add_test([=[${binary}:not-built]=] [==[${CMAKE_COMMAND}]==] -E echo [==[${binary} is not built]==])
  set_tests_properties([=[${binary}:not-built]=] PROPERTIES WILL_FAIL TRUE)
  return()
endif()
if(NOT EXISTS [==[${generated}]==] OR \"\${tvq_group_binary}\" IS_NEWER_THAN [==[${generated}]==]
   OR [==[${durations}]==] IS_NEWER_THAN [==[${generated}]==] OR [==[${script}]==] IS_NEWER_THAN [==[${generated}]==])
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==] -D \"BINARY=\${tvq_group_binary}\" -D [==[PREFIX=${binary}]==]
    -D [==[WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}]==] -D [==[DURATIONS=${durations}]==]
    -D [==[REPORTS=${CMAKE_BINARY_DIR}/test-reports]==] -D [==[OUTPUT=${generated}]==] -D [==[CASES=${cases}]==]
    -P [==[${script}]==])
endif()
if(NOT EXISTS [==[${generated}]==])
  add_test([=[${binary}:listing]=] [==[${CMAKE_COMMAND}]==] -E echo [==[${binary}: its cases could not be listed]==])
  set_tests_properties([=[${binary}:listing]=] PROPERTIES WILL_FAIL TRUE)
  return()
endif()
include([==[${generated}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tvq_test_path(<out-var> <path>): an absolute path of the build machine as
# the tests see it; Wine shows the host's root as drive Z:.
function(tvq_test_path out path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(path Z:${path})
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# tvq_tests(<target> <dir> [ALSO <dir>...] [EXCLUDE <file>...] [DEPS ...]
#           [WINE_SHARDS <n>]): one GoogleTest binary per target from
# <dir>/*.cpp (and the ALSO folders, e.g. the tests of one platform's
# implementations), registered with ctest. Under Wine the binary runs as <n>
# processes, each with a share of its cases.
function(tvq_tests target dir)
  if(NOT TVQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "WINE_SHARDS" "ALSO;EXCLUDE;DEPS;PCH" ${ARGN})
  tvq_sources(srcs ${dir} ${ARG_ALSO})
  tvq_without(srcs ${ARG_EXCLUDE})
  if(NOT srcs)
    return()
  endif()
  set(binary ${target}_tests)
  add_executable(${binary} ${srcs})
  set_target_properties(${binary} PROPERTIES UNITY_BUILD_BATCH_SIZE ${TVQ_TEST_UNITY_BATCH_SIZE})
  if(NOT WIN32)
    set_target_properties(${binary} PROPERTIES JOB_POOL_COMPILE tvq_test_compile)
  endif()
  target_link_libraries(${binary} PRIVATE ${target} tvq_test_support ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${binary} PRIVATE ${ARG_PCH})
  endif()
  tvq_warnings(${binary})
  tvq_test_code(${binary})
  tvq_test_path(source_dir ${CMAKE_SOURCE_DIR})
  tvq_test_path(binary_dir ${CMAKE_BINARY_DIR})
  set(environment TVQ_SOURCE_DIR=${source_dir} TVQ_BINARY_DIR=${binary_dir})
  if(CMAKE_CROSSCOMPILING)
    # Under Wine every process start costs a second or more, so the binary
    # runs once with all its cases and nothing lists them beforehand. A
    # failing binary's output shows each case's result, and the case a crash
    # stopped in; the XML report keeps every case's result for
    # scripts/gtest-report.py.
    # The cases of a large binary mostly wait on the programs they start, so
    # its shards overlap well even on two cores. The limits are safety nets:
    # a shard takes about 15 minutes on a quiet 8-core machine and four
    # times as long on two loaded cores, still inside the hour.
    if(NOT ARG_WINE_SHARDS OR ARG_WINE_SHARDS LESS 2)
      tvq_test_path(report ${CMAKE_BINARY_DIR}/test-reports/${binary}.xml)
      add_test(NAME ${binary} COMMAND ${binary} --gtest_output=xml:${report}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${binary} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 3600)
      return()
    endif()
    math(EXPR last_shard "${ARG_WINE_SHARDS} - 1")
    foreach(shard RANGE ${last_shard})
      math(EXPR shown "${shard} + 1")
      set(name ${binary}-${shown}of${ARG_WINE_SHARDS})
      tvq_test_path(report ${CMAKE_BINARY_DIR}/test-reports/${name}.xml)
      add_test(NAME ${name} COMMAND ${binary} --gtest_output=xml:${report}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      # Started before the small binaries: they fill the gaps at the end.
      set_tests_properties(${name} PROPERTIES TIMEOUT 3600 COST 1000
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_WINE_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    tvq_test_groups(${binary} "${environment}")
  endif()
endfunction()

# tvq_benchmark(<name> <dir> DEPS ...): Google Benchmark binary, never a test.
function(tvq_benchmark name dir)
  if(NOT TVQ_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  tvq_sources(srcs ${dir})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  if(TVQ_SANITIZE)
    # Built here only so that they keep compiling; timings under the
    # sanitizers mean nothing, and the i18n proxy's benchmark alone took
    # three minutes to compile instrumented. Measure with a release build.
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  tvq_warnings(${name})
endfunction()

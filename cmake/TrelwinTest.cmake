# The sanitizers' settings of every test. intercept_tls_get_addr=0: the
# runtime of this compiler takes a thread-local block of a library loaded by
# name (the component libraries) that happens to sit 16 bytes into a page for
# one with an old C library's header, and the leak check's tracer then dies
# reading an address made of that block's contents ("Tracer caught signal
# 11"), now and then, after every case has passed. The blocks stay reachable
# from the thread's own data, which the leak check reads all the same.
set(TRELWIN_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1")
# Every test runs on the offscreen platform with the sanitizers' settings.
set(TRELWIN_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${TRELWIN_SANITIZER_ENVIRONMENT}")

# trelwin_test(<name> [QT] SOURCES <files...> LIBS <targets...> [TIMEOUT s]
#              [SHARDS n] [FILTER gtest-filter]
#              [SUITES <entry> <gtest-filter> [<entry> <gtest-filter>...]]
#              [RUN_SERIAL] [COST s])
# One GoogleTest executable, registered with CTest as one test. QT: the test
# runs inside a QApplication (windows, timers, socket notifiers). GUI tests run
# on the offscreen platform so they need no display. SHARDS: the cases (those
# FILTER keeps) run as <name>_0 .. <name>_<n-1> side by side, for executables
# whose cases each take long. FILTER alone: only the cases it keeps run.
# SUITES: the cases split by test suite into entries that run side by side,
# each well inside its bound: <name>_<entry> runs the cases its filter keeps,
# <name> itself every case that no entry's filter keeps (some must be left
# to it), so that a suite added later runs there, never nowhere.
# TIMEOUT (300 s by default) bounds each entry; it only ends a hung one, so
# it is at least three times what the entry takes on a quiet machine (a PC
# three times slower still fits). RUN_SERIAL: each entry runs alone.
# COST: about the seconds each entry takes on a quiet machine, for the long
# ones, so that ctest starts them first even in a build folder that has no
# timings of its own yet (a fresh clone); later runs go by their own timings.
function(trelwin_test name)
  if(NOT TRELWIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT;RUN_SERIAL" "TIMEOUT;SHARDS;FILTER;COST" "SOURCES;LIBS;SUITES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} qt_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} test_main GTest::gtest GTest::gmock)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(entries ${name})
  if(T_SUITES)
    if(T_SHARDS OR T_FILTER)
      message(FATAL_ERROR "trelwin_test(${name}): SUITES splits every case; give no SHARDS or FILTER beside it")
    endif()
    list(LENGTH T_SUITES count)
    math(EXPR odd "${count} % 2")
    if(odd)
      message(FATAL_ERROR "trelwin_test(${name}): SUITES takes pairs of an entry and its gtest filter")
    endif()
    set(kept "")
    while(T_SUITES)
      list(POP_FRONT T_SUITES entry filter)
      if(filter MATCHES "-")
        message(FATAL_ERROR "trelwin_test(${name}): the filter of SUITES entry ${entry} keeps cases, it leaves none out")
      endif()
      trelwin_test_entry(${name}_${entry} ${name} "${filter}" ${T_TIMEOUT})
      list(APPEND entries ${name}_${entry})
      string(APPEND kept ":${filter}")
    endwhile()
    string(SUBSTRING "${kept}" 1 -1 kept)
    trelwin_test_entry(${name} ${name} "-${kept}" ${T_TIMEOUT})
  elseif(T_SHARDS)
    if(NOT T_FILTER)
      set(T_FILTER "*")
    endif()
    trelwin_test_shards(${name} ${name} "${T_FILTER}" ${T_SHARDS} ${T_TIMEOUT})
    math(EXPR last "${T_SHARDS} - 1")
    set(entries "")
    foreach(shard RANGE ${last})
      list(APPEND entries ${name}_${shard})
    endforeach()
  elseif(T_FILTER)
    trelwin_test_entry(${name} ${name} "${T_FILTER}" ${T_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${TRELWIN_TEST_ENVIRONMENT}")
  endif()
  if(T_RUN_SERIAL)
    set_tests_properties(${entries} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(T_COST)
    set_tests_properties(${entries} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# trelwin_test_entry(<name> <executable> <gtest-filter> <timeout> [COST s])
# The cases of an executable that the filter keeps, registered as a test of
# their own: one executable's cases split into entries that run side by side.
# COST as for trelwin_test.
function(trelwin_test_entry name executable filter timeout)
  if(NOT TRELWIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "COST" "" ${ARGN})
  add_test(NAME ${name} COMMAND ${executable})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "${TRELWIN_TEST_ENVIRONMENT};GTEST_FILTER=${filter}")
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# trelwin_test_shards(<executable> <prefix> <gtest-filter> <shards> <timeout> [COST s])
# The cases of a test executable that FILTER keeps, run as <prefix>_0 ..
# <prefix>_<shards-1>. COST as for trelwin_test, for each shard.
function(trelwin_test_shards executable prefix filter shards timeout)
  if(NOT TRELWIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "COST" "" ${ARGN})
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${prefix}_${shard} COMMAND ${executable})
    set_tests_properties(${prefix}_${shard} PROPERTIES TIMEOUT ${timeout}
      ENVIRONMENT "${TRELWIN_TEST_ENVIRONMENT};GTEST_FILTER=${filter};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    if(T_COST)
      set_tests_properties(${prefix}_${shard} PROPERTIES COST ${T_COST})
    endif()
  endforeach()
endfunction()

# trelwin_x_test(<name> <executable> TIMEOUT s WMS <window managers...>
#                [FILTER gtest-filter] [EVERY_CORE] [COST s]
#                [SCREENS <WIDTHxHEIGHT...>])
# The executable run in an X session of its own (testing/x_session.sh) under
# each window manager named, as <name>_<wm>: late-frame (the tests' own,
# which frames a window a second late), late-map (the same, mapping a window
# right after the program withdrew it), openbox, xfwm4 (its compositor off),
# xfwm4-compositor (on). Where a window manager is not installed its test is
# skipped, saying so. FILTER: only the
# cases it keeps. EVERY_CORE: the
# executable keeps every core busy on purpose; each entry runs alone
# (RUN_SERIAL), however many entries ctest runs side by side, and is
# labelled busy-cores. COST as
# for trelwin_test, for each entry. SCREENS: the entries run on a screen of
# each of these sizes, as <name>_<wm>_<size> (otherwise on the session's
# 1600x1000).
function(trelwin_x_test name executable)
  if(NOT TRELWIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "EVERY_CORE" "TIMEOUT;FILTER;COST" "WMS;SCREENS" ${ARGN})
  set(screens "${T_SCREENS}")
  if(NOT screens)
    set(screens "default")
  endif()
  foreach(wm ${T_WMS})
    set(wm_env "")
    if(T_FILTER)
      set(wm_env ";GTEST_FILTER=${T_FILTER}")
    endif()
    if(wm STREQUAL "late-frame" OR wm STREQUAL "late-map")
      set(wm_arg "late-frame=$<TARGET_FILE:trelwin-late-frame-wm>")
      if(wm STREQUAL "late-map")
        set(wm_env "${wm_env};TRELWIN_LATE_FRAME_WM_OPTIONS=--map-after-withdraw")
      endif()
    else()
      set(wm_arg "${wm}")
    endif()
    foreach(screen ${screens})
      set(test_name ${name}_${wm})
      set(screen_env "")
      if(NOT screen STREQUAL "default")
        set(test_name ${name}_${wm}_${screen})
        set(screen_env ";TRELWIN_TEST_X_SCREEN_SIZE=${screen}")
      endif()
      add_test(NAME ${test_name}
        COMMAND ${CMAKE_SOURCE_DIR}/testing/x_session.sh ${wm_arg} $<TARGET_FILE:${executable}>)
      set_tests_properties(${test_name} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77
        ENVIRONMENT "${TRELWIN_SANITIZER_ENVIRONMENT}${wm_env}${screen_env}")
      if(T_EVERY_CORE)
        set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE LABELS busy-cores)
      endif()
      if(T_COST)
        set_tests_properties(${test_name} PROPERTIES COST ${T_COST})
      endif()
    endforeach()
  endforeach()
endfunction()

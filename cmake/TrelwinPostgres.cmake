# The throwaway PostgreSQL server of the database tests: one CTest fixture that
# starts a private cluster before the first test that needs it and stops it
# after the last. A test that needs it calls trelwin_pg_test(<test>); it finds
# the server through the info file named by TRELWIN_PG_INFO and fails (never
# skips) when the server could not start.
set(TRELWIN_PG_INFO ${CMAKE_BINARY_DIR}/pg-test-server/info)

if(TRELWIN_TESTS AND NOT TEST pg_test_server_start)
  add_test(NAME pg_test_server_start
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/pg_test_server.sh start ${TRELWIN_PG_INFO})
  add_test(NAME pg_test_server_stop
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/pg_test_server.sh stop ${TRELWIN_PG_INFO})
  set_tests_properties(pg_test_server_start PROPERTIES FIXTURES_SETUP pg_server TIMEOUT 120)
  set_tests_properties(pg_test_server_stop PROPERTIES FIXTURES_CLEANUP pg_server TIMEOUT 60)
endif()

function(trelwin_pg_test name)
  if(NOT TRELWIN_TESTS)
    return()
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED pg_server)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TRELWIN_PG_INFO=${CMAKE_BINARY_DIR}/pg-test-server/info")
endfunction()

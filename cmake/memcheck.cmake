# The Octave tests again under valgrind's memcheck, so that the modules' reads
# and writes are checked inside the real host too. Octave under memcheck runs
# some twenty to fifty times slower, so this is a subset: the test of every
# module of the table that has one of its own (tests/octave/test_NAME.m)
# and is not too slow there,
# Octave's own values (test_host_values), and the case log replayed in one
# host (the refusals among it). Leaks are not checked: the host reclaims
# every module's memory, and Octave keeps its own until exit.
find_program(EARSTAGE_VALGRIND valgrind)
option(EARSTAGE_MEMCHECK "Run a subset of the Octave tests under valgrind memcheck" ON)
# test_levelchirp takes three minutes under memcheck (its signals are long);
# levelchirp's calls in the case log are checked there all the same.
set(earstage_memcheck_slow test_levelchirp)
set(earstage_memcheck_tests "")
foreach(module IN LISTS EARSTAGE_MODULES_mex)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/octave/test_${module}.m
     AND NOT test_${module} IN_LIST earstage_memcheck_slow)
    list(APPEND earstage_memcheck_tests test_${module})
  endif()
endforeach()
list(APPEND earstage_memcheck_tests test_host_values)
# -DEARSTAGE_MEMCHECK_ONLY="test_a;test_b" runs those instead.
unset(EARSTAGE_MEMCHECK_TESTS CACHE)  # a fixed list that older builds kept
if(DEFINED EARSTAGE_MEMCHECK_ONLY)
  set(earstage_memcheck_tests ${EARSTAGE_MEMCHECK_ONLY})
endif()

if(EARSTAGE_MEMCHECK AND EARSTAGE_VALGRIND)
  set(earstage_memcheck ${EARSTAGE_VALGRIND} --tool=memcheck -q --leak-check=no
      --trace-children=yes --error-exitcode=99
      --suppressions=${PROJECT_SOURCE_DIR}/tests/octave/memcheck.supp
      ${EARSTAGE_OCTAVE_CLI} --no-init-file --no-window-system --quiet --eval)
  set(earstage_memcheck_path "addpath('${EARSTAGE_OCTAVE_DIR}'); addpath('${PROJECT_SOURCE_DIR}/tests/octave');")
  foreach(name IN LISTS earstage_memcheck_tests)
    add_test(NAME memcheck.${name}
             COMMAND ${earstage_memcheck} "${earstage_memcheck_path} ${name}; disp('octave test completed')")
  endforeach()
  # Every call of the case log in one host, without a fresh host a module.
  add_test(NAME memcheck.replay
           COMMAND ${earstage_memcheck} "${earstage_memcheck_path} assert (replay_run ('${EARSTAGE_CASES}') == 0); disp('octave test completed')")
  foreach(name IN LISTS earstage_memcheck_tests ITEMS replay)
    # With -q, anything valgrind prints is an error report.
    set_tests_properties(memcheck.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "octave test completed"
      FAIL_REGULAR_EXPRESSION "==[0-9]+== "
      ENVIRONMENT "EARSTAGE_CASES=${EARSTAGE_CASES}" FIXTURES_REQUIRED earstage_cases
      TIMEOUT 900)
  endforeach()
elseif(EARSTAGE_MEMCHECK)
  message(STATUS "valgrind not found: the Octave tests do not run under memcheck")
endif()

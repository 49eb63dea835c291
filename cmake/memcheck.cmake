# The Octave tests again under valgrind's memcheck, so that the modules' reads
# and writes are checked inside the real host too. Octave under memcheck runs
# some twenty to fifty times slower, so this is a subset: one test per module
# whose signals are short, and the hostile table, whose fresh hosts are
# checked as well (--trace-children). Leaks are not checked: the host reclaims
# every module's memory, and Octave keeps its own until exit.
find_program(EARSTAGE_VALGRIND valgrind)
option(EARSTAGE_MEMCHECK "Run a subset of the Octave tests under valgrind memcheck" ON)
set(EARSTAGE_MEMCHECK_TESTS test_phasorfilt test_adaptloop test_ihcpool test_deadtime
    test_logtrack test_softsat test_hostile
    CACHE STRING "The Octave tests run under memcheck")

if(EARSTAGE_MEMCHECK AND EARSTAGE_VALGRIND)
  foreach(name IN LISTS EARSTAGE_MEMCHECK_TESTS)
    add_test(NAME memcheck.${name}
             COMMAND ${EARSTAGE_VALGRIND} --tool=memcheck -q --leak-check=no
                     --trace-children=yes --error-exitcode=99
                     --suppressions=${PROJECT_SOURCE_DIR}/tests/octave/memcheck.supp
                     ${EARSTAGE_OCTAVE_CLI} --no-init-file --no-window-system --quiet
                     --eval "addpath('${EARSTAGE_OCTAVE_DIR}'); addpath('${PROJECT_SOURCE_DIR}/tests/octave'); ${name}; disp('octave test completed')")
    # With -q, anything valgrind prints is an error report.
    set_tests_properties(memcheck.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "octave test completed"
      FAIL_REGULAR_EXPRESSION "==[0-9]+== "
      TIMEOUT 900)
  endforeach()
elseif(EARSTAGE_MEMCHECK)
  message(STATUS "valgrind not found: the Octave tests do not run under memcheck")
endif()

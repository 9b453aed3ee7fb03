# The bound of each test (CTest's TIMEOUT, in seconds), by group: a test that hangs fails near
# what its group needs, not minutes later, and the suite goes on. Each bound is three to five times
# the longest test of the group measured natively on a busy 2-core machine (load about 20), times
# UPDATER_TIMEOUT_FACTOR, which the build sets for where its tests run slower (Wine, sanitizers).
#
# Read by CTest after the tests that gtest_discover_tests has listed, whose names it finds in
# updater_tests_TESTS and updater_e2e_TESTS. The first pattern that a test's name matches gives
# its bound; the tests of the whole runs (updater_e2e) then those of the units (updater_tests)
# fall back on their program's bound.
set(UPDATER_TIMEOUT_GROUPS
  # Kills a whole run at random moments, dozens of times.
  "^ReliabilityKilledRun\\." 360
  # Kills writers at random moments, hundreds of times.
  "^Reliability/ReplacementContract\\." 240
  # Tables of hostile inputs and folders, concurrent writers, held files.
  "^Reliability" 180
  # Units that start programs and wait for them: closing passes, concurrent writers.
  "^(ExecutionToolsTest|ProfileFile|PosixProcessesTest|WindowsProcesses|FileReplacementReaders)\\." 60)
set(UPDATER_TIMEOUT_E2E 120)
set(UPDATER_TIMEOUT_UNITS 30)
if(NOT DEFINED UPDATER_TIMEOUT_FACTOR)
  set(UPDATER_TIMEOUT_FACTOR 1)
endif()

function(updater_set_timeouts fallback)
  list(LENGTH UPDATER_TIMEOUT_GROUPS length)
  math(EXPR last "${length} - 1")
  foreach(test IN LISTS ARGN)
    set(bound ${fallback})
    foreach(at RANGE 0 ${last} 2)
      list(GET UPDATER_TIMEOUT_GROUPS ${at} pattern)
      if(test MATCHES "${pattern}")
        math(EXPR next "${at} + 1")
        list(GET UPDATER_TIMEOUT_GROUPS ${next} bound)
        break()
      endif()
    endforeach()
    math(EXPR bound "${bound} * ${UPDATER_TIMEOUT_FACTOR}")
    set_tests_properties("${test}" PROPERTIES TIMEOUT ${bound})
  endforeach()
endfunction()

updater_set_timeouts(${UPDATER_TIMEOUT_UNITS} ${updater_tests_TESTS})
updater_set_timeouts(${UPDATER_TIMEOUT_E2E} ${updater_e2e_TESTS})

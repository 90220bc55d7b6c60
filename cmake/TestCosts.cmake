# What a test costs the machine, from tests/test_costs.txt: how many processes
# (or busy threads) it keeps running at once, or that it must run alone. ctest
# -j N then never runs more than N at once: a test that keeps four processes
# busy takes four of its N slots (PROCESSORS; with fewer slots, all of them),
# one that must run alone waits for the others and runs by itself
# (RUN_SERIAL). Included twice: when the build is configured (for the tests a
# folder adds itself) and when ctest lists the tests (for the GoogleTest
# cases, known only then, and each executable's whole run).

# The table, read once: "<pattern>=<cost>" for each line.
set(CORVANE_TEST_COSTS_TABLE ${CMAKE_CURRENT_LIST_DIR}/../tests/test_costs.txt)
file(STRINGS ${CORVANE_TEST_COSTS_TABLE} corvane_test_cost_lines)
set(CORVANE_TEST_COSTS "")
foreach(line IN LISTS corvane_test_cost_lines)
  # "<pattern> <cost> <why>"; '#' starts a comment line.
  if(line MATCHES "^([^# \t][^ \t]*)[ \t]+(alone|[2-9]|[1-9][0-9]+)[ \t]+[^ \t]")
    list(APPEND CORVANE_TEST_COSTS "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  elseif(line MATCHES "^[^# \t]")
    message(FATAL_ERROR "${CORVANE_TEST_COSTS_TABLE}: not \"<test name pattern> <processes at once (2 or more) or alone> <why>\": ${line}")
  endif()
endforeach()

# corvane_test_cost(NAME OUT): the cost of test NAME: "alone", a number of
# processes, or "" (one, as ctest counts every test); the first line whose
# pattern matches the whole name decides.
function(corvane_test_cost name out)
  foreach(row IN LISTS CORVANE_TEST_COSTS)
    string(REGEX MATCH "^(.*)=([^=]*)$" row "${row}")
    set(cost ${CMAKE_MATCH_2})
    if(name MATCHES "^(${CMAKE_MATCH_1})$")
      set(${out} ${cost} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# corvane_declare_cost(TEST COST): sets a cost on a test.
function(corvane_declare_cost test cost)
  if(cost STREQUAL "alone")
    set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
  elseif(cost)
    set_tests_properties(${test} PROPERTIES PROCESSORS ${cost})
  endif()
endfunction()

# corvane_declare_test_costs(TEST...): sets what the table says of each test.
function(corvane_declare_test_costs)
  foreach(test IN LISTS ARGN)
    corvane_test_cost(${test} cost)
    corvane_declare_cost(${test} "${cost}")
  endforeach()
endfunction()

# corvane_whole_run_cost(OUT TEST...): a run of every case of an executable in
# one process passes through each of them, so it costs what its dearest case
# costs.
function(corvane_whole_run_cost out)
  set(most "")
  foreach(test IN LISTS ARGN)
    corvane_test_cost(${test} cost)
    if(cost STREQUAL "alone")
      set(most alone)
      break()
    elseif(cost AND (NOT most OR cost GREATER most))
      set(most ${cost})
    endif()
  endforeach()
  set(${out} "${most}" PARENT_SCOPE)
endfunction()

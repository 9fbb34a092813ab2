# Run by CTest before it runs tests (a test include file): lists a GoogleTest program's tests and adds CTest
# entries for its suites, run as `<program> --gtest_filter=<Suite>.*:<Suite>.*...`. Every entry is a new
# sanitized process that loads the program's libraries, which costs more than most suites themselves: up to
# four suites in listing order share one entry, named `<Suite>+<Suite>+...`; a suite named in COSTS or
# ALONE has an entry of its own. The list is kept beside the program and read again only when the
# program is newer.
# In: VELLAM_SUITE_PROGRAM, VELLAM_SUITE_LIST, VELLAM_SUITE_LABELS, VELLAM_SUITE_ENVIRONMENT,
# VELLAM_SUITE_COSTS (suite;cost;... for suites that take much longer than the rest, so they start first
# when CTest has no timings of its own yet), VELLAM_SUITE_ALONE (suites that need a process of their own).

get_filename_component(_programName "${VELLAM_SUITE_PROGRAM}" NAME)
if(NOT EXISTS "${VELLAM_SUITE_PROGRAM}")
  add_test("${_programName}_NOT_BUILT" "${VELLAM_SUITE_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${VELLAM_SUITE_LIST}" OR "${VELLAM_SUITE_PROGRAM}" IS_NEWER_THAN "${VELLAM_SUITE_LIST}")
  execute_process(COMMAND "${VELLAM_SUITE_PROGRAM}" --gtest_list_tests
    TIMEOUT 60
    OUTPUT_VARIABLE _listed
    ERROR_VARIABLE _listErrors
    RESULT_VARIABLE _listResult)
  if(NOT _listResult EQUAL 0)
    # A program that cannot list its tests becomes one failing entry that shows why.
    add_test("${_programName}_LISTING_FAILED" "${VELLAM_SUITE_PROGRAM}" --gtest_list_tests)
    return()
  endif()
  # Kept as suite;count;suite;count;...: the count of tests the filter runs in each suite.
  set(_entries)
  set(_suite)
  set(_count 0)
  string(REPLACE ";" "\\;" _listed "${_listed}")
  string(REPLACE "\n" ";" _lines "${_listed}")
  foreach(_line IN LISTS _lines)
    # Suite lines start in the first column and end with a dot (a typed or parameterised suite adds a
    # comment after it); test lines are indented. Disabled ones are not run by the filter.
    if(_line MATCHES "^([^ #][^ ]*)\\.( |$)")
      if(NOT _suite STREQUAL "" AND _count GREATER 0)
        list(APPEND _entries "${_suite}" ${_count})
      endif()
      set(_suite "${CMAKE_MATCH_1}")
      set(_count 0)
      if(_suite MATCHES "(^|/)DISABLED_")
        set(_suite)
      endif()
    elseif(NOT _suite STREQUAL "" AND _line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR _count "${_count} + 1")
    endif()
  endforeach()
  if(NOT _suite STREQUAL "" AND _count GREATER 0)
    list(APPEND _entries "${_suite}" ${_count})
  endif()
  file(WRITE "${VELLAM_SUITE_LIST}" "${_entries}")
endif()

file(READ "${VELLAM_SUITE_LIST}" _entries)
set(_perEntry 4)
set(_alone ${VELLAM_SUITE_ALONE})
list(LENGTH VELLAM_SUITE_COSTS _costCount)
set(_at 0)
while(_at LESS _costCount)
  list(GET VELLAM_SUITE_COSTS ${_at} _suite)
  list(APPEND _alone "${_suite}")
  math(EXPR _at "${_at} + 2")
endwhile()

# Adds the entry for the suites in _group (with _groupTests tests between them) and empties the group.
macro(_vellam_add_group)
  if(NOT "${_group}" STREQUAL "")
    list(JOIN _group "+" _name)
    list(JOIN _group ".*:" _filter)
    if(_groupTests EQUAL 1)
      set(_skipped "1 test")
    else()
      set(_skipped "${_groupTests} tests")
    endif()
    add_test("${_name}" "${VELLAM_SUITE_PROGRAM}" "--gtest_filter=${_filter}.*")
    # Skipped only when every test of the entry skipped; one with some tests skipped still passes as run.
    set_tests_properties("${_name}" PROPERTIES
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] ${_skipped}, listed below"
      ENVIRONMENT "${VELLAM_SUITE_ENVIRONMENT}")
    if(VELLAM_SUITE_LABELS)
      set_tests_properties("${_name}" PROPERTIES LABELS "${VELLAM_SUITE_LABELS}")
    endif()
    list(FIND VELLAM_SUITE_COSTS "${_name}" _costAt)
    if(_costAt GREATER -1)
      math(EXPR _costAt "${_costAt} + 1")
      list(GET VELLAM_SUITE_COSTS ${_costAt} _cost)
      set_tests_properties("${_name}" PROPERTIES COST "${_cost}")
    endif()
  endif()
  set(_group)
  set(_groupTests 0)
endmacro()

set(_group)
set(_groupTests 0)
list(LENGTH _entries _entryCount)
set(_at 0)
while(_at LESS _entryCount)
  list(GET _entries ${_at} _suite)
  math(EXPR _at "${_at} + 1")
  list(GET _entries ${_at} _count)
  math(EXPR _at "${_at} + 1")
  list(FIND _alone "${_suite}" _aloneAt)
  if(_aloneAt GREATER -1)
    set(_held "${_group}")
    set(_heldTests ${_groupTests})
    set(_group "${_suite}")
    set(_groupTests ${_count})
    _vellam_add_group()
    set(_group "${_held}")
    set(_groupTests ${_heldTests})
    continue()
  endif()
  list(APPEND _group "${_suite}")
  math(EXPR _groupTests "${_groupTests} + ${_count}")
  list(LENGTH _group _groupSize)
  if(_groupSize EQUAL _perEntry)
    _vellam_add_group()
  endif()
endwhile()
_vellam_add_group()

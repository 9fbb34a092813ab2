# The pass rule of a benchmark program's smoke run (the CTest entries `<Program>.smoke`, label
# bench-smoke), run as `cmake -P`: runs the program once over the cases its SMOKE filter picks and
# judges what Google Benchmark reports of each case (its JSON output), not the words on the console.
# - The program must end with status 0 (a sanitizer report ends it otherwise) and run at least one case.
# - A case that reports an error fails the entry, unless it names an absence the machine really has:
#   "no Vulkan device…" where the machine probe made no device with the project's own device check,
#   "no display…" where it could show no window (no DISPLAY that opens and no Xvfb). Where the machine
#   has what the case says is missing, the case failed to find it, and that fails the entry too.
# - An entry whose every case skipped prints "bench-smoke: nothing ran", which CTest counts as skipped
#   (SKIP_REGULAR_EXPRESSION), so a run that tested nothing does not show as passed.
# In: PROGRAM, FILTER (a --benchmark_filter regex), MACHINE (the probe's facts, a CMake file setting
# VELLAM_SMOKE_VULKAN_DEVICE, VELLAM_SMOKE_DISPLAY and their reasons), RESULTS (where the JSON goes).

foreach(_input PROGRAM FILTER MACHINE RESULTS)
  if(NOT DEFINED ${_input})
    message(FATAL_ERROR "bench-smoke: ${_input} is not set")
  endif()
endforeach()
if(NOT EXISTS "${MACHINE}")
  message(FATAL_ERROR "bench-smoke: the machine probe's facts (${MACHINE}) are missing: run the entry "
    "through CTest, whose fixture bench-smoke.machine writes them")
endif()
include("${MACHINE}")

file(REMOVE "${RESULTS}")
execute_process(COMMAND "${PROGRAM}" "--benchmark_filter=${FILTER}" --benchmark_min_time=0
    --benchmark_min_warmup_time=0 "--benchmark_out=${RESULTS}" --benchmark_out_format=json
  RESULT_VARIABLE _status)
get_filename_component(_program "${PROGRAM}" NAME)
if(NOT _status STREQUAL "0")
  message(FATAL_ERROR "bench-smoke: ${_program} ended with ${_status}")
endif()

set(_json "")
if(EXISTS "${RESULTS}")
  file(READ "${RESULTS}" _json)
endif()
string(JSON _count ERROR_VARIABLE _jsonError LENGTH "${_json}" benchmarks)
if(_jsonError OR _count EQUAL 0)
  message(FATAL_ERROR "bench-smoke: ${_program} ran no case (does the filter \"${FILTER}\" match any?)")
endif()

# The absences a case may name, each with the probe's fact that allows it.
set(_absences "no Vulkan device" "no display")
set(_allowedBy VELLAM_SMOKE_VULKAN_DEVICE VELLAM_SMOKE_DISPLAY)
set(_whyAbsent VELLAM_SMOKE_VULKAN_WHY VELLAM_SMOKE_DISPLAY_WHY)
list(LENGTH _absences _lastAbsence)
math(EXPR _lastAbsence "${_lastAbsence} - 1")

set(_ran 0)
set(_skipped 0)
set(_failures "")
math(EXPR _last "${_count} - 1")
foreach(_at RANGE ${_last})
  string(JSON _name GET "${_json}" benchmarks ${_at} name)
  string(JSON _errored ERROR_VARIABLE _none GET "${_json}" benchmarks ${_at} error_occurred)
  if(NOT _errored STREQUAL "ON")
    math(EXPR _ran "${_ran} + 1")
    continue()
  endif()
  string(JSON _message GET "${_json}" benchmarks ${_at} error_message)
  set(_verdict "an error, not an absence a case may skip for")
  foreach(_which RANGE ${_lastAbsence})
    list(GET _absences ${_which} _absence)
    list(GET _allowedBy ${_which} _fact)
    list(GET _whyAbsent ${_which} _why)
    string(FIND "${_message}" "${_absence}" _where)
    if(_where EQUAL 0)
      if(${_fact})
        set(_verdict "\"${_absence}\" on a machine that has it (${${_why}})")
      else()
        set(_verdict "skip")
      endif()
    endif()
  endforeach()
  if(_verdict STREQUAL "skip")
    math(EXPR _skipped "${_skipped} + 1")
    message("bench-smoke: ${_name} skipped: ${_message}")
  else()
    string(APPEND _failures "\n  ${_name}: ${_message} (${_verdict})")
  endif()
endforeach()

if(NOT _failures STREQUAL "")
  message(FATAL_ERROR "bench-smoke: ${_program} failed:${_failures}")
endif()
if(_ran EQUAL 0)
  message("bench-smoke: nothing ran: each of the ${_skipped} cases names an absence this machine has")
else()
  message("bench-smoke: ${_program} ran ${_ran} cases, ${_skipped} skipped")
endif()

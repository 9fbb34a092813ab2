# The configure-time checks of what targets name (cmake/Vellam.cmake), run on the small tree beside this
# file: each case configures it with one name left out of a list and must fail with the message that names
# the target, the file, the include and the library, or pass when nothing is left out.
#   cmake -DWORK_DIR=<folder> -DGENERATOR=<generator> -DC_COMPILER=<compiler> -P RunBuildChecks.cmake
set(_tree ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(_cmakeDir ${_tree}/.. ABSOLUTE)
set(_failed)

# check_case(<case> <regex>): configures the tree with CASE=<case>; an empty regex means it must pass.
function(check_case case expected)
  set(_build ${WORK_DIR}/${case})
  file(REMOVE_RECURSE ${_build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${_tree} -B ${_build} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DVELLAM_CMAKE_DIR=${_cmakeDir} -DCASE=${case}
    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  # CMake wraps a long message's lines: compare its words.
  string(REGEX REPLACE "[ \t\r\n]+" " " _flat "${_out}")
  if(expected STREQUAL "")
    if(_result EQUAL 0)
      message(STATUS "${case}: configured as expected")
    else()
      set(_failed "${_failed}\n${case}: expected to configure, failed:\n${_out}" PARENT_SCOPE)
    endif()
  elseif(_result EQUAL 0)
    set(_failed "${_failed}\n${case}: expected to fail with \"${expected}\", configured" PARENT_SCOPE)
  elseif(NOT _flat MATCHES "${expected}")
    set(_failed "${_failed}\n${case}: expected \"${expected}\", got:\n${_out}" PARENT_SCOPE)
  else()
    message(STATUS "${case}: failed as expected")
  endif()
endfunction()

check_case(all-named "")
check_case(gathering-target
  "recorder -> Platform \\(neither a target of this build nor a library on this system\\)")
check_case(video-without-core
  "plat_video: Platform/Video/Video.c includes \"Platform/Core/Core.h\", a header of plat_core, which plat_video does not name")
check_case(recorder-through-session
  "recorder: App/Recorder/Recorder.h includes \"Platform/Video/Video.h\", a header of plat_video, which recorder does not name")
check_case(test-helper-through-recorder
  "recorder-test: Tests/Support/MovieCheck.h includes \"Platform/Video/Video.h\", a header of plat_video, which recorder-test does not name")

if(_failed)
  message(FATAL_ERROR "Build checks:${_failed}")
endif()

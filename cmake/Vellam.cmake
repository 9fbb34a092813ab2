# Shared build rules: warnings (as errors where we control the compiler), reproducible float maths,
# optional sanitizers, a compiler cache when one is installed.

# Errors only where the compiler is ours (scripts/test, scripts/fuzz, CI): a newer or older compiler on someone's
# machine may warn where ours does not, and that must not stop a build from source.
option(VELLAM_WERROR "Treat compiler warnings as errors" OFF)
set(VELLAM_WARNINGS -Wall -Wextra -Wpedantic)
if(VELLAM_WERROR)
  list(APPEND VELLAM_WARNINGS -Werror -Wno-error=deprecated-declarations)
endif()

# ccache, when present, lets a rebuild on the same machine (CI after a session) reuse its objects.
find_program(VELLAM_CCACHE ccache)
if(VELLAM_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELLAM_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELLAM_CCACHE})
endif()
# Results must match across machines and peers: no fused multiply-add, no fast-math.
set(VELLAM_FLOAT_FLAGS -ffp-contract=off -fno-fast-math)

if(VELLAM_SANITIZE OR VELLAM_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitized programs are large: lld links them in about a third of the default linker's time.
  find_program(VELLAM_LLD ld.lld)
  if(VELLAM_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
  # A sanitized test program starts once per suite, and every tool it runs starts too: as a position-
  # dependent executable it has no million relative relocations to apply and no pages they copy, which
  # takes about a fifth off each start.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
# A program records only the shared libraries it calls: every test and tool start loads (and, sanitized,
# intercepts) each recorded library and the ones it pulls in, which cost more than most tests themselves.
add_link_options(LINKER:--as-needed)
# Fuzzing instruments every library for coverage; only the fuzz programs link libFuzzer's own main.
if(VELLAM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELLAM_FUZZ needs clang for libFuzzer (scripts/fuzz configures it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(vellam_apply_flags target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${VELLAM_WARNINGS} ${VELLAM_FLOAT_FLAGS})
endfunction()

# A library's files share most of what they compile: the JSON library, the record reading and writing each
# record type instantiates, the GPU layer's headers. Compiled in batches of VELLAM_LIBRARY_UNITY_BATCH files
# per translation unit, each batch parses and emits that once (four receipt files take a third of the CPU
# time together that they take apart; batches of sixteen a fifth less than batches of eight, at about
# 1.5 GB of compiler memory for the largest). Names with internal linkage therefore stay unique within a
# library, as a test file's helpers do within its program.
set(VELLAM_LIBRARY_UNITY_BATCH 16 CACHE STRING "Library source files compiled together in one translation unit (1: each alone)")

function(vellam_library_build_flags target)
  if(VELLAM_LIBRARY_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELLAM_LIBRARY_UNITY_BATCH})
  endif()
endfunction()

# vellam_add_library(NAME <target> SOURCES_DIR <dir> INCLUDE_DIR <dir> [DEPS ...] [PRIVATE_DEPS ...]
#   [ALONE <file>...])
# Sources are every .cpp under SOURCES_DIR; headers are included as "<Package>/<Header>.hpp"
# relative to INCLUDE_DIR. ALONE names files (relative to SOURCES_DIR) compiled each in a unit of its own,
# outside the batches: a name with internal linkage they define repeats one of another file of the library,
# or the code the compiler makes of them is slower beside the others'.
function(vellam_add_library)
  cmake_parse_arguments(ARG "" "NAME;SOURCES_DIR;INCLUDE_DIR" "DEPS;PRIVATE_DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${ARG_SOURCES_DIR}/*.cpp ${ARG_SOURCES_DIR}/*.c)
  list(FILTER _sources EXCLUDE REGEX "/Tests/")
  foreach(_alone IN LISTS ARG_ALONE)
    if(NOT EXISTS ${ARG_SOURCES_DIR}/${_alone})
      message(FATAL_ERROR "vellam_add_library(${ARG_NAME}): ALONE names ${_alone}, which is not in ${ARG_SOURCES_DIR}")
    endif()
    set_source_files_properties(${ARG_SOURCES_DIR}/${_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  add_library(${ARG_NAME} STATIC ${_sources})
  target_include_directories(${ARG_NAME} PUBLIC ${ARG_INCLUDE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vellam_apply_flags(${ARG_NAME})
  vellam_library_build_flags(${ARG_NAME})
endfunction()

# Most of a test file's compile time is its headers (GoogleTest, the JSON library, the engine's own) and
# the inline code they emit, not its own lines: test files are compiled in batches of
# VELLAM_TEST_UNITY_BATCH, one translation unit each, so each batch parses and emits them once.
set(VELLAM_TEST_UNITY_BATCH 16 CACHE STRING "Test source files compiled together in one translation unit (1: each alone)")
# Test code itself is glue around the product's calls and runs briefly: at -O0 it compiles in about two
# thirds of the time. The libraries under test keep the build type's optimisation, so sanitized tests
# do not get slow.
set(VELLAM_TEST_OPTIMIZE -O0 CACHE STRING "Optimisation flag for test sources (empty: the build type's)")

function(vellam_test_build_flags target)
  if(VELLAM_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELLAM_TEST_UNITY_BATCH})
  endif()
  if(VELLAM_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${VELLAM_TEST_OPTIMIZE})
  endif()
endfunction()

# vellam_discover_suites(<target> [LABELS ...] [COSTS <suite> <cost> ...] [ALONE <suite>...]): CTest entries
# of up to four test suites each of a GoogleTest program, found when CTest runs (cmake/VellamSuiteTests.cmake).
# COSTS names the suites that take far longer than the rest: each has an entry of its own, which a run
# without CTest's own timings starts first. ALONE names suites that need a process no other suite ran in
# (a child forked to meet the process-wide state of a library as a fresh game start does).
function(vellam_discover_suites target)
  cmake_parse_arguments(ARG "" "" "LABELS;COSTS;ALONE" ${ARGN})
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(_environment "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(VELLAM_SUITE_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(VELLAM_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt]==])
set(VELLAM_SUITE_LABELS [==[${ARG_LABELS}]==])
set(VELLAM_SUITE_ENVIRONMENT [==[${_environment}]==])
set(VELLAM_SUITE_COSTS [==[${ARG_COSTS}]==])
set(VELLAM_SUITE_ALONE [==[${ARG_ALONE}]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/VellamSuiteTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

# vellam_add_tests(NAME <target> DIR <dir> | DIRS <dir>... DEPS ... [LABELS ...] [COSTS <suite> <cost> ...]):
# one GoogleTest executable per library, CTest entries of its suites. A library whose code sits in more than
# one folder names each folder's tests in DIRS, so they share the one executable and link step.
# Tests labelled "long" (work too long for CI) are built only with VELLAM_BUILD_LONG_TESTS, which
# scripts/test turns on with VELLAM_TEST_LONG=1, the setting that runs them: a build that skips them
# does not compile and link them either.
option(VELLAM_BUILD_LONG_TESTS "Build the test programs labelled long (minutes of work each)" OFF)
function(vellam_add_tests)
  cmake_parse_arguments(ARG "" "NAME;DIR" "DIRS;DEPS;LABELS;COSTS;ALONE" ${ARGN})
  if(NOT VELLAM_BUILD_TESTS)
    return()
  endif()
  if("long" IN_LIST ARG_LABELS AND NOT VELLAM_BUILD_LONG_TESTS)
    return()
  endif()
  set(_sources)
  foreach(_dir IN LISTS ARG_DIR ARG_DIRS)
    file(GLOB_RECURSE _dir_sources CONFIGURE_DEPENDS ${_dir}/*.cpp)
    list(APPEND _sources ${_dir_sources})
  endforeach()
  if(NOT _sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${_sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vellam_apply_flags(${ARG_NAME})
  vellam_test_build_flags(${ARG_NAME})
  target_compile_definitions(${ARG_NAME} PRIVATE
    VELLAM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELLAM_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
  vellam_discover_suites(${ARG_NAME} LABELS ${ARG_LABELS} COSTS ${ARG_COSTS} ALONE ${ARG_ALONE})
endfunction()

# vellam_add_shader_library(TARGET <target> SOURCE <file.glsl> FUNCTION <name> [DEFINES NAME...]):
# compiles a GLSL library's entry points to SPIR-V at build time and adds to the target a generated
# source defining `std::string_view <name>()`, the library's text. Handing that text to
# Device::newLibrary uses the built SPIR-V; any other text is compiled at run time. Each DEFINES name
# adds the variant with `#define NAME 1` in front of the text.
function(vellam_add_shader_library)
  cmake_parse_arguments(ARG "" "TARGET;SOURCE;FUNCTION" "DEFINES" ${ARGN})
  get_filename_component(_name ${ARG_SOURCE} NAME)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/GeneratedShaders/${_name}.cpp)
  set(_defines)
  foreach(_define IN LISTS ARG_DEFINES)
    list(APPEND _defines --define ${_define})
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/GeneratedShaders)
  # A sanitized build runs the tool sanitized too; what glslang keeps for the process is no leak.
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
      $<TARGET_FILE:vellam-precompile-shaders> ${ARG_SOURCE} ${_out} ${ARG_FUNCTION} ${_defines}
    DEPENDS ${ARG_SOURCE} vellam-precompile-shaders
    COMMENT "Compiling ${_name} to SPIR-V"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${_out})
  # Each generated file names its text and binaries alike, inside an anonymous namespace: compiled alone.
  set_source_files_properties(${_out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# What each target names, checked when the build is configured: every name it links is a target of this
# build or a library the linker finds on this system, and every header of ours it includes belongs to a
# library it names itself (vellam_check_named_libraries, called once every folder is added).
function(vellam_collect_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    vellam_collect_targets(${_sub} _subTargets)
    list(APPEND _targets ${_subTargets})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# The names <target> links (PRIVATE and PUBLIC, the libraries it names itself, not theirs), or with
# INTERFACE also those it passes on: bare names, CMake's wrapping taken off.
function(_vellam_linked_names target out)
  cmake_parse_arguments(ARG "INTERFACE" "" "" ${ARGN})
  get_target_property(_type ${target} TYPE)
  set(_props)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND _props LINK_LIBRARIES)
  endif()
  if(ARG_INTERFACE OR _type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND _props INTERFACE_LINK_LIBRARIES)
  endif()
  set(_names)
  foreach(_prop IN LISTS _props)
    get_target_property(_linked ${target} ${_prop})
    if(NOT _linked)
      continue()
    endif()
    foreach(_name IN LISTS _linked)
      # $<LINK_ONLY:x> is how CMake passes a static library's private dependency on; a library linked
      # with a feature (whole archive) is still named; ::@(...) marks where a call came from.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _name "${_name}")
      string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Za-z_]+,(.*)>$" "\\1" _name "${_name}")
      if(_name MATCHES "^::@")
        continue()
      endif()
      list(APPEND _names "${_name}")
    endforeach()
  endforeach()
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

# A name that is neither a target nor a library on this system reaches the linker as a bare "-l<name>" and
# fails only when a program that needs it is linked, in whichever build leaves its folder out (the fuzz
# build holds only some): a gathering target that no longer exists, a library of ours that this build has no
# target for, a misspelt package. Every name a target links must be a target of this build, a file that
# exists, a linker flag or a library found where the linker looks.
function(_vellam_check_link_names targets out)
  set(_missing)
  foreach(_target IN LISTS targets)
    _vellam_linked_names(${_target} _names INTERFACE)
    # The imported targets its folder sees (a package's targets are its folder's and those below).
    get_target_property(_dir ${_target} SOURCE_DIR)
    set(_imported)
    while(_dir)
      get_property(_dirImported DIRECTORY "${_dir}" PROPERTY IMPORTED_TARGETS)
      list(APPEND _imported ${_dirImported})
      get_property(_dir DIRECTORY "${_dir}" PROPERTY PARENT_DIRECTORY)
    endwhile()
    foreach(_name IN LISTS _names)
      if(TARGET "${_name}" OR "${_name}" IN_LIST _imported OR _name MATCHES "^-" OR _name MATCHES "\\$<")
        continue()
      endif()
      if(IS_ABSOLUTE "${_name}")
        if(NOT EXISTS "${_name}")
          list(APPEND _missing "${_target} -> ${_name} (no such file)")
        endif()
        continue()
      endif()
      if(_name MATCHES "::" OR _name MATCHES "^(plat_|vellam_|Vellam|Drumveil)")
        list(APPEND _missing "${_target} -> ${_name} (no such target in this build)")
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "VELLAM_SYSTEM_LIBRARY_${_name}" _var)
      find_library(${_var} NAMES ${_name} HINTS ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
      mark_as_advanced(${_var})
      if(NOT ${_var})
        list(APPEND _missing "${_target} -> ${_name} (neither a target of this build nor a library on this system)")
      endif()
    endforeach()
  endforeach()
  set(${out} ${_missing} PARENT_SCOPE)
endfunction()

# The source files of <target> as full paths (those a generator expression names left out).
function(_vellam_source_files target out)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_targetDir ${target} SOURCE_DIR)
  set(_files)
  foreach(_file IN LISTS _sources)
    if(_file MATCHES "\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${_file}")
      set(_file "${_targetDir}/${_file}")
    endif()
    list(APPEND _files "${_file}")
  endforeach()
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# A library's headers are those in the folders of its source files and in the header-only folders below
# them (a Tests folder is its tests'): a target that includes one uses that library, and names it itself.
# Naming it only through another library holds until that one stops naming it, and the whole-archive link
# checks cannot see it, as the other library still brings it. The includes looked at are those of the
# target's source files and of every file of ours they include that is the target's own or no library's
# (test helpers, the fuzz replay's generated sources), in quotes or angle brackets, resolved beside the file
# and then in the include folders of the source tree. A header in the folders of several libraries is
# covered by naming any one; a library a program loads at run time and waits for (add_dependencies) counts
# as named. Shared libraries and modules are left out: ours are linked with --no-undefined, which shows they
# need nothing they do not name, and what they include of a static library is inline code they carry (the
# arena's maths, the vision module's interface).
function(_vellam_check_includes targets out)
  set(_src "${CMAKE_SOURCE_DIR}/")
  set(_bin "${CMAKE_BINARY_DIR}/")
  string(LENGTH "${_src}" _srcLength)
  set(_roots)
  foreach(_target IN LISTS targets)
    get_target_property(_type ${_target} TYPE)
    foreach(_prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      if(_prop STREQUAL "INCLUDE_DIRECTORIES" AND _type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(_dirs ${_target} ${_prop})
      foreach(_dir IN LISTS _dirs)
        string(FIND "${_dir}/" "${_src}" _inSource)
        string(FIND "${_dir}/" "${_bin}" _inBinary)
        if(_inSource EQUAL 0 AND NOT _inBinary EQUAL 0 AND NOT _dir MATCHES "\\$<")
          list(APPEND _roots "${_dir}")
        endif()
      endforeach()
    endforeach()
    if(NOT _type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$")
      continue()
    endif()
    _vellam_source_files(${_target} _sources)
    foreach(_file IN LISTS _sources)
      string(FIND "${_file}" "${_src}" _inSource)
      string(FIND "${_file}" "${_bin}" _inBinary)
      if(NOT _inSource EQUAL 0 OR _inBinary EQUAL 0)
        continue()
      endif()
      string(SUBSTRING "${_file}" ${_srcLength} -1 _key)
      string(REGEX REPLACE "/[^/]*$" "" _dir "${_key}")
      if(NOT _target IN_LIST _owners_${_dir})
        list(APPEND _owners_${_dir} ${_target})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _roots)

  # The owners of a folder: the libraries with a source file there, else those of the nearest folder above.
  macro(_vellam_owners_of key)
    string(REGEX REPLACE "/[^/]*$" "" _ownerDir "${key}")
    if(_ownerDir MATCHES "(^|/)Tests(/|$)")
      set(_ownersAbove_${_ownerDir} "")
    elseif(NOT DEFINED _ownersAbove_${_ownerDir})
      set(_walk "${_ownerDir}")
      while(NOT DEFINED _owners_${_walk} AND _walk MATCHES "/")
        string(REGEX REPLACE "/[^/]*$" "" _walk "${_walk}")
      endwhile()
      set(_ownersAbove_${_ownerDir} "${_owners_${_walk}}")
    endif()
    set(_owners "${_ownersAbove_${_ownerDir}}")
  endmacro()

  set(_failures)
  foreach(_target IN LISTS targets)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    _vellam_linked_names(${_target} _names)
    get_target_property(_loaded ${_target} MANUALLY_ADDED_DEPENDENCIES)
    if(_loaded)
      list(APPEND _names ${_loaded})
    endif()
    _vellam_source_files(${_target} _sources)
    set(_queue)
    foreach(_file IN LISTS _sources)
      if(EXISTS "${_file}")
        list(APPEND _queue "${_file}")
      endif()
    endforeach()
    set(_seen ${_queue})
    while(_queue)
      list(POP_FRONT _queue _file)
      # Each file's includes of files of the source tree, resolved once.
      if(NOT DEFINED _includes_${_file})
        set(_includes_${_file} "")
        file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        string(REGEX REPLACE "/[^/]*$" "" _fileDir "${_file}")
        foreach(_line IN LISTS _lines)
          if(NOT _line MATCHES "include[ \t]*([\"<])([^\">]+)[\">]")
            continue()
          endif()
          set(_name "${CMAKE_MATCH_2}")
          set(_found)
          if(CMAKE_MATCH_1 STREQUAL "\"" AND EXISTS "${_fileDir}/${_name}")
            cmake_path(SET _found NORMALIZE "${_fileDir}/${_name}")
          else()
            if(NOT DEFINED _inRoots_${_name})
              set(_inRoots_${_name} "")
              foreach(_root IN LISTS _roots)
                if(EXISTS "${_root}/${_name}")
                  cmake_path(SET _inRoots_${_name} NORMALIZE "${_root}/${_name}")
                  break()
                endif()
              endforeach()
            endif()
            set(_found "${_inRoots_${_name}}")
          endif()
          string(FIND "${_found}" "${_src}" _inSource)
          if(_inSource EQUAL 0)
            list(APPEND _includes_${_file} "${_name}|${_found}")
          endif()
        endforeach()
      endif()
      foreach(_include IN LISTS _includes_${_file})
        string(REGEX MATCH "^([^|]*)\\|(.*)$" _ "${_include}")
        set(_name "${CMAKE_MATCH_1}")
        set(_found "${CMAKE_MATCH_2}")
        string(SUBSTRING "${_found}" ${_srcLength} -1 _key)
        _vellam_owners_of("${_key}")
        if(NOT _owners OR _target IN_LIST _owners)
          # Its own file, or no library's (part of whichever target includes it): what it includes counts.
          string(FIND "${_found}" "${_bin}" _inBinary)
          if(NOT _found IN_LIST _seen AND NOT _inBinary EQUAL 0)
            list(APPEND _seen "${_found}")
            list(APPEND _queue "${_found}")
          endif()
          continue()
        endif()
        set(_named OFF)
        foreach(_owner IN LISTS _owners)
          if(_owner IN_LIST _names)
            set(_named ON)
            break()
          endif()
        endforeach()
        if(NOT _named)
          string(FIND "${_file}" "${_src}" _inSource)
          set(_shown "${_file}")
          if(_inSource EQUAL 0)
            string(SUBSTRING "${_file}" ${_srcLength} -1 _shown)
          endif()
          list(JOIN _owners " or " _ownerText)
          list(APPEND _failures "${_target}: ${_shown} includes \"${_name}\", a header of ${_ownerText}, which ${_target} does not name")
        endif()
      endforeach()
    endwhile()
  endforeach()
  set(${out} ${_failures} PARENT_SCOPE)
endfunction()

function(vellam_check_named_libraries)
  vellam_collect_targets(${CMAKE_SOURCE_DIR} _targets)
  _vellam_check_link_names("${_targets}" _missing)
  if(_missing)
    list(REMOVE_DUPLICATES _missing)
    list(JOIN _missing "\n  " _text)
    message(FATAL_ERROR "Names linked that this build cannot link:\n  ${_text}")
  endif()
  _vellam_check_includes("${_targets}" _failures)
  if(_failures)
    list(REMOVE_DUPLICATES _failures)
    list(JOIN _failures "\n  " _text)
    message(FATAL_ERROR "Headers included from libraries the target does not name (add the library to its "
      "DEPS or target_link_libraries):\n  ${_text}")
  endif()
endfunction()

# Each static library of ours linked whole, with nothing but the libraries it names, into a program that
# is built and never run: a library that uses one it does not name fails here, in this build, rather than
# in the first program that happens to link it without the missing one (a unity batch pulls a file's
# neighbours into every link that needs any of them).
function(vellam_add_link_checks)
  vellam_collect_targets(${CMAKE_SOURCE_DIR} _targets)
  add_custom_target(vellam-link-checks ALL)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    set(_check vellam-link-check-${_target})
    add_executable(${_check} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/cmake/LinkCheckMain.cpp)
    target_link_libraries(${_check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_target}>")
    set_target_properties(${_check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/LinkChecks)
    add_dependencies(vellam-link-checks ${_check})
  endforeach()
endfunction()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

# The linker: mold where it is installed (scripts/setup installs it); it links the test programs,
# each holding most of the project, several times faster than the default one.
find_program(VELTO_MOLD mold)
if(VELTO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(VELTO_SANITIZE)
  string(REPLACE ";" "," _velto_san "${VELTO_SANITIZE}")
  add_compile_options(-fsanitize=${_velto_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_velto_san})
endif()

# The shared conformance data sits beside the repository; a worktree one level further down finds
# it one folder higher. Either can be overridden with -DVELTO_CONFORMANCE_DIR=...
if(EXISTS "${PROJECT_SOURCE_DIR}/../shared/conformance" OR NOT EXISTS "${PROJECT_SOURCE_DIR}/../../shared/conformance")
  set(_velto_conformance "${PROJECT_SOURCE_DIR}/../shared/conformance")
else()
  set(_velto_conformance "${PROJECT_SOURCE_DIR}/../../shared/conformance")
endif()
set(VELTO_CONFORMANCE_DIR "${_velto_conformance}" CACHE PATH "Folder of the shared conformance data")

# Project code builds with warnings as errors; third-party headers are included as system headers.
function(velto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A library of every .cpp of the folder. PCH: heavy headers its sources share, compiled once.
function(velto_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velto_warnings(${name})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# Puts the GTK backend's web process extension (src/shell/gtk/web_extension/) in the folder
# beside the executable `target` where the backend looks for it: every program that shows pages
# carries it. One copy per output folder, which several programs may share.
function(velto_place_web_extension target)
  get_target_property(_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT _dir)
    set(_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  string(MAKE_C_IDENTIFIER "${_dir}" _id)
  set(_copy velto_web_extension_for_${_id})
  if(NOT TARGET ${_copy})
    set(_out ${_dir}/web-extensions/velto-web-extension.so)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}/web-extensions
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velto_web_extension> ${_out}
      DEPENDS velto_web_extension
      VERBATIM)
    add_custom_target(${_copy} DEPENDS ${_out})
  endif()
  add_dependencies(${target} ${_copy})
endfunction()

# A GoogleTest executable labelled "unit" (or LABEL), with its tests discovered at build time.
function(velto_unit_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELTO_CONFORMANCE_DIR="${VELTO_CONFORMANCE_DIR}")
  velto_warnings(${name})
  # The tests' own code needs no more than -O1 (what they test is built as the build says).
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  # Most of what a test source costs is the test framework's and the JSON library's templates,
  # instantiated again in every source: the sources of a test program compile in batches.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  if(VELTO_SANITIZE)
    # A sanitizer's start and its leak check at the end cost more than most tests: a sanitizer
    # build runs each program once, every test of it in that one process.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 600)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 120)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELTO_UNIT_TEST_PROGRAMS ${name})
endfunction()

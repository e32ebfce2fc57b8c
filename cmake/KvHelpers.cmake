# kv_add_library(<name> [QT <modules>...] [LIBS <targets>...])
# One static library per subsystem folder. Sources are every .cpp/.h below the
# folder (excluding its README), so adding a class never touches this file.
function(kv_add_library name)
  cmake_parse_arguments(ARG "" "" "QT;LIBS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  # A folder's main.cpp is the entry point of its executable, not part of the library.
  list(FILTER _sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _sources)
    # A subsystem whose classes have not arrived yet still yields a target.
    set(_sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_m IN LISTS ARG_QT)
    target_link_libraries(${name} PUBLIC Qt6::${_m})
  endforeach()
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# The sanitizers' settings for every test: leaks are reported, except what
# the system libraries leak on their own (scripts/lsan.supp, one reason each).
set(KV_LSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
set(KV_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1"
  "LSAN_OPTIONS=${KV_LSAN_OPTIONS}"
  "UBSAN_OPTIONS=print_stacktrace=1")

# kv_add_test(<name> LABEL <label> SOURCES <files>... [LIBS <targets>...])
function(kv_add_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  # Generous: a second suite or a build beside it makes every test slower,
  # and the tests wait for conditions, not for time.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABEL}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${ARG_TIMEOUT}000;${KV_SANITIZER_ENV};KV_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()

# kv_add_test_dir(LABEL <label> LIBS <targets>...)
# Every tst_*.cpp of the calling folder becomes one test executable; the other
# .cpp files of the folder are shared helpers compiled into each of them.
function(kv_add_test_dir)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _helpers EXCLUDE REGEX "/tst_[^/]*\\.cpp$")
  set(_helper_lib "")
  if(_helpers)
    set(_helper_lib ${ARG_LABEL}_testhelpers)
    add_library(${_helper_lib} STATIC ${_helpers})
    target_link_libraries(${_helper_lib} PUBLIC Qt6::Test ${ARG_LIBS})
    target_include_directories(${_helper_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(_t IN LISTS _tests)
    get_filename_component(_name ${_t} NAME_WE)
    kv_add_test(${_name} LABEL ${ARG_LABEL} SOURCES ${_t} LIBS ${ARG_LIBS} ${_helper_lib} ENV ${ARG_ENV})
  endforeach()
endfunction()

# kv_add_bench(<name> SOURCES <files>... LIBS <targets>...)
function(kv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

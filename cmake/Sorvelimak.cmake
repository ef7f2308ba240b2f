# Shared helpers: one static library per source folder, one test binary per test folder.
set(SV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(SV_MODEL_DIR "${CMAKE_SOURCE_DIR}/models" CACHE PATH "Where scripts/setup puts the converted models")
set(SV_ICON_DIR "${CMAKE_SOURCE_DIR}/third_party/node_modules/lucide-static/icons")
set(SV_TEST_DATA "${CMAKE_SOURCE_DIR}/tests/data")

# The build tree's share/ as an install has it; test programs (in bin/ too) find the tests'
# own files through test-sources/.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/sorvelimak)
file(CREATE_LINK ${SV_MODEL_DIR} ${CMAKE_BINARY_DIR}/share/sorvelimak/models SYMBOLIC)
file(CREATE_LINK ${SV_ICON_DIR} ${CMAKE_BINARY_DIR}/share/sorvelimak/icons SYMBOLIC)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/test-sources SYMBOLIC)
# A build folder from before the bin/ layout would keep running its old program.
file(REMOVE ${CMAKE_BINARY_DIR}/src/app/sorvelimak)

# sv_library(<name> [DEPS libs...] [EXCLUDE files...]) builds every .cpp below the calling
# folder except the excluded ones (an executable's main, say).
function(sv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    # A folder not filled yet: an interface target so its users link already.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources} ${headers})
  # moc only reruns for headers it saw before: when the header list changes (a header added
  # by a merge), drop its stamp so the next build scans the folder again.
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_headers.txt)
  set(old_list "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old_list)
  endif()
  if(NOT old_list STREQUAL "${headers}")
    file(WRITE ${list_file} "${headers}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${SV_WARNINGS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# sv_test(<name> [DEPS libs...]) builds every .cpp in the calling folder into one GoogleTest binary.
function(sv_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${SV_WARNINGS})
  target_link_libraries(${name} PRIVATE sv_testkit ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       DISCOVERY_TIMEOUT 60)
endfunction()

# sv_command_test(<name> <command> [args...]) adds a test that is no GoogleTest binary (a
# script, a fuzz replay) and runs it in a home of its own (tests/support/own_home.sh), as the
# test binaries' main does for them. A program is named by its path ($<TARGET_FILE:...>).
function(sv_command_test name)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/own_home.sh ${ARGN})
endfunction()

# Adds every child folder of the calling folder that has a CMakeLists.txt, in the order given
# first, then any others alphabetically.
function(sv_add_children)
  set(done "")
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
      list(APPEND done ${dir})
    endif()
  endforeach()
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir ${children})
    if(NOT dir IN_LIST done AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

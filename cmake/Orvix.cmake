# Helpers shared by every folder of the tree.
#
# orvix_library(<name> [DEPS <targets...>])
#   A static library from the folder's *.cpp files (tests/ excluded); the repository root is the
#   include root, so headers are included as "platform/clock/Clock.h".
# orvix_tests(<name> [DEPS <targets...>] [SOURCES <files...>])
#   One GoogleTest program from the folder's tests/*.cpp (or the SOURCES given), each case
#   registered with ctest and labelled with the program's name (ctest -L <name>).
# orvix_fuzz(<name> SOURCES <files...> DEPS <targets...> [REPLAYS <n>])
#   A fuzz target (LLVMFuzzerTestOneInput). With ORVIX_FUZZ and clang it is a libFuzzer program;
#   otherwise it links a replay driver and runs in ctest over its seeds and n generated inputs
#   (20,000 unless given; fewer for a target whose every input is expensive).
# orvix_resources(<target> <deliverable>)
#   Embeds every file under resources/<deliverable>/<TYPE>/<NAME> into <target>; a target may embed
#   several deliverables whose names do not overlap.
# orvix_module(<name> <file name> [NODELETE] EXPORTS <version script> SOURCES <files...> [DEPS <targets...>])
#   A shared library that hosts load by file name ("<file name>.so", no "lib" prefix). It exports
#   only what its version script lists; everything linked in stays hidden, so neither a host's
#   symbols bind to ours nor ours to the host's. NODELETE: a host's dlclose leaves it mapped (the
#   process-wide tables of the stand-ins linked in live as long as the process).

# Shared modules refuse undefined symbols, except under clang's sanitizers, whose runtime lives in
# the executable that loads them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (ORVIX_SANITIZE OR ORVIX_FUZZ OR ORVIX_TSAN))
  set(ORVIX_MODULE_NO_UNDEFINED "")
else()
  set(ORVIX_MODULE_NO_UNDEFINED "LINKER:-z,defs")
endif()

function(orvix_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

function(orvix_tests name)
  if(NOT ORVIX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orvix_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()

function(orvix_fuzz name)
  cmake_parse_arguments(ARG "" "REPLAYS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_REPLAYS)
    set(ARG_REPLAYS 20000)
  endif()
  if(ORVIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  elseif(ORVIX_TESTS)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
    add_test(NAME fuzz.${name} COMMAND ${name} ${seeds} ${ARG_REPLAYS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

function(orvix_resources target deliverable)
  set(root ${PROJECT_SOURCE_DIR}/resources/${deliverable})
  string(MAKE_C_IDENTIFIER "${target}_${deliverable}" sym)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/*)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_${deliverable}_resources.cpp)
  set(body "// Generated: embedded resources of ${deliverable}.\n#include \"platform/win32/Resource.h\"\n\n")
  set(table "")
  set(i 0)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${root} ${f})
    string(APPEND body "__asm__(\".section .rodata\\n.balign 16\\n.local orvix_res_${sym}_${i}\\n"
                       "orvix_res_${sym}_${i}:\\n.incbin \\\"${f}\\\"\\n"
                       ".local orvix_res_${sym}_${i}_end\\norvix_res_${sym}_${i}_end:\\n.byte 0\\n.previous\\n\");\n"
                       "extern \"C\" const unsigned char orvix_res_${sym}_${i}[], orvix_res_${sym}_${i}_end[];\n")
    string(APPEND table "    {\"${rel}\", orvix_res_${sym}_${i}, orvix_res_${sym}_${i}_end},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND body "\nnamespace {\nconst win32::ResourceEntry kEntries[] = {\n${table}    {nullptr, nullptr, nullptr}};\n"
                     "const win32::ResourceTableRegistration kRegistration(\"${deliverable}\", kEntries);\n}\n")
  file(CONFIGURE OUTPUT ${gen} CONTENT "${body}")
  target_sources(${target} PRIVATE ${gen})
  set_source_files_properties(${gen} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()

function(orvix_module name file_name)
  cmake_parse_arguments(ARG "NODELETE" "EXPORTS" "SOURCES;DEPS" ${ARGN})
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${file_name}" LINK_DEPENDS ${script})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${script}" ${ORVIX_MODULE_NO_UNDEFINED})
  if(ARG_NODELETE)
    target_link_options(${name} PRIVATE "LINKER:-z,nodelete")
  endif()
endfunction()

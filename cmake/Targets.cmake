# How a folder declares its library, tests and programs.

include(GoogleTest)

# pavrinel_find(<package>...) makes a target PkgConfig::<package> for each.
function(pavrinel_find)
    foreach(package IN LISTS ARGN)
        if(NOT TARGET PkgConfig::${package})
            pkg_check_modules(${package} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${package})
        endif()
    endforeach()
endfunction()

# What nearly every source file includes and nobody here edits is precompiled once, by targets that hold nothing else.
set(common_headers
    <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp>
    <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp> <fmt/format.h>
    <google/protobuf/extension_set.h> <google/protobuf/generated_message_reflection.h> <google/protobuf/message.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <deque> <expected> <filesystem> <functional> <future>
    <map> <memory> <mutex> <optional> <ranges> <set> <span> <string> <thread> <unordered_map> <variant> <vector>)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/empty.cpp CONTENT "")
file(REAL_PATH ${CMAKE_CXX_COMPILER} compiler)

# An update of the system's packages keeps the dates that the files have in the packages, which are older than the
# build, so nothing would remake a precompiled header. So it also includes a stamp, which a build rewrites when a file
# that it was made from, or the compiler, has changed since (see cmake/system_headers.sh).
function(_pavrinel_precompiled name)
    set(script ${PROJECT_SOURCE_DIR}/cmake/system_headers.sh)
    set(list ${PROJECT_BINARY_DIR}/${name}_made_from.txt)
    set(stamp ${PROJECT_BINARY_DIR}/${name}_stamp.h)
    # The compiler names what it read relative to the build folder.
    execute_process(COMMAND ${script} check ${list} ${stamp} WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                    COMMAND_ERROR_IS_FATAL ANY)
    add_custom_target(${name}_stamp COMMAND ${script} check ${list} ${stamp} BYPRODUCTS ${stamp}
                      WORKING_DIRECTORY ${PROJECT_BINARY_DIR} VERBATIM)
    add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/empty.cpp)
    target_precompile_headers(${name} PRIVATE ${stamp} ${ARGN})
    set_target_properties(${name} PROPERTIES
        CXX_COMPILER_LAUNCHER "${script};made;${list};${compiler};${CMAKE_CXX_COMPILER_LAUNCHER}")
    add_dependencies(${name} ${name}_stamp)
endfunction()

_pavrinel_precompiled(precompiled ${common_headers})
_pavrinel_precompiled(precompiled_test ${common_headers} <gmock/gmock.h> <gtest/gtest.h>)
target_link_libraries(precompiled_test PRIVATE GTest::gmock)

function(_pavrinel_sources out)
    if(ARGN)
        set(sources ${ARGN})
    else()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.cpp)
    endif()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(_pavrinel_join_areas target)
    foreach(area IN LISTS ARGN)
        if(NOT TARGET tests_${area})
            add_custom_target(tests_${area})
        endif()
        add_dependencies(tests_${area} ${target})
    endforeach()
endfunction()

# pavrinel_library(<name> [USES <targets in its headers>...] [PRIVATE <targets in its sources only>...] [SOURCES ...])
# Without SOURCES, here and below, a target has every .cpp file in and under its folder.
function(pavrinel_library name)
    cmake_parse_arguments(arg "" "" "USES;PRIVATE;SOURCES" ${ARGN})
    _pavrinel_sources(sources ${arg_SOURCES})
    add_library(${name} STATIC ${sources} ${PROJECT_BINARY_DIR}/empty.cpp)
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR PARENT_PATH include_root)
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${arg_USES} PRIVATE ${arg_PRIVATE})
    target_precompile_headers(${name} REUSE_FROM precompiled)
endfunction()

# pavrinel_protos(<library> <file>) compiles libs/x/protos/y.proto into the library, as "x/protos/y.pb.h".
function(pavrinel_protos library proto)
    cmake_path(ABSOLUTE_PATH proto)
    cmake_path(RELATIVE_PATH proto BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/libs OUTPUT_VARIABLE relative)
    set(root ${PROJECT_BINARY_DIR}/generated)
    cmake_path(REMOVE_EXTENSION relative OUTPUT_VARIABLE stem)
    file(MAKE_DIRECTORY ${root})
    add_custom_command(
        OUTPUT ${root}/${stem}.pb.cc ${root}/${stem}.pb.h
        COMMAND protobuf::protoc --proto_path=${PROJECT_SOURCE_DIR}/libs --cpp_out=${root} ${proto}
        DEPENDS ${proto})
    target_sources(${library} PRIVATE ${root}/${stem}.pb.cc)
    set_source_files_properties(${root}/${stem}.pb.cc PROPERTIES COMPILE_OPTIONS -w)
    target_include_directories(${library} SYSTEM PUBLIC ${root})
    target_link_libraries(${library} PUBLIC protobuf::libprotobuf)
endfunction()

# pavrinel_test(<name> AREA <area> USES <targets>... [SOURCES ...]) is a GoogleTest program that `./dev test <area>`
# runs, each case in a process of its own.
function(pavrinel_test name)
    cmake_parse_arguments(arg "" "AREA" "USES;SOURCES" ${ARGN})
    _pavrinel_sources(sources ${arg_SOURCES})
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
    target_link_libraries(${name} PRIVATE ${arg_USES} test_support GTest::gmock GTest::gtest_main)
    target_precompile_headers(${name} REUSE_FROM precompiled_test)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES LABELS ${arg_AREA} TIMEOUT 240)
    _pavrinel_join_areas(${name} ${arg_AREA})
endfunction()

# pavrinel_program(<name> [AREAS <areas whose tests run it>...] USES <targets>... [SOURCES ...]) is a test's helper
# program or a benchmark. It lands in tests/bin/.
function(pavrinel_program name)
    cmake_parse_arguments(arg "" "" "AREAS;USES;SOURCES" ${ARGN})
    _pavrinel_sources(sources ${arg_SOURCES})
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
    target_link_libraries(${name} PRIVATE ${arg_USES})
    target_precompile_headers(${name} REUSE_FROM precompiled)
    _pavrinel_join_areas(${name} ${arg_AREAS})
endfunction()

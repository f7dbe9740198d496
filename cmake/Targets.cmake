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

# An update of the system's packages keeps the dates that the files have in the packages, which are older than the build,
# so nothing would remake the precompiled headers, and clang refuses to use them once a header's size has changed. So
# they also include a header that every build rewrites when a system header or the compiler has changed.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE compiler_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(REAL_PATH ${CMAKE_CXX_COMPILER} compiler)
set(system_headers ${PROJECT_BINARY_DIR}/system_headers.h)
set(stamp_system_headers
    ${PROJECT_SOURCE_DIR}/cmake/system_headers.sh ${system_headers} /usr/include ${compiler_resources}/include ${compiler})
execute_process(COMMAND ${stamp_system_headers} COMMAND_ERROR_IS_FATAL ANY)
add_custom_target(system_headers COMMAND ${stamp_system_headers} BYPRODUCTS ${system_headers} VERBATIM)

# What nearly every source file includes and nobody here edits is precompiled once, by targets that hold nothing else.
set(common_headers
    "${system_headers}"
    <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp>
    <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp> <fmt/format.h>
    <google/protobuf/extension_set.h> <google/protobuf/generated_message_reflection.h> <google/protobuf/message.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <deque> <expected> <filesystem> <functional> <future>
    <map> <memory> <mutex> <optional> <ranges> <set> <span> <string> <thread> <unordered_map> <variant> <vector>)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/empty.cpp CONTENT "")
add_library(precompiled OBJECT ${PROJECT_BINARY_DIR}/empty.cpp)
target_precompile_headers(precompiled PRIVATE ${common_headers})
add_library(precompiled_test OBJECT ${PROJECT_BINARY_DIR}/empty.cpp)
target_precompile_headers(precompiled_test PRIVATE ${common_headers} <gmock/gmock.h> <gtest/gtest.h>)
target_link_libraries(precompiled_test PRIVATE GTest::gmock)
add_dependencies(precompiled system_headers)
add_dependencies(precompiled_test system_headers)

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

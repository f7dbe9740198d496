# The compiler, its flags, and the libraries that nearly every target uses.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    message(FATAL_ERROR "Pavrinel needs clang 19 or later: g++ 12 destroys temporaries in a co_await expression twice. "
                        "./dev installs it.")
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_SCAN_FOR_MODULES OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_compile_options(
    -Wall -Wextra -Werror -Wimplicit-fallthrough -Wnon-virtual-dtor
    # Designated initialisers are how we leave fields at their defaults.
    -Wno-missing-field-initializers
    # libstdc++ 12 trips this one in its own std::stable_sort.
    -Wno-deprecated-declarations
    -g1 -fPIC -pthread -fvisibility=hidden -ffunction-sections -fstack-protector-strong -ffp-contract=off
    "SHELL:-Xclang -fno-pch-timestamp")
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED FMT_SHARED _GLIBCXX_ASSERTIONS)
add_link_options(-fuse-ld=mold -pthread LINKER:--gc-sections,--as-needed,-z,relro,-z,now)

set(PAVRINEL_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize=")
if(PAVRINEL_SANITIZE)
    add_compile_options(-fsanitize=${PAVRINEL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${PAVRINEL_SANITIZE})
endif()

find_program(CCACHE ccache)
if(CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_DEPEND=1 ${CCACHE})
endif()

find_package(Boost 1.81 REQUIRED CONFIG)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Protobuf REQUIRED)

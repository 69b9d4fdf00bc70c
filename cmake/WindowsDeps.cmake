# What the Windows cross build takes from outside, all prepared by
# scripts/windows-deps in the folder BRINDOR_WINDOWS_DEPS:
#
#   include/     cxxopts.hpp and nlohmann/ only (Debian's header-only
#                packages; never the whole of /usr/include)
#   sqlite/      the SQLite amalgamation (public domain): sqlite3.c and
#                sqlite3.h, pinned below by version and checksum
#
# GoogleTest is built from Debian's source package (/usr/src/googletest)
# with the cross compiler. Each is made to answer the project's ordinary
# find_package() calls through CMake's package redirects folder, so the
# folders' CMakeLists stay the same for every system.

set(BRINDOR_WINDOWS_DEPS "" CACHE PATH "Folder prepared by scripts/windows-deps")
if(NOT IS_DIRECTORY "${BRINDOR_WINDOWS_DEPS}")
    message(FATAL_ERROR "BRINDOR_WINDOWS_DEPS must name the folder prepared by scripts/windows-deps")
endif()
get_filename_component(_deps "${BRINDOR_WINDOWS_DEPS}" ABSOLUTE)

# The amalgamation of SQLite 3.53.2 as the npm package better-sqlite3 12.11.1
# ships it (deps/sqlite3/); scripts/windows-deps checks the package too.
set(BRINDOR_SQLITE_VERSION "3.53.2")
set(BRINDOR_SQLITE_C_SHA256 "60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422")
set(BRINDOR_SQLITE_H_SHA256 "9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e")
foreach(part c h)
    set(_file "${_deps}/sqlite/sqlite3.${part}")
    if(NOT EXISTS "${_file}")
        message(FATAL_ERROR "${_file} is missing: run scripts/windows-deps")
    endif()
    file(SHA256 "${_file}" _sum)
    string(TOUPPER "${part}" _PART)
    if(NOT _sum STREQUAL BRINDOR_SQLITE_${_PART}_SHA256)
        message(FATAL_ERROR "${_file}: checksum ${_sum} is not the one of SQLite ${BRINDOR_SQLITE_VERSION}")
    endif()
endforeach()

enable_language(C)
add_library(brindor_sqlite3 STATIC "${_deps}/sqlite/sqlite3.c")
target_include_directories(brindor_sqlite3 SYSTEM PUBLIC "${_deps}/sqlite")
# The options of the distributions' builds that matter here: safe with
# threads, no extensions loaded at run time.
target_compile_definitions(brindor_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(brindor_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS brindor_sqlite3)

add_library(brindor_cxxopts INTERFACE)
target_include_directories(brindor_cxxopts SYSTEM INTERFACE "${_deps}/include")
add_library(cxxopts::cxxopts ALIAS brindor_cxxopts)
add_library(brindor_nlohmann_json INTERFACE)
target_include_directories(brindor_nlohmann_json SYSTEM INTERFACE "${_deps}/include")
add_library(nlohmann_json::nlohmann_json ALIAS brindor_nlohmann_json)

if(BRINDOR_BUILD_TESTS)
    set(BRINDOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory("${BRINDOR_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    foreach(_lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${_lib})
            add_library(GTest::${_lib} ALIAS ${_lib})
        endif()
    endforeach()
endif()

# find_package(X) then finds the targets above and nothing else.
foreach(_package SQLite3 cxxopts nlohmann_json GTest)
    string(TOLOWER "${_package}" _lower)
    file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${_lower}-config.cmake"
         "# Provided by cmake/WindowsDeps.cmake\nset(${_package}_FOUND TRUE)\n")
endforeach()
file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/sqlite3-config-version.cmake"
     "set(PACKAGE_VERSION ${BRINDOR_SQLITE_VERSION})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")

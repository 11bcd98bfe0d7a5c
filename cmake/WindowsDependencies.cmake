# Libraries of the Windows flavour (cross-compiled with mingw-w64). Debian has
# no mingw builds of OpenSSL, libcurl, libarchive, Brotli, pugixml or GTK: a
# target or seam implementation that needs one of them is added only when
# NOT WIN32. What remains are header-only libraries and GoogleTest, built here
# from Debian's sources.
if(TVQ_SANITIZE)
  message(FATAL_ERROR "TVQ_SANITIZE: mingw-w64 ships no sanitizer runtimes")
endif()
if(TVQ_BUILD_BENCHMARKS)
  message(FATAL_ERROR "TVQ_BUILD_BENCHMARKS: Google Benchmark has no mingw build here")
endif()

# The host's header-only libraries, through a folder that holds only them:
# /usr/include itself on the mingw include path would pull in glibc headers.
set(TVQ_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TVQ_HOST_HEADERS})
foreach(library fmt nlohmann boost)
  if(NOT IS_DIRECTORY /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/setup.sh")
  endif()
  if(NOT EXISTS ${TVQ_HOST_HEADERS}/${library})
    file(CREATE_LINK /usr/include/${library} ${TVQ_HOST_HEADERS}/${library} SYMBOLIC)
  endif()
endforeach()

# Imported targets carry their include folder as a system one, so our
# warnings-as-errors stop at their headers.
add_library(tvq_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/fmt_compiled.cpp)
target_include_directories(tvq_fmt SYSTEM PUBLIC ${TVQ_HOST_HEADERS})
add_library(fmt::fmt ALIAS tvq_fmt)
add_library(fmt::fmt-header-only ALIAS tvq_fmt)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TVQ_HOST_HEADERS})

# Asio on Windows needs Winsock.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${TVQ_HOST_HEADERS}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
add_library(Boost::boost ALIAS Boost::headers)
include(${CMAKE_CURRENT_LIST_DIR}/BoostCompiled.cmake)

if(TVQ_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()

# zlib from Debian's mingw build, linked statically like everything else.
find_library(TVQ_MINGW_ZLIB NAMES libz.a REQUIRED)
find_path(TVQ_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION ${TVQ_MINGW_ZLIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TVQ_MINGW_ZLIB_INCLUDE})

# libsodium (Ed25519 and BLAKE2b for the minisign check of the manager's
# updates: BCrypt has neither), built from Debian's source package by
# scripts/libsodium-mingw.sh once and kept under build/deps.
set(TVQ_SODIUM_ROOT "" CACHE PATH "libsodium built for mingw (empty: scripts/libsodium-mingw.sh builds or finds it)")
if(NOT TVQ_SODIUM_ROOT)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/libsodium-mingw.sh
    OUTPUT_VARIABLE tvq_sodium_lines OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tvq_sodium_result)
  if(NOT tvq_sodium_result EQUAL 0)
    message(FATAL_ERROR "scripts/libsodium-mingw.sh failed (see above)")
  endif()
  string(REGEX REPLACE ".*\n" "" tvq_sodium_root "${tvq_sodium_lines}")
  set(TVQ_SODIUM_ROOT ${tvq_sodium_root} CACHE PATH "libsodium built for mingw" FORCE)
endif()
if(NOT EXISTS ${TVQ_SODIUM_ROOT}/lib/libsodium.a)
  message(FATAL_ERROR "no libsodium.a under ${TVQ_SODIUM_ROOT}: run scripts/libsodium-mingw.sh")
endif()
add_library(tvq_sodium STATIC IMPORTED)
set_target_properties(tvq_sodium PROPERTIES
  IMPORTED_LOCATION ${TVQ_SODIUM_ROOT}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${TVQ_SODIUM_ROOT}/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

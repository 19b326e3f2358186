# The Windows mkupdate's libraries, under the target names the native build gets from Debian's
# packages: zlib from libz-mingw-w64-dev; libdeflate and libdivsufsort compiled here from Debian's
# source packages and libcrypto built from OpenSSL's (scripts/setup.sh fetches and builds them),
# all of the versions the host has, so that both builds write the same bytes; CLI11, toml++ and
# nlohmann-json header-only, from the host's own packages.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(LIBDEFLATE_SOURCE_DIR /usr/local/src/libdeflate CACHE PATH "libdeflate's source tree")
set(DIVSUFSORT_SOURCE_DIR /usr/local/src/libdivsufsort CACHE PATH "libdivsufsort's source tree")
set(WINDOWS_CRYPTO_DIR /usr/local/x86_64-w64-mingw32 CACHE PATH "libcrypto built for 64-bit Windows")
foreach(required ${LIBDEFLATE_SOURCE_DIR}/libdeflate.h ${DIVSUFSORT_SOURCE_DIR}/lib/divsufsort.c
                 ${WINDOWS_CRYPTO_DIR}/lib/libcrypto.a)
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "${required} is missing: run scripts/setup.sh")
  endif()
endforeach()

add_library(deflate_windows STATIC)
file(GLOB deflate_sources ${LIBDEFLATE_SOURCE_DIR}/lib/*.c ${LIBDEFLATE_SOURCE_DIR}/lib/x86/*.c)
target_sources(deflate_windows PRIVATE ${deflate_sources})
target_include_directories(deflate_windows SYSTEM PUBLIC ${LIBDEFLATE_SOURCE_DIR})
target_compile_options(deflate_windows PRIVATE -O2 -w)
add_library(PkgConfig::LIBDEFLATE ALIAS deflate_windows)

# divsufsort.h as the library's own CMake writes it for 32-bit indexes (what Debian's
# libdivsufsort-dev holds), with a config.h for mingw-w64.
set(W64BIT "")
set(INCFILE "#include <inttypes.h>")
set(DIVSUFSORT_EXPORT "")
set(DIVSUFSORT_IMPORT "")
set(SAUCHAR_TYPE uint8_t)
set(SAINT32_TYPE int32_t)
set(SAINDEX_TYPE int32_t)
set(SAINT_PRId PRId32)
set(SAINDEX_PRId PRId32)
set(divsufsort_include ${CMAKE_BINARY_DIR}/divsufsort/include)
file(STRINGS ${DIVSUFSORT_SOURCE_DIR}/VERSION divsufsort_version LIMIT_COUNT 1)
configure_file(${DIVSUFSORT_SOURCE_DIR}/include/divsufsort.h.cmake ${divsufsort_include}/divsufsort.h @ONLY)
file(WRITE ${divsufsort_include}/config.h
     "#define HAVE_INTTYPES_H 1\n#define HAVE_STDDEF_H 1\n#define HAVE_STDINT_H 1\n"
     "#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n#define HAVE_MEMORY_H 1\n#define INLINE inline\n"
     "#define PROJECT_VERSION_FULL \"${divsufsort_version}\"\n")
add_library(divsufsort_windows STATIC)
target_sources(divsufsort_windows PRIVATE
  ${DIVSUFSORT_SOURCE_DIR}/lib/divsufsort.c
  ${DIVSUFSORT_SOURCE_DIR}/lib/sssort.c
  ${DIVSUFSORT_SOURCE_DIR}/lib/trsort.c
  ${DIVSUFSORT_SOURCE_DIR}/lib/utils.c
)
target_include_directories(divsufsort_windows SYSTEM PUBLIC ${divsufsort_include}
                           PRIVATE ${DIVSUFSORT_SOURCE_DIR}/include)
target_compile_definitions(divsufsort_windows PRIVATE HAVE_CONFIG_H=1)
target_compile_options(divsufsort_windows PRIVATE -O2 -w)
add_library(PkgConfig::DIVSUFSORT ALIAS divsufsort_windows)

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${WINDOWS_CRYPTO_DIR}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${WINDOWS_CRYPTO_DIR}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")

# The header-only libraries: only their own folders of the host's /usr/include, never the host's
# C library headers.
set(header_only_include ${CMAKE_BINARY_DIR}/header_only/include)
file(MAKE_DIRECTORY ${header_only_include})
foreach(folder CLI toml++ nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${header_only_include}/${folder} SYMBOLIC)
endforeach()
add_library(header_only_libraries INTERFACE)
target_include_directories(header_only_libraries SYSTEM INTERFACE ${header_only_include})
add_library(CLI11::CLI11 ALIAS header_only_libraries)
add_library(tomlplusplus::tomlplusplus ALIAS header_only_libraries)
add_library(nlohmann_json::nlohmann_json ALIAS header_only_libraries)

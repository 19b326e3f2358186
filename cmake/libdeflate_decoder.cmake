# libdeflate's inflate, CRC-32 and Adler-32, as the updater compiles them from the source package
# that scripts/setup.sh fetches (Debian builds the library for the host only).
set(LIBDEFLATE_SOURCE_DIR /usr/local/src/libdeflate CACHE PATH "libdeflate's source tree")
if(NOT EXISTS ${LIBDEFLATE_SOURCE_DIR}/libdeflate.h)
  message(FATAL_ERROR "libdeflate's source is not in ${LIBDEFLATE_SOURCE_DIR}: run scripts/setup.sh")
endif()
set(LIBDEFLATE_DECODER_SOURCES
  ${LIBDEFLATE_SOURCE_DIR}/lib/utils.c
  ${LIBDEFLATE_SOURCE_DIR}/lib/deflate_decompress.c
  ${LIBDEFLATE_SOURCE_DIR}/lib/zlib_decompress.c
  ${LIBDEFLATE_SOURCE_DIR}/lib/adler32.c
  ${LIBDEFLATE_SOURCE_DIR}/lib/crc32.c
  ${LIBDEFLATE_SOURCE_DIR}/lib/x86/cpu_features.c
)

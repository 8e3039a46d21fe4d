# zlib for the network library's content decoding, as the target ZLIB::ZLIB.
#
# By default the system's (zlib1g-dev on Debian). -DWOX_BUNDLED_ZLIB=ON builds it here as a static
# library, with the compiler of the rest of the build, and links it into the network library: for
# a wheel that must run on systems older than the build machine (cmake/zig-toolchain.cmake), whose
# compiler must not read the build machine's C library headers. The source is the one named in
# WOX_ZLIB_SOURCE (a source tree, a Debian source package's .dsc or a release archive), else, on
# Debian, the newest published version of the distribution's source package of zlib, fetched with
# apt-get and patched as Debian patches it (cmake/third-party.cmake).
option(WOX_BUNDLED_ZLIB "Build a static zlib here and link it into the network library" OFF)
set(WOX_ZLIB_SOURCE "" CACHE FILEPATH
    "zlib source for WOX_BUNDLED_ZLIB: a source tree, a Debian source package (.dsc) or an archive")

if(NOT WOX_BUNDLED_ZLIB)
  find_package(ZLIB)
  if(NOT ZLIB_FOUND)
    wox_missing_package(zlib "zlib1g-dev" "zlib-devel" "zlib-dev" "")
  endif()
  return()
endif()

# zlib's licence is the notice at the head of its zlib.h (its README names it so).
wox_third_party_source(zlib PACKAGES zlib1g SOURCE "${WOX_ZLIB_SOURCE}" LICENSE zlib.h
                       VERSION_FILE zlib.h VERSION_REGEX "^#define ZLIB_VERSION \"([^\"]+)\"")
set(_zlib_src "${WOX_ZLIB_SRC}")

# The library's C files, compiled here like ada's (zlib's own CMake build asks for a CMake older
# than CMake 4 accepts), without warnings of ours and with its symbols hidden.
set(_zlib_sources adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast
    inflate inftrees trees uncompr zutil)
list(TRANSFORM _zlib_sources PREPEND "${_zlib_src}/")
list(TRANSFORM _zlib_sources APPEND ".c")
add_library(wox_zlib STATIC ${_zlib_sources})
set_target_properties(wox_zlib PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
target_include_directories(wox_zlib SYSTEM PUBLIC "${_zlib_src}")
target_compile_options(wox_zlib PRIVATE -w -O2)
# zlib's configure defines these where the C library has them, as glibc does.
target_compile_definitions(wox_zlib PRIVATE HAVE_UNISTD_H HAVE_STDARG_H _LARGEFILE64_SOURCE=1)
add_library(ZLIB::ZLIB ALIAS wox_zlib)

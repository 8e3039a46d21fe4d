# zlib for the network library's content decoding, as the target ZLIB::ZLIB.
#
# By default the system's (zlib1g-dev on Debian). -DWOX_BUNDLED_ZLIB=ON builds it here as a static
# library, with the compiler of the rest of the build, and links it into the network library: for
# a wheel that must run on systems older than the build machine (cmake/zig-toolchain.cmake), whose
# compiler must not read the build machine's C library headers. The source is the one named in
# WOX_ZLIB_SOURCE (a source tree, a Debian source package's .dsc or a release archive), else, on
# Debian, the newest published version of the distribution's source package of zlib, fetched with
# apt-get and patched as Debian patches it.
option(WOX_BUNDLED_ZLIB "Build a static zlib here and link it into the network library" OFF)
set(WOX_ZLIB_SOURCE "" CACHE FILEPATH
    "zlib source for WOX_BUNDLED_ZLIB: a source tree, a Debian source package (.dsc) or an archive")

if(NOT WOX_BUNDLED_ZLIB)
  find_package(ZLIB REQUIRED)
  return()
endif()

if(WOX_ZLIB_SOURCE)
  get_filename_component(_zlib_named "${WOX_ZLIB_SOURCE}" ABSOLUTE)
  if(NOT EXISTS "${_zlib_named}")
    message(FATAL_ERROR "WOX_ZLIB_SOURCE ${WOX_ZLIB_SOURCE} does not exist")
  endif()
else()
  # Fetched once per build folder: the choice is kept, and later configurations use it.
  if(NOT WOX_ZLIB_FETCHED_DSC OR NOT EXISTS "${WOX_ZLIB_FETCHED_DSC}")
    wox_newest_debian_source(zlib1g _zlib_fetched _zlib_error)
    if(NOT _zlib_fetched)
      message(FATAL_ERROR "WOX_BUNDLED_ZLIB=ON needs a zlib source: name one with "
                          "-DWOX_ZLIB_SOURCE=<source tree, .dsc or archive>, or build on Debian, "
                          "whose source package is then fetched with apt-get.\n${_zlib_error}")
    endif()
    set(WOX_ZLIB_FETCHED_DSC "${_zlib_fetched}" CACHE INTERNAL "")
  endif()
  set(_zlib_named "${WOX_ZLIB_FETCHED_DSC}")
endif()

if(IS_DIRECTORY "${_zlib_named}")
  set(_zlib_src "${_zlib_named}")
  string(MD5 _zlib_tag "${_zlib_named}")
  string(SUBSTRING "${_zlib_tag}" 0 12 _zlib_tag)
else()
  get_filename_component(_zlib_tag "${_zlib_named}" NAME)
  string(REGEX REPLACE "(\\.tar)?\\.[a-z0-9]+$" "" _zlib_tag "${_zlib_tag}")
  set(_zlib_src "${CMAKE_BINARY_DIR}/_deps/zlib-src-${_zlib_tag}")
  if(NOT EXISTS "${_zlib_src}/.wox-unpacked")
    if(_zlib_named MATCHES "\\.dsc$")
      wox_unpack_debian_source("${_zlib_named}" "${_zlib_src}")
    else()
      wox_extract_tree("${_zlib_named}" "${_zlib_src}")
    endif()
    file(TOUCH "${_zlib_src}/.wox-unpacked")
  endif()
endif()
message(STATUS "zlib built in from ${_zlib_src}")
# zlib's licence is the notice at the head of its zlib.h (its README names it so).
wox_install_license(zlib "${_zlib_src}/zlib.h")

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

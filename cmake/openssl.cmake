# OpenSSL for the network library and libcurl, as the targets OpenSSL::SSL and OpenSSL::Crypto.
#
# By default the system's (libssl-dev on Debian). -DWOX_BUNDLED_OPENSSL=ON builds its shared
# libraries here, with the compiler of the rest of the build, for a wheel that must run on systems
# older than the build machine (cmake/zig-toolchain.cmake): a wheel carries them (auditwheel copies
# them in), so they must need no newer C library than the binaries that load them. The source is
# the one named in WOX_OPENSSL_SOURCE (a source tree, a Debian source package's .dsc or a release
# archive), else, on Debian, the newest published version of the distribution's source package of
# OpenSSL, fetched with apt-get and patched as Debian patches it.
#
# Its compiled-in folder, where it reads openssl.cnf, is /etc/ssl (Debian's /usr/lib/ssl links
# there; Alpine and SUSE keep it there too); the trust roots do not depend on it (check/src).
option(WOX_BUNDLED_OPENSSL "Build OpenSSL's shared libraries here and link them" OFF)
set(WOX_OPENSSL_SOURCE "" CACHE FILEPATH
    "OpenSSL source for WOX_BUNDLED_OPENSSL: a source tree, a Debian source package (.dsc) or an archive")

if(NOT WOX_BUNDLED_OPENSSL)
  find_package(OpenSSL REQUIRED)
  if(APPLE)
    wox_install_prefix_license(openssl "${OPENSSL_INCLUDE_DIR}")
  endif()
  return()
endif()

set(_openssl_dsc "")
set(_openssl_archive "")
set(_openssl_tree "")
if(WOX_OPENSSL_SOURCE)
  get_filename_component(_openssl_named "${WOX_OPENSSL_SOURCE}" ABSOLUTE)
  if(IS_DIRECTORY "${_openssl_named}")
    set(_openssl_tree "${_openssl_named}")
  elseif(_openssl_named MATCHES "\\.dsc$" AND EXISTS "${_openssl_named}")
    set(_openssl_dsc "${_openssl_named}")
  elseif(EXISTS "${_openssl_named}")
    set(_openssl_archive "${_openssl_named}")
  else()
    message(FATAL_ERROR "WOX_OPENSSL_SOURCE ${WOX_OPENSSL_SOURCE} does not exist")
  endif()
else()
  # Fetched once per build folder: the choice is kept, and later configurations use it.
  if(NOT WOX_OPENSSL_FETCHED_DSC OR NOT EXISTS "${WOX_OPENSSL_FETCHED_DSC}")
    wox_newest_debian_source(libssl3 _openssl_fetched _openssl_error)
    if(NOT _openssl_fetched)
      message(FATAL_ERROR "WOX_BUNDLED_OPENSSL=ON needs an OpenSSL source: name one with "
                          "-DWOX_OPENSSL_SOURCE=<source tree, .dsc or archive>, or build on "
                          "Debian, whose source package is then fetched with apt-get.\n"
                          "${_openssl_error}")
    endif()
    set(WOX_OPENSSL_FETCHED_DSC "${_openssl_fetched}" CACHE INTERNAL "")
  endif()
  set(_openssl_dsc "${WOX_OPENSSL_FETCHED_DSC}")
endif()

if(_openssl_tree)
  set(_openssl_src "${_openssl_tree}")
  string(MD5 _openssl_tag "${_openssl_tree}")
  string(SUBSTRING "${_openssl_tag}" 0 12 _openssl_tag)
else()
  get_filename_component(_openssl_tag "${_openssl_dsc}${_openssl_archive}" NAME)
  string(REGEX REPLACE "(\\.tar)?\\.[a-z0-9]+$" "" _openssl_tag "${_openssl_tag}")
  set(_openssl_src "${CMAKE_BINARY_DIR}/_deps/openssl-src-${_openssl_tag}")
  if(NOT EXISTS "${_openssl_src}/.wox-unpacked")
    if(_openssl_dsc)
      wox_unpack_debian_source("${_openssl_dsc}" "${_openssl_src}")
    else()
      wox_extract_tree("${_openssl_archive}" "${_openssl_src}")
    endif()
    file(TOUCH "${_openssl_src}/.wox-unpacked")
  endif()
endif()
message(STATUS "OpenSSL built from ${_openssl_src}")
wox_install_license(openssl "${_openssl_src}/LICENSE.txt")

# OpenSSL's own build: its Configure script and make, libraries only (no programs, tests or
# manuals). Configure knows the compiler's flavour from CC; its target names the architecture.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_openssl_target linux-x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_openssl_target linux-aarch64)
else()
  message(FATAL_ERROR "WOX_BUNDLED_OPENSSL: no OpenSSL target for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
find_program(WOX_PERL perl REQUIRED)
find_program(WOX_MAKE NAMES gmake make REQUIRED)
include(ExternalProject)
set(_openssl_prefix "${CMAKE_BINARY_DIR}/_deps/openssl-install-${_openssl_tag}")
set(_openssl_ssl "${_openssl_prefix}/lib/libssl.so.3")
set(_openssl_crypto "${_openssl_prefix}/lib/libcrypto.so.3")
ExternalProject_Add(wox_openssl_build
  SOURCE_DIR "${_openssl_src}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/openssl-build-${_openssl_tag}"
  INSTALL_DIR "${_openssl_prefix}"
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env "CC=${CMAKE_C_COMPILER}" "AR=${CMAKE_AR}"
                    "RANLIB=${CMAKE_RANLIB}"
                    "${WOX_PERL}" "<SOURCE_DIR>/Configure" ${_openssl_target} shared no-tests
                    no-engine no-module no-legacy no-ssl3 no-comp no-idea no-mdc2 no-rc5
                    --prefix=<INSTALL_DIR> --libdir=lib --openssldir=/etc/ssl -O2
  BUILD_COMMAND "${WOX_MAKE}" -j2 build_libs
  # Without their debug sections, which are most of their size.
  INSTALL_COMMAND "${WOX_MAKE}" install_dev
          COMMAND "${CMAKE_STRIP}" --strip-debug "${_openssl_ssl}" "${_openssl_crypto}"
  BUILD_BYPRODUCTS "${_openssl_ssl}" "${_openssl_crypto}"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# Imported targets need their include folder to exist when configured; the build fills it.
file(MAKE_DIRECTORY "${_openssl_prefix}/include")
add_library(OpenSSL::Crypto SHARED IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION "${_openssl_crypto}"
                      IMPORTED_SONAME libcrypto.so.3
                      INTERFACE_INCLUDE_DIRECTORIES "${_openssl_prefix}/include")
add_library(OpenSSL::SSL SHARED IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION "${_openssl_ssl}"
                      IMPORTED_SONAME libssl.so.3
                      INTERFACE_INCLUDE_DIRECTORIES "${_openssl_prefix}/include"
                      INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_dependencies(OpenSSL::Crypto wox_openssl_build)
add_dependencies(OpenSSL::SSL wox_openssl_build)
# For libcurl's build, and for the repair of a wheel, which finds the libraries through the
# network library's run path.
set(WOX_OPENSSL_ROOT "${_openssl_prefix}")

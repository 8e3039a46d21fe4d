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
# Its compiled-in folder is /etc/ssl (Debian's /usr/lib/ssl links there; Alpine and SUSE keep it
# there too), but it reads no openssl.cnf (WOX_OPENSSL_CONFIG below); the trust roots do not
# depend on it (check/src).
option(WOX_BUNDLED_OPENSSL "Build OpenSSL's shared libraries here and link them" OFF)
set(WOX_OPENSSL_SOURCE "" CACHE FILEPATH
    "OpenSSL source for WOX_BUNDLED_OPENSSL: a source tree, a Debian source package (.dsc) or an archive")

# Whether OpenSSL reads its configuration file (openssl.cnf, or the one OPENSSL_CONF names). The
# system's OpenSSL does, as every program on the system that uses it. An OpenSSL of the module's
# own (a wheel's) does not: the host's file belongs to the host's OpenSSL, and what it asks for
# (a provider module to load, say) is not for this one to do.
if(WOX_BUNDLED_OPENSSL)
  set(_openssl_config_default OFF)
else()
  set(_openssl_config_default ON)
endif()
option(WOX_OPENSSL_CONFIG "Let OpenSSL read its configuration file (openssl.cnf)"
       ${_openssl_config_default})
# Compiled into whatever uses OpenSSL (check/src's set-up of the transport), and into libcurl.
function(wox_openssl_without_config)
  if(NOT WOX_OPENSSL_CONFIG)
    set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS
                 WOX_OPENSSL_WITHOUT_CONFIG)
  endif()
endfunction()

if(NOT WOX_BUNDLED_OPENSSL)
  find_package(OpenSSL)
  if(NOT OPENSSL_FOUND)
    wox_missing_package(OpenSSL "libssl-dev" "openssl-devel" "openssl-dev" "brew install openssl@3")
  endif()
  if(APPLE)
    wox_install_prefix_license(openssl "${OPENSSL_INCLUDE_DIR}")
  endif()
  wox_openssl_without_config()
  return()
endif()

wox_third_party_source(openssl PACKAGES libssl3 libssl3t64 SOURCE "${WOX_OPENSSL_SOURCE}"
                       LICENSE LICENSE.txt VERSION_FILE VERSION.dat
                       VERSION_REGEX "^[MP][A-Z]+=([0-9]+)$")
set(_openssl_src "${WOX_OPENSSL_SRC}")
set(_openssl_tag "${WOX_OPENSSL_TAG}")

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
# Nothing is loaded from disk: the providers are built in and there is no module or engine loader
# (no-dso), and the configuration is read only when asked for (no-autoload-config), which the
# module never does (WOX_OPENSSL_CONFIG). The folders a module or an engine would come from are
# left empty, and the compiler is named by its file name alone, so no folder of the build
# machine's is written into the libraries (OpenSSL keeps its compiler's command line for
# `openssl version -f`).
set(_openssl_configure ${_openssl_target} shared no-tests no-dso no-autoload-config no-engine
    no-module no-legacy no-ssl3 no-comp no-idea no-mdc2 no-rc5 --libdir=lib
    --openssldir=/etc/ssl -O2)
set(_openssl_folders ENGINESDIR= MODULESDIR=)
wox_third_party_prefix(openssl "${_openssl_tag}" _openssl_prefix _openssl_built
                       ${_openssl_configure} ${_openssl_folders})
set(_openssl_ssl "${_openssl_prefix}/lib/libssl.so.3")
set(_openssl_crypto "${_openssl_prefix}/lib/libcrypto.so.3")
if(_openssl_built)
  add_custom_target(wox_openssl_build)
else()
  # Built in a folder of its own per installation folder: Configure runs once per build folder.
  get_filename_component(_openssl_build "${_openssl_prefix}" NAME)
  get_filename_component(_openssl_cc_dir "${CMAKE_C_COMPILER}" DIRECTORY)
  get_filename_component(_openssl_cc "${CMAKE_C_COMPILER}" NAME)
  ExternalProject_Add(wox_openssl_build
    SOURCE_DIR "${_openssl_src}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/build-${_openssl_build}"
    INSTALL_DIR "${_openssl_prefix}"
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env "PATH=${_openssl_cc_dir}:$ENV{PATH}"
                      "CC=${_openssl_cc}" "AR=${CMAKE_AR}" "RANLIB=${CMAKE_RANLIB}"
                      "${WOX_PERL}" "<SOURCE_DIR>/Configure" ${_openssl_configure}
                      --prefix=<INSTALL_DIR>
    BUILD_COMMAND ${CMAKE_COMMAND} -E env "PATH=${_openssl_cc_dir}:$ENV{PATH}"
                  "${WOX_MAKE}" -j2 build_libs ${_openssl_folders}
    # Without their debug sections, which are most of their size.
    INSTALL_COMMAND "${WOX_MAKE}" install_dev ${_openssl_folders} INSTALLTOP=<INSTALL_DIR>
            COMMAND "${CMAKE_STRIP}" --strip-debug "${_openssl_ssl}" "${_openssl_crypto}"
            COMMAND ${CMAKE_COMMAND} -E touch "<INSTALL_DIR>/.wox-built"
    BUILD_BYPRODUCTS "${_openssl_ssl}" "${_openssl_crypto}"
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
endif()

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
wox_openssl_without_config()
add_dependencies(OpenSSL::SSL wox_openssl_build)
# For libcurl's build, and for the repair of a wheel, which finds the libraries through the
# network library's run path.
set(WOX_OPENSSL_ROOT "${_openssl_prefix}")

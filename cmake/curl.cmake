# libcurl for the network library, as the target CURL::libcurl. OpenSSL stays a shared library
# either way: the system's, or the one cmake/openssl.cmake builds.
#
# By default the platform's maintained libcurl: the distribution's (libcurl4-openssl-dev on
# Debian), on macOS Homebrew's curl formula (cmake/apple.cmake finds it). Their security updates
# then reach every installed copy of the module at once.
#
# -DWOX_BUNDLED_CURL=ON builds libcurl here, configured with HTTP and HTTPS over OpenSSL only, and
# links it statically into the network library: for self-contained wheels, on Linux and macOS.
# The distribution's libcurl4-openssl pulls in some thirty libraries for protocols and features
# this module never uses (GnuTLS through RTMP, Kerberos, LDAP, SSH, HTTP/2, IDN, PSL and three
# compressors); loading them costs a calling process about 4 MB of resident memory. The source is
# the one the builder names in WOX_CURL_SOURCE, else, on Debian, the newest published version of
# the distribution's source package of libcurl, fetched with apt-get (cmake/third-party.cmake).
option(WOX_BUNDLED_CURL "Build a static HTTP(S)-only libcurl into the network library" OFF)
set(WOX_CURL_SOURCE "" CACHE FILEPATH
    "curl source for WOX_BUNDLED_CURL: a source tree, a Debian source package (.dsc) or an archive")

# The oldest libcurl the transport is written for: it sets options and reads results that older
# ones lack or word differently.
set(WOX_CURL_MINIMUM_VERSION 7.88.0)

if(NOT WOX_BUNDLED_CURL)
  find_package(CURL)
  if(NOT CURL_FOUND)
    wox_missing_package(libcurl "libcurl4-openssl-dev" "libcurl-devel" "curl-dev"
                        "brew install curl openssl@3" "or build libcurl here with -DWOX_BUNDLED_CURL=ON")
  endif()
  if(DEFINED CURL_VERSION)
    set(_curl_found_version "${CURL_VERSION}")
  else()
    set(_curl_found_version "${CURL_VERSION_STRING}")
  endif()
  if(_curl_found_version AND _curl_found_version VERSION_LESS WOX_CURL_MINIMUM_VERSION)
    message(FATAL_ERROR
      "the libcurl found is ${_curl_found_version}; the module needs ${WOX_CURL_MINIMUM_VERSION} "
      "or newer: install a newer libcurl, name one with CURL_ROOT, or build one here with "
      "-DWOX_BUNDLED_CURL=ON")
  endif()
  # The transport hands OpenSSL its trust roots through curl's SSL context callback. The
  # curl-config asked is that of the installation CURL_ROOT names, if any (cmake/apple.cmake sets
  # it to Homebrew's curl), before the one on PATH.
  set(_curl_config_hints "")
  foreach(_curl_root IN ITEMS "${CURL_ROOT}" "$ENV{CURL_ROOT}")
    if(_curl_root)
      list(APPEND _curl_config_hints "${_curl_root}/bin")
    endif()
  endforeach()
  find_program(WOX_CURL_CONFIG curl-config HINTS ${_curl_config_hints})
  if(WOX_CURL_CONFIG)
    execute_process(COMMAND "${WOX_CURL_CONFIG}" --ssl-backends
                    OUTPUT_VARIABLE _curl_backends OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _curl_backends MATCHES "OpenSSL")
      if(NOT WOX_CURL_MISSING_HINT)
        set(WOX_CURL_MISSING_HINT "install its OpenSSL flavour (libcurl4-openssl-dev on Debian)")
      endif()
      message(FATAL_ERROR
        "the libcurl found (${WOX_CURL_CONFIG}) uses ${_curl_backends}, not OpenSSL: "
        "${WOX_CURL_MISSING_HINT}; or build libcurl here with -DWOX_BUNDLED_CURL=ON")
    endif()
  endif()
  if(APPLE)
    set(_curl_library "${CURL_LIBRARY}")
    if(NOT _curl_library)
      get_target_property(_curl_library CURL::libcurl LOCATION)
    endif()
    list(GET CURL_INCLUDE_DIRS 0 _curl_include)
    wox_check_macos_libcurl("${_curl_library}")
    wox_install_prefix_license(curl "${_curl_include}")
  endif()
  return()
endif()

wox_third_party_source(curl PACKAGES libcurl4 libcurl4t64 SOURCE "${WOX_CURL_SOURCE}"
                       LICENSE COPYING VERSION_FILE include/curl/curlver.h
                       VERSION_REGEX "^#define LIBCURL_VERSION \"([^\"]+)\"")
set(_curl_src "${WOX_CURL_SRC}")
set(_curl_tag "${WOX_CURL_TAG}")

# The static HTTP(S)-only build.
include(ExternalProject)
set(_curl_depends "")
if(WOX_BUNDLED_OPENSSL)
  list(APPEND WOX_CURL_PLATFORM_ARGS -DOPENSSL_ROOT_DIR=${WOX_OPENSSL_ROOT})
  set(_curl_depends DEPENDS wox_openssl_build)
endif()
# Built with the distribution's optimisation level, in sections our linker can drop, with its
# symbols hidden: only what the network library calls stays, and none of it is exported. On an
# OpenSSL that reads no configuration file (cmake/openssl.cmake), libcurl does not ask it to.
# Its source folder is named by its tag alone in what it compiles in (the file names that OpenSSL's
# allocation macros pass on): no folder of the build machine's is written into the binaries.
set(_curl_c_flags "-O2 -ffunction-sections -fdata-sections -fvisibility=hidden \
-ffile-prefix-map=${_curl_src}=curl-${_curl_tag}")
if(WOX_OPENSSL_CONFIG)
  set(_curl_openssl_config OFF)
else()
  set(_curl_openssl_config ON)
endif()
set(_curl_args
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS_RELEASE=${_curl_c_flags}"
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DCURL_USE_OPENSSL=ON
  -DHTTP_ONLY=ON
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_ALTSVC=ON
  -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_DOH=ON
  -DCURL_USE_GSSAPI=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_LIBPSL=OFF
  -DUSE_NGHTTP2=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_ZLIB=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DENABLE_THREADED_RESOLVER=ON
  -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none
  -DCURL_CA_FALLBACK=OFF
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=${_curl_openssl_config}
  ${WOX_CURL_PLATFORM_ARGS})
wox_third_party_prefix(curl "${_curl_tag}" _curl_prefix _curl_built ${_curl_args})
set(_curl_library "${_curl_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}curl${CMAKE_STATIC_LIBRARY_SUFFIX}")
if(_curl_built)
  add_custom_target(wox_curl_build)
else()
  get_filename_component(_curl_build "${_curl_prefix}" NAME)
  ExternalProject_Add(wox_curl_build
    SOURCE_DIR "${_curl_src}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/build-${_curl_build}"
    INSTALL_DIR "${_curl_prefix}"
    CMAKE_ARGS ${_curl_args} -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    BUILD_BYPRODUCTS "${_curl_library}"
    ${_curl_depends}
    # Its build output is long and of no interest unless it fails.
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  ExternalProject_Add_Step(wox_curl_build kept DEPENDEES install
    COMMAND ${CMAKE_COMMAND} -E touch "<INSTALL_DIR>/.wox-built")
endif()

add_library(wox_curl STATIC IMPORTED GLOBAL)
set_target_properties(wox_curl PROPERTIES IMPORTED_LOCATION "${_curl_library}")
target_include_directories(wox_curl SYSTEM INTERFACE "${_curl_src}/include")
target_compile_definitions(wox_curl INTERFACE CURL_STATICLIB)
target_link_libraries(wox_curl INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads
                      ${WOX_CURL_PLATFORM_LIBS})
add_dependencies(wox_curl wox_curl_build)
add_library(CURL::libcurl ALIAS wox_curl)

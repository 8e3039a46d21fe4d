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
# compressors); loading them costs a calling process about 4 MB of resident memory. The source is the one the builder names in WOX_CURL_SOURCE, else, on
# Debian, the distribution's source package of the installed libcurl, fetched with apt-get.
option(WOX_BUNDLED_CURL "Build a static HTTP(S)-only libcurl into the network library" OFF)
set(WOX_CURL_SOURCE "" CACHE FILEPATH
    "curl source for WOX_BUNDLED_CURL: a source tree, a Debian source package (.dsc) or an archive")

# The oldest libcurl the transport is written for: it sets options and reads results that older
# ones lack or word differently.
set(WOX_CURL_MINIMUM_VERSION 7.88.0)

if(NOT WOX_BUNDLED_CURL)
  find_package(CURL REQUIRED)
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

set(_curl_missing_source
    "WOX_BUNDLED_CURL=ON needs a curl source: name one with -DWOX_CURL_SOURCE=<source tree or "
    "archive> (with pip: -C cmake.define.WOX_CURL_SOURCE=...), or build on Debian with libcurl4 "
    "installed, whose source package is then fetched with apt-get")

# 1. Which source: the builder's, else Debian's source package of the installed libcurl4.
set(_curl_dsc "")
set(_curl_archive "")
set(_curl_tree "")
if(WOX_CURL_SOURCE)
  get_filename_component(_curl_named "${WOX_CURL_SOURCE}" ABSOLUTE)
  if(IS_DIRECTORY "${_curl_named}")
    set(_curl_tree "${_curl_named}")
  elseif(_curl_named MATCHES "\\.dsc$" AND EXISTS "${_curl_named}")
    set(_curl_dsc "${_curl_named}")
  elseif(EXISTS "${_curl_named}")
    set(_curl_archive "${_curl_named}")
  else()
    message(FATAL_ERROR "WOX_CURL_SOURCE ${WOX_CURL_SOURCE} does not exist")
  endif()
else()
  find_program(WOX_DPKG_QUERY dpkg-query)
  find_program(WOX_APT_GET apt-get)
  set(_curl_package "")
  if(WOX_DPKG_QUERY AND WOX_APT_GET)
    # libcurl4t64 from Debian 13 on.
    foreach(_curl_candidate IN ITEMS libcurl4 libcurl4t64)
      execute_process(
        COMMAND "${WOX_DPKG_QUERY}" -W "-f=\${db:Status-Status} \${source:Package} \${source:Version}"
                "${_curl_candidate}"
        OUTPUT_VARIABLE _curl_installed ERROR_QUIET RESULT_VARIABLE _curl_rc)
      if(_curl_rc EQUAL 0 AND _curl_installed MATCHES "^installed ([^ ]+) ([^ ]+)$")
        set(_curl_package "${_curl_candidate}")
        set(_curl_source_package "${CMAKE_MATCH_1}")
        set(_curl_version "${CMAKE_MATCH_2}")
        # The .dsc's name carries the version without its epoch.
        string(REGEX REPLACE "^[0-9]+:" "" _curl_file_version "${_curl_version}")
        set(_curl_dsc "${WOX_DOWNLOAD_DIR}/${_curl_source_package}_${_curl_file_version}.dsc")
        break()
      endif()
    endforeach()
  endif()
  if(NOT _curl_dsc)
    string(CONCAT _curl_message ${_curl_missing_source})
    message(FATAL_ERROR "${_curl_message}")
  endif()
  # A source package fetched before was checked by apt then; its files are checked against its
  # .dsc again when unpacked.
  if(NOT EXISTS "${_curl_dsc}")
    message(STATUS "Fetching Debian's source package of ${_curl_package} ${_curl_version} with apt-get")
    execute_process(
      COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/debian-source.sh" "${_curl_package}" "${WOX_DOWNLOAD_DIR}"
      OUTPUT_VARIABLE _curl_fetched OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE _curl_fetch_error RESULT_VARIABLE _curl_rc)
    if(NOT _curl_rc EQUAL 0 OR NOT EXISTS "${_curl_dsc}")
      string(CONCAT _curl_message ${_curl_missing_source})
      message(FATAL_ERROR "${_curl_message}.\napt-get failed:\n${_curl_fetch_error}")
    endif()
  endif()
endif()

# 2. The tree to build, unpacked once per source (a named tree is built as it stands).
if(_curl_tree)
  set(_curl_src "${_curl_tree}")
  string(MD5 _curl_tag "${_curl_tree}")
  string(SUBSTRING "${_curl_tag}" 0 12 _curl_tag)
else()
  get_filename_component(_curl_tag "${_curl_dsc}${_curl_archive}" NAME)
  string(REGEX REPLACE "(\\.tar)?\\.[a-z0-9]+$" "" _curl_tag "${_curl_tag}")
  set(_curl_src "${CMAKE_BINARY_DIR}/_deps/curl-src-${_curl_tag}")
  if(NOT EXISTS "${_curl_src}/.wox-unpacked")
    if(_curl_dsc)
      wox_unpack_debian_source("${_curl_dsc}" "${_curl_src}")
    else()
      wox_extract_tree("${_curl_archive}" "${_curl_src}")
    endif()
    file(TOUCH "${_curl_src}/.wox-unpacked")
  endif()
endif()
message(STATUS "libcurl built in from ${_curl_src}")
wox_install_license(curl "${_curl_src}/COPYING")

# 3. The static HTTP(S)-only build.
include(ExternalProject)
set(_curl_depends "")
if(WOX_BUNDLED_OPENSSL)
  list(APPEND WOX_CURL_PLATFORM_ARGS -DOPENSSL_ROOT_DIR=${WOX_OPENSSL_ROOT})
  set(_curl_depends DEPENDS wox_openssl_build)
endif()
set(_curl_prefix "${CMAKE_BINARY_DIR}/_deps/curl-install-${_curl_tag}")
set(_curl_library "${_curl_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}curl${CMAKE_STATIC_LIBRARY_SUFFIX}")
# Built with the distribution's optimisation level, in sections our linker can drop, with its
# symbols hidden: only what the network library calls stays, and none of it is exported.
set(_curl_c_flags "-O2 -ffunction-sections -fdata-sections -fvisibility=hidden")
ExternalProject_Add(wox_curl_build
  SOURCE_DIR "${_curl_src}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/curl-build-${_curl_tag}"
  INSTALL_DIR "${_curl_prefix}"
  CMAKE_ARGS
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=${_curl_c_flags}"
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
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
    ${WOX_CURL_PLATFORM_ARGS}
  BUILD_BYPRODUCTS "${_curl_library}"
  ${_curl_depends}
  # Its build output is long and of no interest unless it fails.
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

add_library(wox_curl STATIC IMPORTED GLOBAL)
set_target_properties(wox_curl PROPERTIES IMPORTED_LOCATION "${_curl_library}")
target_include_directories(wox_curl SYSTEM INTERFACE "${_curl_src}/include")
target_compile_definitions(wox_curl INTERFACE CURL_STATICLIB)
target_link_libraries(wox_curl INTERFACE OpenSSL::SSL OpenSSL::Crypto Threads::Threads
                      ${WOX_CURL_PLATFORM_LIBS})
add_dependencies(wox_curl wox_curl_build)
add_library(CURL::libcurl ALIAS wox_curl)

# libcurl for the network library: by default built here from Debian's source package of the
# libcurl the distribution ships (the upstream release and every Debian patch, security fixes
# included, so the code is the system's own), configured with HTTP and HTTPS over OpenSSL only and
# linked statically. The system's libcurl4-openssl pulls in some thirty libraries for protocols and
# features this module never uses (GnuTLS through RTMP, Kerberos, LDAP, SSH, HTTP/2, IDN, PSL and
# three compressors); loading them costs a calling process about 4 MB of resident memory.
# -DWOX_SYSTEM_CURL=ON links the system's libcurl instead (needs libcurl4-openssl-dev).
#
# Either way the result is the target CURL::libcurl. OpenSSL stays the system's shared library.
option(WOX_SYSTEM_CURL "Link the system's libcurl instead of the one built from source" OFF)

if(WOX_SYSTEM_CURL)
  find_package(CURL REQUIRED)
  return()
endif()

set(WOX_CURL_VERSION "7.88.1")
set(WOX_CURL_DEBIAN_REVISION "10+deb12u15")
set(WOX_CURL_ORIG_SHA256 "cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7")
set(WOX_CURL_DEBIAN_SHA256 "961b78bc48492c5693e4decb352ddd176f343260a8956f48b2887874048ef23b")
set(WOX_CURL_POOL "http://deb.debian.org/debian/pool/main/c/curl" CACHE STRING
    "Where Debian's curl source package is fetched from (any Debian mirror's pool directory)")

# Fetches one file of the source package into the download folder unless a copy with the pinned
# SHA-256 is there already.
function(wox_fetch_pinned file sha256 out)
  set(path "${WOX_DOWNLOAD_DIR}/${file}")
  wox_drop_unless_pinned("${path}" "${sha256}")
  if(NOT EXISTS "${path}")
    message(STATUS "Fetching ${file}")
    file(DOWNLOAD "${WOX_CURL_POOL}/${file}" "${path}.part" STATUS status
         EXPECTED_HASH SHA256=${sha256})
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      file(REMOVE "${path}.part")
      list(GET status 1 reason)
      message(FATAL_ERROR
        "could not fetch ${WOX_CURL_POOL}/${file}: ${reason}. When Debian has published a newer "
        "revision of curl, update WOX_CURL_DEBIAN_REVISION and the hashes in cmake/curl.cmake; "
        "or configure with -DWOX_SYSTEM_CURL=ON to link the system's libcurl.")
    endif()
    file(RENAME "${path}.part" "${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(_curl_tag "${WOX_CURL_VERSION}-${WOX_CURL_DEBIAN_REVISION}")
set(_curl_src "${CMAKE_BINARY_DIR}/_deps/curl-${_curl_tag}")
if(NOT EXISTS "${_curl_src}/.wox-patched")
  wox_fetch_pinned("curl_${WOX_CURL_VERSION}.orig.tar.gz" "${WOX_CURL_ORIG_SHA256}" _curl_orig)
  wox_fetch_pinned("curl_${_curl_tag}.debian.tar.xz" "${WOX_CURL_DEBIAN_SHA256}" _curl_debian)
  find_program(WOX_PATCH patch REQUIRED)
  file(REMOVE_RECURSE "${_curl_src}" "${CMAKE_BINARY_DIR}/_deps/curl-${WOX_CURL_VERSION}")
  file(ARCHIVE_EXTRACT INPUT "${_curl_orig}" DESTINATION "${CMAKE_BINARY_DIR}/_deps")
  file(RENAME "${CMAKE_BINARY_DIR}/_deps/curl-${WOX_CURL_VERSION}" "${_curl_src}")
  file(ARCHIVE_EXTRACT INPUT "${_curl_debian}" DESTINATION "${_curl_src}")
  # The series in order, as Debian applies it, up to the two patches that only rename the library
  # for Debian's GnuTLS and NSS builds.
  file(STRINGS "${_curl_src}/debian/patches/series" _curl_series)
  foreach(line IN LISTS _curl_series)
    if(line MATCHES "Do not add patches below")
      break()
    endif()
    string(STRIP "${line}" patch_name)
    if(patch_name STREQUAL "" OR patch_name MATCHES "^#")
      continue()
    endif()
    execute_process(
      COMMAND "${WOX_PATCH}" -p1 --fuzz=0 --batch --silent
              -i "${_curl_src}/debian/patches/${patch_name}"
      WORKING_DIRECTORY "${_curl_src}" RESULT_VARIABLE result OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Debian patch ${patch_name} does not apply to curl ${WOX_CURL_VERSION}:\n${output}")
    endif()
  endforeach()
  file(TOUCH "${_curl_src}/.wox-patched")
endif()

include(ExternalProject)
set(_curl_prefix "${CMAKE_BINARY_DIR}/_deps/curl-install")
set(_curl_library "${_curl_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}curl${CMAKE_STATIC_LIBRARY_SUFFIX}")
# Built with the distribution's optimisation level, in sections our linker can drop, with its
# symbols hidden: only what the network library calls stays, and none of it is exported.
set(_curl_c_flags "-O2 -ffunction-sections -fdata-sections -fvisibility=hidden")
ExternalProject_Add(wox_curl_build
  SOURCE_DIR "${_curl_src}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/curl-build"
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

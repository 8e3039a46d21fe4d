# macOS on arm64: what differs from the other platforms, apart from the linker switches of each
# binary (CMakeLists.txt, sdk/CMakeLists.txt) and the trust store (check/CMakeLists.txt).

if(NOT CMAKE_OSX_ARCHITECTURES STREQUAL "arm64")
  message(FATAL_ERROR "macOS builds are for arm64 only (CMAKE_OSX_ARCHITECTURES is "
                      "\"${CMAKE_OSX_ARCHITECTURES}\"): libcurl and OpenSSL are built for one "
                      "architecture.")
endif()

# libcurl on OpenSSL, to which the trust roots are handed; macOS's own libcurl is not built on it.
# By default Homebrew's curl formula (`brew install curl openssl@3`, built on openssl@3). It is
# keg-only, out of the compiler's default paths: the installation CURL_ROOT names, else
# `brew --prefix curl`, else what pkg-config knows as libcurl. WOX_BUNDLED_CURL=ON builds one in
# instead, as the wheel does (cmake/curl.cmake).
if(NOT WOX_BUNDLED_CURL AND NOT CURL_ROOT AND "$ENV{CURL_ROOT}" STREQUAL "")
  find_program(WOX_BREW brew)
  if(WOX_BREW)
    execute_process(COMMAND "${WOX_BREW}" --prefix curl OUTPUT_VARIABLE _curl_prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _brew_result)
    if(_brew_result EQUAL 0 AND IS_DIRECTORY "${_curl_prefix}")
      set(CURL_ROOT "${_curl_prefix}" CACHE PATH "The libcurl installation to link")
    endif()
  endif()
endif()
set(WOX_CURL_MISSING_HINT "on macOS: brew install curl openssl@3, or name a libcurl built on \
OpenSSL with CURL_ROOT")

# OpenSSL is not part of macOS: Homebrew's openssl@3 unless OPENSSL_ROOT_DIR names another.
if(NOT OPENSSL_ROOT_DIR AND "$ENV{OPENSSL_ROOT_DIR}" STREQUAL "")
  find_program(WOX_BREW brew)
  if(WOX_BREW)
    execute_process(COMMAND "${WOX_BREW}" --prefix openssl@3 OUTPUT_VARIABLE _openssl_prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _brew_result)
    if(_brew_result EQUAL 0 AND IS_DIRECTORY "${_openssl_prefix}")
      set(OPENSSL_ROOT_DIR "${_openssl_prefix}" CACHE PATH "The OpenSSL installation to link")
    endif()
  endif()
endif()
if(NOT OPENSSL_ROOT_DIR)
  set(OPENSSL_ROOT_DIR "$ENV{OPENSSL_ROOT_DIR}")
endif()

# curl's own build, run by cmake/curl.cmake, targets the same machine and OpenSSL. On macOS,
# curl built with IPv6 calls SystemConfiguration (SCDynamicStoreCopyProxies) before resolving
# an IPv4 literal, which the system's conversion to IPv6 needs; hence the two frameworks.
set(WOX_CURL_PLATFORM_ARGS
  -DCMAKE_OSX_ARCHITECTURES=${CMAKE_OSX_ARCHITECTURES}
  -DCMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}
  -DOPENSSL_ROOT_DIR=${OPENSSL_ROOT_DIR})
set(WOX_CURL_PLATFORM_LIBS "-framework SystemConfiguration" "-framework CoreFoundation")

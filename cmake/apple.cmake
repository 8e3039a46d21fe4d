# macOS on arm64: what differs from the other platforms, apart from the linker switches of each
# binary (CMakeLists.txt, sdk/CMakeLists.txt) and the trust store (check/CMakeLists.txt).

if(NOT CMAKE_OSX_ARCHITECTURES STREQUAL "arm64")
  message(FATAL_ERROR "macOS builds are for arm64 only (CMAKE_OSX_ARCHITECTURES is "
                      "\"${CMAKE_OSX_ARCHITECTURES}\"): libcurl and OpenSSL are built for one "
                      "architecture.")
endif()

# The network library carries its own HTTP(S)-only libcurl on OpenSSL: macOS's libcurl is not
# built on OpenSSL, and the trust roots are handed to OpenSSL.
if(DEFINED WOX_BUNDLED_CURL AND NOT WOX_BUNDLED_CURL)
  message(FATAL_ERROR "macOS builds link the bundled libcurl (WOX_BUNDLED_CURL=ON): the "
                      "system's libcurl is not built on OpenSSL.")
endif()
set(WOX_BUNDLED_CURL ON CACHE BOOL "Link a static HTTP(S)-only libcurl built from source")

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

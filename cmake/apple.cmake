# macOS on arm64: what differs from the other platforms, apart from the linker switches of each
# binary (CMakeLists.txt, sdk/CMakeLists.txt) and the trust store (check/CMakeLists.txt).

if(NOT CMAKE_OSX_ARCHITECTURES STREQUAL "arm64")
  message(FATAL_ERROR "macOS builds are for arm64 only (CMAKE_OSX_ARCHITECTURES is "
                      "\"${CMAKE_OSX_ARCHITECTURES}\"): libcurl and OpenSSL are built for one "
                      "architecture.")
endif()

# Homebrew's formula prefix: `brew --prefix <formula>` when brew is found (on PATH, or in
# Homebrew's standard places, /opt/homebrew on Apple silicon and /usr/local), else the standard
# places' opt/<formula> link; empty when none exists.
function(wox_homebrew_prefix formula out)
  set(${out} "" PARENT_SCOPE)
  find_program(WOX_BREW brew PATHS /opt/homebrew/bin /usr/local/bin)
  if(WOX_BREW)
    execute_process(COMMAND "${WOX_BREW}" --prefix "${formula}" OUTPUT_VARIABLE prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
    if(result EQUAL 0 AND IS_DIRECTORY "${prefix}")
      set(${out} "${prefix}" PARENT_SCOPE)
      return()
    endif()
  endif()
  foreach(home IN ITEMS /opt/homebrew /usr/local)
    if(IS_DIRECTORY "${home}/opt/${formula}")
      set(${out} "${home}/opt/${formula}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# libcurl on OpenSSL, to which the trust roots are handed; macOS's own libcurl is not built on it.
# By default Homebrew's curl formula (`brew install curl openssl@3`, built on openssl@3). It is
# keg-only, out of the compiler's default paths: the installation CURL_ROOT names, else
# Homebrew's curl, else what pkg-config knows as libcurl. WOX_BUNDLED_CURL=ON builds one in
# instead, as the wheel does (cmake/curl.cmake).
if(NOT WOX_BUNDLED_CURL AND NOT CURL_ROOT AND "$ENV{CURL_ROOT}" STREQUAL "")
  wox_homebrew_prefix(curl _curl_prefix)
  if(_curl_prefix)
    set(CURL_ROOT "${_curl_prefix}" CACHE PATH "The libcurl installation to link")
  endif()
endif()
set(WOX_CURL_MISSING_HINT "on macOS: brew install curl openssl@3, or name a libcurl built on \
OpenSSL with CURL_ROOT")

# OpenSSL is not part of macOS: Homebrew's openssl@3 unless OPENSSL_ROOT_DIR names another.
if(NOT OPENSSL_ROOT_DIR AND "$ENV{OPENSSL_ROOT_DIR}" STREQUAL "")
  wox_homebrew_prefix(openssl@3 _openssl_prefix)
  if(_openssl_prefix)
    set(OPENSSL_ROOT_DIR "${_openssl_prefix}" CACHE PATH "The OpenSSL installation to link")
  endif()
endif()
if(NOT OPENSSL_ROOT_DIR)
  set(OPENSSL_ROOT_DIR "$ENV{OPENSSL_ROOT_DIR}")
endif()

# The libcurl found (`library`) must be one the trust roots can be handed to: not the SDK's
# (built on Apple's own TLS), and built on the very OpenSSL the network library links, since an
# SSL_CTX of one OpenSSL handed to another is memory of the wrong layout. Asks otool which
# libssl the libcurl loads; a static libcurl (no libssl named) is left to the link.
function(wox_check_macos_libcurl library)
  get_filename_component(real_curl "${library}" REALPATH)
  if(real_curl MATCHES "^(/usr/lib/|/System/|/Library/Developer/|/Applications/Xcode)" OR
     (CMAKE_OSX_SYSROOT AND real_curl MATCHES "^${CMAKE_OSX_SYSROOT}"))
    message(FATAL_ERROR "the libcurl found (${library}) is macOS's own, which is not built on "
                        "OpenSSL: ${WOX_CURL_MISSING_HINT}; or build libcurl here with "
                        "-DWOX_BUNDLED_CURL=ON")
  endif()
  find_program(WOX_OTOOL otool)
  if(NOT WOX_OTOOL OR NOT real_curl MATCHES "\\.dylib$")
    return()
  endif()
  execute_process(COMMAND "${WOX_OTOOL}" -L "${real_curl}" OUTPUT_VARIABLE loads
                  RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT loads MATCHES "[ \t]([^ \t\n]*/libssl[.][^ \t\n]*dylib)")
    return()
  endif()
  set(curl_ssl "${CMAKE_MATCH_1}")
  get_filename_component(real_curl_ssl "${curl_ssl}" REALPATH)
  get_filename_component(real_ssl "${OPENSSL_SSL_LIBRARY}" REALPATH)
  if(NOT real_curl_ssl STREQUAL real_ssl)
    message(FATAL_ERROR "the libcurl found (${library}) is built on the OpenSSL of ${curl_ssl}, "
                        "but the OpenSSL linked is ${OPENSSL_SSL_LIBRARY}: name one installation "
                        "for both (CURL_ROOT and OPENSSL_ROOT_DIR), or build libcurl here with "
                        "-DWOX_BUNDLED_CURL=ON")
  endif()
endfunction()

# A wheel made from this build carries the Homebrew libraries the network library loads
# (delocate copies them in), and so their licences, which Homebrew keeps in the formula's
# prefix. `include_dir` is the installation's include folder.
function(wox_install_prefix_license part include_dir)
  get_filename_component(root "${include_dir}" DIRECTORY)
  foreach(name IN ITEMS LICENSE.txt LICENSE COPYING)
    if(EXISTS "${root}/${name}")
      wox_install_license(${part} "${root}/${name}")
      return()
    endif()
  endforeach()
  message(WARNING "no licence text of ${part} in ${root}: a wheel made from this build would "
                  "carry ${part} without it")
endfunction()

# curl's own build, run by cmake/curl.cmake, targets the same machine and OpenSSL. On macOS,
# curl built with IPv6 calls SystemConfiguration (SCDynamicStoreCopyProxies) before resolving
# an IPv4 literal, which the system's conversion to IPv6 needs; hence the two frameworks.
set(WOX_CURL_PLATFORM_ARGS
  -DCMAKE_OSX_ARCHITECTURES=${CMAKE_OSX_ARCHITECTURES}
  -DCMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}
  -DOPENSSL_ROOT_DIR=${OPENSSL_ROOT_DIR})
set(WOX_CURL_PLATFORM_LIBS "-framework SystemConfiguration" "-framework CoreFoundation")

# The source of a third-party part built into the binaries (OpenSSL, zlib, libcurl), one way for
# each: the builder's (a source tree, a Debian source package's .dsc or a release archive), else,
# on Debian, the newest version of the distribution's source package that the package sources
# publish, security updates included, fetched with apt-get (cmake/debian-source.sh) and patched
# as Debian patches it. When that version cannot be fetched, configuring stops and names it,
# unless WOX_<PART>_ACCEPT_VERSION names the version to build instead.
#
# A wheel records the name and version of each part it carries in
# dist-info/licenses/bundled-versions.txt, beside their licences.

# wox_third_party_source(<part> PACKAGES <binary package>... SOURCE <named source or "">
#                        LICENSE <file in the tree> VERSION_FILE <file in the tree>
#                        VERSION_REGEX <regex whose first group is the version, or one of its
#                        dot-separated components, one line each>)
# Sets WOX_<PART>_SRC (the tree to build), WOX_<PART>_TAG (a name for what it holds, for the
# folders built from it) and WOX_<PART>_VERSION in the caller's scope, installs the licence and
# records the version. PACKAGES are the names of the binary package whose source is fetched, in
# order of preference (a library renamed from one Debian release to the next has two).
function(wox_third_party_source part)
  cmake_parse_arguments(ARG "" "SOURCE;LICENSE;VERSION_FILE;VERSION_REGEX" "PACKAGES" ${ARGN})
  string(TOUPPER "${part}" upper)
  set(WOX_${upper}_ACCEPT_VERSION "" CACHE STRING
      "The Debian version of ${part} to build when the newest published one cannot be fetched")
  set(dsc "")
  set(archive "")
  set(tree "")
  # 1. Which source: the builder's, else the newest Debian source package.
  if(ARG_SOURCE)
    get_filename_component(named "${ARG_SOURCE}" ABSOLUTE)
    if(IS_DIRECTORY "${named}")
      set(tree "${named}")
    elseif(named MATCHES "\\.dsc$" AND EXISTS "${named}")
      set(dsc "${named}")
    elseif(EXISTS "${named}")
      set(archive "${named}")
    else()
      message(FATAL_ERROR "WOX_${upper}_SOURCE ${ARG_SOURCE} does not exist")
    endif()
  else()
    wox_fetch_newest_debian_source(${part} dsc ${ARG_PACKAGES})
  endif()

  # 2. The tree to build, unpacked once per source (a named tree is built as it stands).
  if(tree)
    set(src "${tree}")
    string(MD5 tag "${tree}")
    string(SUBSTRING "${tag}" 0 12 tag)
  else()
    get_filename_component(tag "${dsc}${archive}" NAME)
    string(REGEX REPLACE "(\\.tar)?\\.[a-z0-9]+$" "" tag "${tag}")
    set(src "${CMAKE_BINARY_DIR}/_deps/${part}-src-${tag}")
    if(NOT EXISTS "${src}/.wox-unpacked")
      if(dsc)
        wox_unpack_debian_source("${dsc}" "${src}")
      else()
        wox_extract_tree("${archive}" "${src}")
      endif()
      file(TOUCH "${src}/.wox-unpacked")
    endif()
  endif()

  # 3. Its version: the Debian package's, else the one the source declares.
  set(version "")
  if(dsc)
    file(STRINGS "${dsc}" version REGEX "^Version: ")
    string(REGEX REPLACE "^Version: *" "" version "${version}")
    set(origin "Debian source package")
  else()
    # Each matching line gives one component (OpenSSL's VERSION.dat has three).
    file(STRINGS "${src}/${ARG_VERSION_FILE}" lines REGEX "${ARG_VERSION_REGEX}")
    list(TRANSFORM lines REPLACE ".*${ARG_VERSION_REGEX}.*" "\\1")
    list(JOIN lines "." version)
    set(origin "source named by WOX_${upper}_SOURCE")
  endif()
  if(NOT version)
    message(FATAL_ERROR "the version of ${part} in ${src} cannot be read")
  endif()
  message(STATUS "${part} ${version} built in from ${src}")
  wox_install_license(${part} "${src}/${ARG_LICENSE}")
  set_property(GLOBAL APPEND PROPERTY WOX_BUNDLED_VERSIONS "${part} ${version} (${origin})")

  set(WOX_${upper}_SRC "${src}" PARENT_SCOPE)
  set(WOX_${upper}_TAG "${tag}" PARENT_SCOPE)
  set(WOX_${upper}_VERSION "${version}" PARENT_SCOPE)
endfunction()

# Sets `out` to the .dsc of the newest published version of Debian's source package of the first
# installed one of the binary packages in ARGN, fetched into WOX_DOWNLOAD_DIR; stops with what
# apt-get said when there is none to be had. Asked at every configuration: a warm build picks up
# a security update published since the last.
function(wox_fetch_newest_debian_source part out)
  string(TOUPPER "${part}" upper)
  set(how "name a source with -DWOX_${upper}_SOURCE=<source tree, .dsc or archive> (with pip: \
-C cmake.define.WOX_${upper}_SOURCE=...), or build on Debian, whose source package is then \
fetched with apt-get")
  find_program(WOX_DPKG_QUERY dpkg-query)
  find_program(WOX_APT_GET apt-get)
  if(NOT WOX_DPKG_QUERY OR NOT WOX_APT_GET)
    message(FATAL_ERROR "A bundled ${part} needs its source: ${how}.")
  endif()
  set(package "")
  foreach(candidate IN LISTS ARGN)
    execute_process(COMMAND "${WOX_DPKG_QUERY}" -W "-f=\${db:Status-Status}" "${candidate}"
                    OUTPUT_VARIABLE status ERROR_QUIET)
    if(status STREQUAL "installed")
      set(package "${candidate}")
      break()
    endif()
  endforeach()
  if(NOT package)
    list(GET ARGN 0 package)
  endif()
  message(STATUS "Fetching the newest Debian source package of ${package} with apt-get")
  execute_process(
    COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/debian-source.sh" "${package}" "${WOX_DOWNLOAD_DIR}"
            "${WOX_${upper}_ACCEPT_VERSION}"
    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE said
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${fetched}")
    message(FATAL_ERROR "${said}\nA bundled ${part} is built from the newest source the package "
                        "sources publish. To build an older version, name it with "
                        "-DWOX_${upper}_ACCEPT_VERSION=<version> (make wheel "
                        "WOX_${upper}_ACCEPT_VERSION=<version>); or ${how}.")
  endif()
  if(said MATCHES "the version accepted instead")
    string(REGEX MATCH "building [^\n]*" said "${said}")
    message(WARNING "${said}")
  endif()
  set(${out} "${fetched}" PARENT_SCOPE)
endfunction()

# Unpacks the Debian source package `dsc` into `dest`: the upstream release with Debian's patch
# series applied in order, up to the patches that only rename the library for Debian's GnuTLS and
# NSS builds. Every file is first checked against the SHA-256 that the .dsc lists for it.
function(wox_unpack_debian_source dsc dest)
  find_program(WOX_PATCH patch REQUIRED)
  get_filename_component(dir "${dsc}" DIRECTORY)
  file(STRINGS "${dsc}" lines)
  set(in_sums OFF)
  set(orig "")
  set(debian "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Checksums-Sha256:")
      set(in_sums ON)
    elseif(in_sums AND line MATCHES "^ ([0-9a-f]+) [0-9]+ (.+)$")
      set(sha256 "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(NOT EXISTS "${dir}/${name}")
        message(FATAL_ERROR "${name}, listed in ${dsc}, is not beside it")
      endif()
      file(SHA256 "${dir}/${name}" have)
      if(NOT have STREQUAL sha256)
        message(FATAL_ERROR "${dir}/${name} has SHA-256 ${have}; ${dsc} lists ${sha256}")
      endif()
      if(name MATCHES "\\.orig\\.tar\\.[a-z0-9]+$")
        set(orig "${dir}/${name}")
      elseif(name MATCHES "\\.debian\\.tar\\.[a-z0-9]+$")
        set(debian "${dir}/${name}")
      endif()
    elseif(in_sums)
      set(in_sums OFF)
    endif()
  endforeach()
  if(NOT orig OR NOT debian)
    message(FATAL_ERROR "${dsc} lists no upstream tarball and Debian tarball (Checksums-Sha256)")
  endif()
  wox_extract_tree("${orig}" "${dest}")
  file(ARCHIVE_EXTRACT INPUT "${debian}" DESTINATION "${dest}")
  file(STRINGS "${dest}/debian/patches/series" series)
  foreach(line IN LISTS series)
    if(line MATCHES "Do not add patches below")
      break()
    endif()
    string(STRIP "${line}" patch_name)
    if(patch_name STREQUAL "" OR patch_name MATCHES "^#")
      continue()
    endif()
    execute_process(
      COMMAND "${WOX_PATCH}" -p1 --fuzz=0 --batch --silent -i "${dest}/debian/patches/${patch_name}"
      WORKING_DIRECTORY "${dest}" RESULT_VARIABLE result OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Debian patch ${patch_name} does not apply (${dsc}):\n${output}")
    endif()
  endforeach()
endfunction()

# The record of the parts built in, written once everything is configured, when a wheel is built.
function(wox_install_bundled_versions)
  get_property(records GLOBAL PROPERTY WOX_BUNDLED_VERSIONS)
  if(NOT DEFINED SKBUILD_METADATA_DIR OR NOT records)
    return()
  endif()
  if(DEFINED WOX_ADA_VERSION)
    list(APPEND records "ada ${WOX_ADA_VERSION} (ada-url source distribution)")
  endif()
  list(SORT records)
  list(JOIN records "\n" text)
  set(file "${CMAKE_BINARY_DIR}/bundled-versions.txt")
  file(WRITE "${file}" "${text}\n")
  install(FILES "${file}" DESTINATION "${SKBUILD_METADATA_DIR}/licenses")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL wox_install_bundled_versions)

# wox_third_party_prefix(<part> <tag> <out prefix> <out built> <what shapes the build>...)
# The folder a third-party part built by its own build system (OpenSSL, libcurl) is installed
# into: one per source and build, under WOX_THIRD_PARTY_CACHE, named by a digest of the source's
# tag, the compiler, the target and the rest of the arguments (its configure options, say), so
# builds of the same part with the same flags share it, across build folders and clones. `built`
# is TRUE when a build finished there before; the caller then builds nothing.
set(WOX_THIRD_PARTY_CACHE "" CACHE PATH
    "Where OpenSSL and libcurl built here are kept between builds (default: the build folder)")
function(wox_third_party_prefix part tag out_prefix out_built)
  set(cache "${WOX_THIRD_PARTY_CACHE}")
  if(NOT cache)
    set(cache "${CMAKE_BINARY_DIR}/_deps")
  endif()
  # zig's own version too: its C library headers and symbol versions come with it.
  set(zig "")
  if(WOX_ZIG)
    execute_process(COMMAND "${WOX_ZIG}" version OUTPUT_VARIABLE zig
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  string(JOIN "\n" shape "${part}" "${tag}" "${CMAKE_C_COMPILER_ID}" "${CMAKE_C_COMPILER_VERSION}"
         "${CMAKE_SYSTEM_NAME}" "${CMAKE_SYSTEM_PROCESSOR}" "${WOX_ZIG_TARGET}" "${zig}"
         "${CMAKE_OSX_DEPLOYMENT_TARGET}" ${ARGN})
  # Where this build folder or the cache is does not shape what is built.
  string(REPLACE "${CMAKE_BINARY_DIR}" "<build>" shape "${shape}")
  string(REPLACE "${cache}" "<cache>" shape "${shape}")
  string(SHA256 key "${shape}")
  string(SUBSTRING "${key}" 0 16 key)
  set(prefix "${cache}/${part}-${tag}-${key}")
  set(built FALSE)
  if(EXISTS "${prefix}/.wox-built")
    set(built TRUE)
    message(STATUS "${part}: the build kept in ${prefix}")
  endif()
  set(${out_prefix} "${prefix}" PARENT_SCOPE)
  set(${out_built} ${built} PARENT_SCOPE)
endfunction()

# Stops configuring because the development files of a library the build links are missing,
# naming the package that brings them on each family of systems (on macOS, Homebrew's formula).
function(wox_missing_package name debian redhat alpine homebrew)
  if(APPLE AND homebrew)
    set(install "${homebrew}")
  else()
    set(install "the package ${debian} (Debian, Ubuntu), ${redhat} (RHEL, Fedora) or ${alpine} \
(Alpine)")
  endif()
  set(more "")
  if(ARGN)
    string(JOIN " " more ${ARGN})
    set(more " ${more}")
  endif()
  message(FATAL_ERROR "The development files of ${name} were not found: install ${install}${more}.")
endfunction()

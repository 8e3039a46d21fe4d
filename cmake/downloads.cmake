# Third-party sources fetched by the build are kept in one folder between builds: the URL library's
# archive, pinned by its SHA-256 (the hash, not the transport, vouches for the bytes), and, for a
# bundled libcurl or OpenSSL, Debian's source packages, which apt checked against the archive's
# signed index.
set(WOX_DOWNLOAD_DIR "${CMAKE_SOURCE_DIR}/.cache/downloads" CACHE PATH
    "Where fetched third-party archives are kept between builds")

# Ships the licence text `file` of the third-party part `part` built into the binaries: a wheel
# carries it in its metadata folder, beside the project's own, as licenses/<part>/<file name>.
function(wox_install_license part file)
  if(DEFINED SKBUILD_METADATA_DIR)
    install(FILES "${file}" DESTINATION "${SKBUILD_METADATA_DIR}/licenses/${part}")
  endif()
endfunction()

# Extracts `archive` into `dest`, which then is the archive's one top-level folder.
function(wox_extract_tree archive dest)
  set(scratch "${dest}.extract")
  file(REMOVE_RECURSE "${scratch}" "${dest}")
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${scratch}")
  file(GLOB top LIST_DIRECTORIES true "${scratch}/*")
  list(LENGTH top count)
  if(NOT count EQUAL 1 OR NOT IS_DIRECTORY "${top}")
    message(FATAL_ERROR "${archive} does not hold one top-level folder")
  endif()
  file(RENAME "${top}" "${dest}")
  file(REMOVE_RECURSE "${scratch}")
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

# Sets `out` to the .dsc of the newest version of Debian's source package of the installed binary
# `package` that the machine's package sources publish, fetched into WOX_DOWNLOAD_DIR with apt-get
# (cmake/debian-source.sh). For a part built here that need not match the installed binaries:
# the newest carries the latest security fixes. Empty when it cannot be had; `error` says why.
function(wox_newest_debian_source package out error)
  set(${out} "" PARENT_SCOPE)
  message(STATUS "Fetching Debian's newest source package of ${package} with apt-get")
  execute_process(
    COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/debian-source.sh" "${package}" "${WOX_DOWNLOAD_DIR}"
            --newest
    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE fetch_error
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${fetched}")
    set(${error} "apt-get failed:\n${fetch_error}" PARENT_SCOPE)
    return()
  endif()
  set(${out} "${fetched}" PARENT_SCOPE)
endfunction()

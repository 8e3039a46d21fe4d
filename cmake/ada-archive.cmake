# The pinned ada-url source distribution from PyPI, whose single-file amalgamation cmake/ada.cmake
# builds: its version and SHA-256, and its fetch with pip. Also a script for `make sdist`, which
# puts the archive into the source distribution so that a build from it fetches nothing:
#   cmake -DWOX_DOWNLOAD_DIR=DIR -DWOX_ADA_COPY_TO=DEST [-DWOX_PYTHON=PY] -P cmake/ada-archive.cmake
set(WOX_ADA_VERSION "4.0.0")
set(WOX_ADA_SHA256 "9f399ec867349800a4c2d3aa8df8c533c340494b04d34b1f082b97d9a8b76a07")
set(WOX_ADA_ARCHIVE_NAME "ada_url-${WOX_ADA_VERSION}.tar.gz")

# Sets `out` to TRUE when `path` exists and has the pinned SHA-256.
function(wox_ada_archive_is_pinned path out)
  set(pinned FALSE)
  if(EXISTS "${path}")
    file(SHA256 "${path}" have)
    if(have STREQUAL WOX_ADA_SHA256)
      set(pinned TRUE)
    endif()
  endif()
  set(${out} ${pinned} PARENT_SCOPE)
endfunction()

# Makes sure `dir` holds the pinned archive, fetching it with the pip of the first interpreter in
# ARGN that has one. A copy with another digest is replaced.
function(wox_fetch_ada_archive dir)
  set(archive "${dir}/${WOX_ADA_ARCHIVE_NAME}")
  wox_ada_archive_is_pinned("${archive}" pinned)
  if(pinned)
    return()
  endif()
  file(REMOVE "${archive}")
  # pip runs the archive's build backend to read its metadata; in hash-checking mode it refuses
  # an archive whose digest differs before any of its code runs.
  string(RANDOM LENGTH 8 tag)
  set(requirements "${dir}/.ada-url-requirements-${tag}.txt")
  file(WRITE "${requirements}" "ada-url==${WOX_ADA_VERSION} --hash=sha256:${WOX_ADA_SHA256}\n")
  set(errors "")
  foreach(python IN LISTS ARGN)
    if(NOT python OR EXISTS "${archive}")
      continue()
    endif()
    execute_process(
      COMMAND "${python}" -m pip download --disable-pip-version-check --no-deps
              --no-binary :all: --require-hashes -r "${requirements}" -d "${dir}"
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE attempt_errors)
    string(APPEND errors "\n${python}: ${attempt_errors}")
  endforeach()
  file(REMOVE "${requirements}")
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "could not fetch ada-url ${WOX_ADA_VERSION} with pip (an offline build "
                        "needs the archive in ${dir}, or a source distribution made by "
                        "`make sdist`, which carries it):${errors}")
  endif()
  wox_ada_archive_is_pinned("${archive}" pinned)
  if(NOT pinned)
    file(SHA256 "${archive}" have)
    file(REMOVE "${archive}")
    message(FATAL_ERROR "ada-url archive has SHA-256 ${have}, expected ${WOX_ADA_SHA256}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT WOX_DOWNLOAD_DIR OR NOT WOX_ADA_COPY_TO)
    message(FATAL_ERROR "usage: cmake -DWOX_DOWNLOAD_DIR=DIR -DWOX_ADA_COPY_TO=DEST "
                        "[-DWOX_PYTHON=PY] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  find_program(_ada_python3 NAMES python3)
  wox_fetch_ada_archive("${WOX_DOWNLOAD_DIR}" "${WOX_PYTHON}" "${_ada_python3}")
  file(MAKE_DIRECTORY "${WOX_ADA_COPY_TO}")
  file(COPY "${WOX_DOWNLOAD_DIR}/${WOX_ADA_ARCHIVE_NAME}" DESTINATION "${WOX_ADA_COPY_TO}")
endif()

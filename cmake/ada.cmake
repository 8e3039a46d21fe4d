# The WHATWG URL parser ada, from the single-file amalgamation (ada.h + ada.cpp) that ships in
# the ada-url source distribution on PyPI. pip fetches the pinned archive; its SHA-256 is checked
# before anything in it is used. Nothing of it is committed.
set(WOX_ADA_VERSION "4.0.0")
set(WOX_ADA_SHA256 "9f399ec867349800a4c2d3aa8df8c533c340494b04d34b1f082b97d9a8b76a07")

set(_ada_archive "${WOX_DOWNLOAD_DIR}/ada_url-${WOX_ADA_VERSION}.tar.gz")
wox_drop_unless_pinned("${_ada_archive}" "${WOX_ADA_SHA256}")
if(NOT EXISTS "${_ada_archive}")
  # The build's own interpreter has pip (pyproject.toml asks for it in isolated builds); any other
  # interpreter with pip can fetch the archive as well, so those on PATH are tried next.
  find_program(_ada_python3 NAMES python3)
  find_program(_ada_python NAMES python)
  # pip runs the archive's build backend to read its metadata; in hash-checking mode it refuses
  # an archive whose digest differs before any of its code runs.
  set(_ada_requirements "${CMAKE_BINARY_DIR}/_deps/ada-url-requirements.txt")
  file(WRITE "${_ada_requirements}"
       "ada-url==${WOX_ADA_VERSION} --hash=sha256:${WOX_ADA_SHA256}\n")
  set(_ada_err "")
  foreach(_py IN ITEMS "${Python_EXECUTABLE}" "${_ada_python3}" "${_ada_python}")
    if(NOT _py OR EXISTS "${_ada_archive}")
      continue()
    endif()
    execute_process(
      COMMAND "${_py}" -m pip download --disable-pip-version-check --no-deps
              --no-binary :all: --require-hashes -r "${_ada_requirements}"
              -d "${WOX_DOWNLOAD_DIR}"
      RESULT_VARIABLE _ada_rc OUTPUT_QUIET ERROR_VARIABLE _ada_attempt_err)
    string(APPEND _ada_err "\n${_py}: ${_ada_attempt_err}")
  endforeach()
  if(NOT EXISTS "${_ada_archive}")
    message(FATAL_ERROR "could not fetch ada-url ${WOX_ADA_VERSION} with pip:${_ada_err}")
  endif()
  file(SHA256 "${_ada_archive}" _ada_hash)
  if(NOT _ada_hash STREQUAL WOX_ADA_SHA256)
    file(REMOVE "${_ada_archive}")
    message(FATAL_ERROR "ada-url archive has SHA-256 ${_ada_hash}, expected ${WOX_ADA_SHA256}")
  endif()
endif()

set(_ada_dir "${CMAKE_BINARY_DIR}/_deps/ada_url-${WOX_ADA_VERSION}")
if(NOT EXISTS "${_ada_dir}/ada_url/ada.cpp" OR NOT EXISTS "${_ada_dir}/ada_url/.wox-ostream")
  file(REMOVE_RECURSE "${_ada_dir}")
  file(ARCHIVE_EXTRACT INPUT "${_ada_archive}" DESTINATION "${CMAKE_BINARY_DIR}/_deps"
       PATTERNS "ada_url-${WOX_ADA_VERSION}/ada_url/ada.h" "ada_url-${WOX_ADA_VERSION}/ada_url/ada.cpp")
  # One edit: the header includes <iostream> where it only needs <ostream>. With GCC 12 every
  # file that includes <iostream> carries a static std::ios_base::Init, which links the standard
  # streams and all their locale facets into our binaries and builds them when a binary is
  # loaded: about 1 MB more resident memory for `import shared` and the network library.
  file(READ "${_ada_dir}/ada_url/ada.h" _ada_header)
  set(_ada_iostream "#include <optional>\n#include <iostream>\n\n#if ADA_TESTING")
  string(FIND "${_ada_header}" "${_ada_iostream}" _ada_at)
  if(_ada_at EQUAL -1)
    message(FATAL_ERROR "ada.h ${WOX_ADA_VERSION}: the <iostream> include to replace is not there")
  endif()
  string(REPLACE "${_ada_iostream}" "#include <optional>\n#include <ostream>\n\n#if ADA_TESTING"
         _ada_header "${_ada_header}")
  file(WRITE "${_ada_dir}/ada_url/ada.h" "${_ada_header}")
  file(TOUCH "${_ada_dir}/ada_url/.wox-ostream")
endif()

add_library(wox_ada STATIC "${_ada_dir}/ada_url/ada.cpp")
target_include_directories(wox_ada SYSTEM PUBLIC "${_ada_dir}/ada_url")
target_compile_options(wox_ada PRIVATE -w)

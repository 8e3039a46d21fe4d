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
  # pip reads the metadata of a source distribution it downloads from the archive's build
  # backend, which for this one (setuptools) would first install, and build, its build
  # requirements (cffi, which needs libffi's headers). pip is therefore told to use no build
  # environment, and the backend it then imports, setuptools.build_meta, is a stand-in of ours
  # found first on PYTHONPATH: it answers pip's one question from the archive's own PKG-INFO, so
  # nothing of the archive runs and nothing is built. In hash-checking mode pip refuses an archive
  # whose digest differs before it unpacks it.
  string(RANDOM LENGTH 8 tag)
  set(requirements "${dir}/.ada-url-requirements-${tag}.txt")
  set(backend "${dir}/.ada-url-metadata-${tag}")
  file(WRITE "${requirements}" "ada-url==${WOX_ADA_VERSION} --hash=sha256:${WOX_ADA_SHA256}\n")
  file(WRITE "${backend}/setuptools/__init__.py" "")
  file(WRITE "${backend}/setuptools/build_meta.py" [=[
"""PEP 517 metadata hook answered from the unpacked source distribution's PKG-INFO."""
import os


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    with open("PKG-INFO", encoding="utf-8") as f:
        metadata = f.read()
    fields = dict(line.split(": ", 1) for line in metadata.split("\n\n", 1)[0].splitlines()
                  if ": " in line and not line[0].isspace())
    name = fields["Name"].replace("-", "_").replace(".", "_")
    dist_info = f"{name}-{fields['Version']}.dist-info"
    os.makedirs(os.path.join(metadata_directory, dist_info))
    with open(os.path.join(metadata_directory, dist_info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(metadata)
    return dist_info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    raise RuntimeError("this stand-in only reads metadata")
]=])
  # Before the folders pip itself may have put there: a build requirement of an isolated build
  # (this module's own, which brings pip) is found through them.
  set(pythonpath "${backend}")
  if(DEFINED ENV{PYTHONPATH} AND NOT "$ENV{PYTHONPATH}" STREQUAL "")
    string(APPEND pythonpath ":$ENV{PYTHONPATH}")
  endif()
  set(errors "")
  foreach(python IN LISTS ARGN)
    if(NOT python OR EXISTS "${archive}")
      continue()
    endif()
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${pythonpath}"
              "${python}" -m pip download --disable-pip-version-check --no-deps
              --no-binary :all: --no-build-isolation --use-pep517 --require-hashes
              -r "${requirements}" -d "${dir}"
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE attempt_errors)
    string(APPEND errors "\n${python}: ${attempt_errors}")
  endforeach()
  file(REMOVE_RECURSE "${backend}")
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

# What `cmake --install` puts where, and the Debian package CPack builds
# from it (`cpack -G DEB` in the build folder: razozo_<version>_<arch>.deb).
# The programs install their own targets into bin/ and their manual pages
# into share/man/man1 (ManPages.cmake); this file adds the Python package,
# the documentation and the copyright file (Debian's machine-readable form).

# Debian's python3 looks in lib/python3.X/dist-packages under both /usr and
# /usr/local (lib/python3/dist-packages only under /usr), so the versioned
# folder serves either prefix. The version is that of Debian's interpreter.
execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE RAZOZO_PYTHON_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT RAZOZO_PYTHON_VERSION)
  set(RAZOZO_PYTHON_VERSION 3.11)
endif()
string(REPLACE "." ";" RAZOZO_PYTHON_PARTS ${RAZOZO_PYTHON_VERSION})
list(GET RAZOZO_PYTHON_PARTS 1 RAZOZO_PYTHON_MINOR)
math(EXPR RAZOZO_PYTHON_NEXT_MINOR "${RAZOZO_PYTHON_MINOR} + 1")
set(RAZOZO_PYTHON_DIR "lib/python${RAZOZO_PYTHON_VERSION}/dist-packages" CACHE STRING
    "Where the Python package is installed, under the prefix")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/razozo DESTINATION ${RAZOZO_PYTHON_DIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
# The README links its pictures and guides as docs/..., the guides theirs as
# siblings: docs/ goes beside the README as it is in the source tree.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/razozo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/razozo/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME razozo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "razozo developers <razozo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "global linear registration of medical images")
set(CPACK_PACKAGE_DESCRIPTION
    "Command-line tools and a Python package that register two medical images (2-D, 3-D or 3-D+time; NIfTI-1, GIPL, Analyze) with a rigid, scaled, skewed or affine transformation, apply results to other images and correct head motion in 4-D series.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shared libraries the programs link (libniftiio, zlib, libpng, fftw,
# libstdc++ ...) come from dpkg-shlibdeps; the Python package needs these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python package sits in the interpreter's versioned folder.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${RAZOZO_PYTHON_VERSION}), python3 (<< 3.${RAZOZO_PYTHON_NEXT_MINOR}), python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nipype")
include(CPack)

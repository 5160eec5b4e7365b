# minizip from zlib's source package (fetched by scripts/setup into .deps)
# and GoogleTest from the sources Debian's googletest package installs.
file(GLOB MINIZIP_CANDIDATES "${CMAKE_SOURCE_DIR}/.deps/zlib-*/contrib/minizip")
list(SORT MINIZIP_CANDIDATES)
list(POP_BACK MINIZIP_CANDIDATES MINIZIP_DIR)
if(NOT MINIZIP_DIR OR NOT EXISTS "${MINIZIP_DIR}/unzip.c")
  message(FATAL_ERROR "minizip sources not found; run scripts/setup first")
endif()

# The static library: the import library would make every program need a
# zlib1.dll, which no Windows ships.
set(ZLIB_USE_STATIC_LIBS ON)
# A build folder configured before this found the import library; look again.
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()
find_package(ZLIB REQUIRED)

add_library(minizip STATIC
  ${MINIZIP_DIR}/ioapi.c
  ${MINIZIP_DIR}/iowin32.c
  ${MINIZIP_DIR}/unzip.c
  ${MINIZIP_DIR}/zip.c
)
target_include_directories(minizip SYSTEM PUBLIC ${MINIZIP_DIR})
target_compile_definitions(minizip PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(minizip PRIVATE -w)
target_link_libraries(minizip PUBLIC ZLIB::ZLIB)

set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL SYSTEM)

# minizip's own extractor, built from the same sources for scripts/bench to
# time the installer against. Sample code: not held to the project's warnings.
add_executable(miniunz
  ${MINIZIP_DIR}/miniunz.c
  ${MINIZIP_DIR}/unzip.c
  ${MINIZIP_DIR}/ioapi.c
  ${MINIZIP_DIR}/iowin32.c
)
target_compile_definitions(miniunz PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(miniunz PRIVATE -w)
target_link_libraries(miniunz PRIVATE ZLIB::ZLIB)
# Defined before the top level sets these for every program.
target_link_options(miniunz PRIVATE -static -static-libgcc)
set_target_properties(miniunz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

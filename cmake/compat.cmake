# The project's own stand-ins for the Win32 calls that package reading,
# skinpack and the install make, for native builds (-fshort-wchar). Puts
# them first on the include path and defines the `compat` library; the
# including project links it to minizip, whose stdio file functions
# fill_win32_filefunc64W wraps.
set(COMPAT_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/base/compat)
include_directories(BEFORE ${COMPAT_DIR})
# Code that includes minizip's Win32 header by its own name gets the
# layer's wide-path functions instead.
file(WRITE ${CMAKE_BINARY_DIR}/compat/iowin32.h "#include \"wide_file_functions.h\"\n")
include_directories(BEFORE ${CMAKE_BINARY_DIR}/compat)
add_library(compat STATIC
  ${COMPAT_DIR}/windows.cpp
  ${COMPAT_DIR}/shlwapi.cpp
  ${COMPAT_DIR}/registry.cpp
  ${COMPAT_DIR}/power_cut.cpp
  ${COMPAT_DIR}/paths.cpp
  ${COMPAT_DIR}/folder_index.cpp
  ${COMPAT_DIR}/open_handles.cpp
  ${COMPAT_DIR}/fault_plan.cpp
  ${COMPAT_DIR}/files.cpp
  ${COMPAT_DIR}/folders.cpp
  ${COMPAT_DIR}/system.cpp
  ${COMPAT_DIR}/wide_file_functions.cpp
  ${COMPAT_DIR}/final_path.cpp
)

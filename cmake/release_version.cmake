# What skinpack --version prints: the release's version, from the product
# version of res/skin.rc's version block (skin.exe's file version is its
# own), and the commit it was built from, which scripts/build passes in as
# SKIN_COMMIT (an exported release tree has no .git to ask).
function(add_release_version target top)
  file(STRINGS "${top}/res/skin.rc" product_line REGEX "^PRODUCTVERSION")
  string(REGEX REPLACE "^PRODUCTVERSION[ \t]*" "" product_version "${product_line}")
  string(REGEX REPLACE "[ \t\r]" "" product_version "${product_version}")
  string(REPLACE "," "." product_version "${product_version}")
  if(NOT product_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "no PRODUCTVERSION in res/skin.rc")
  endif()
  set(commit "${SKIN_COMMIT}")
  # Configured by hand in a checkout: the checkout's own commit.
  if(NOT commit AND EXISTS "${top}/.git")
    execute_process(COMMAND git -C "${top}" rev-parse HEAD OUTPUT_VARIABLE commit
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT commit MATCHES "^[0-9a-f]+$")
    set(commit "unknown")
  endif()
  set_property(SOURCE "${top}/src/pack/skinpack.cpp" TARGET_DIRECTORY ${target} APPEND PROPERTY
    COMPILE_DEFINITIONS "SKIN_RELEASE_VERSION=\"${product_version}\"" "SKIN_COMMIT=\"${commit}\"")
endfunction()

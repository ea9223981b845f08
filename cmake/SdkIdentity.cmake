# cmake -DSOURCE_DIR=<source dir> -DHEADER_LIST=<file> -DOUTPUT=<header> -P SdkIdentity.cmake
#
# Writes the SDK identity header (host/SdkIdentity.h.in) from the list of
# the SDK's public headers that cmake/Install.cmake writes: one
# "<installed path>|<path below the source dir>" per line, in installed-path
# order. The header is rewritten only when the identity changes, so that a
# header edit that leaves it alike recompiles nothing.
file(STRINGS ${HEADER_LIST} _entries)
if(NOT _entries)
  message(FATAL_ERROR "${HEADER_LIST} lists no header")
endif()
set(_lines "")
foreach(entry IN LISTS _entries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 _installed)
  list(GET entry 1 _source)
  file(SHA256 ${SOURCE_DIR}/${_source} _digest)
  string(APPEND _lines "${_digest}  ${_installed}\n")
endforeach()
string(SHA256 KRSHELL_SDK_IDENTITY "${_lines}")
configure_file(${SOURCE_DIR}/host/SdkIdentity.h.in ${OUTPUT} @ONLY)

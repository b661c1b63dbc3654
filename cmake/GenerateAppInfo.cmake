# Writes the application's information values into a header, at every build so that the git
# revision is current; the header is rewritten only when a value changed.
#   cmake -DSOURCE_DIR= -DTEMPLATE= -DOUTPUT= -DAPP_VERSION= -DBUILD_NUMBER= -DPUBLIC_KEY=
#         -DCOPYRIGHT= -P GenerateAppInfo.cmake

set(GIT_SHA "")
set(commit_count "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE toplevel OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result ERROR_QUIET)
  # Only our own checkout counts, not one that happens to contain an unpacked source tree.
  if(result EQUAL 0)
    file(REAL_PATH "${toplevel}" toplevel)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(result EQUAL 0 AND toplevel STREQUAL source)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE GIT_SHA OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-list --count HEAD
                    OUTPUT_VARIABLE commit_count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

if(BUILD_NUMBER STREQUAL "")
  if(commit_count MATCHES "^[0-9]+$")
    set(BUILD_NUMBER ${commit_count})
  else()
    set(BUILD_NUMBER 1)
  endif()
endif()

# The values land in C string literals.
foreach(name APP_VERSION BUILD_NUMBER GIT_SHA COPYRIGHT PUBLIC_KEY)
  string(REPLACE "\\" "\\\\" ${name} "${${name}}")
  string(REPLACE "\"" "\\\"" ${name} "${${name}}")
endforeach()

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

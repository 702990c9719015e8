# Run by the build: captures tarva --help, writes the bash completion and the
# manual-page fragment of unlisted options with tarva_option_list, then the
# manual page with help2man when it is there.
#   cmake -DTARVA=... -DLISTER=... -DHELP2MAN=... -DSRC=... -DOUT=... -P generate.cmake
execute_process(COMMAND ${TARVA} --help
  OUTPUT_FILE ${OUT}/help.txt RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TARVA} --help failed: ${_rc}")
endif()

execute_process(COMMAND ${LISTER} ${OUT}/help.txt ${SRC}/tarva.bash-completion.in
    ${OUT}/tarva.bash-completion ${OUT}/tarva-options.h2m
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${LISTER} failed: ${_rc}")
endif()

if(HELP2MAN)
  # The version comes from the program itself, not from the build files.
  execute_process(COMMAND ${TARVA} --version OUTPUT_VARIABLE _version RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _version MATCHES "Tarva ([0-9][0-9.]*)")
    message(FATAL_ERROR "${TARVA} --version gave no version: ${_rc}")
  endif()
  set(_v ${CMAKE_MATCH_1})
  execute_process(COMMAND ${HELP2MAN} --no-info --section=1
      "--manual=User Commands" --version-string=${_v}
      --include=${SRC}/tarva.h2m --include=${OUT}/tarva-options.h2m
      --output=${OUT}/tarva.1.tmp ${TARVA}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "help2man failed: ${_rc}")
  endif()
  file(RENAME ${OUT}/tarva.1.tmp ${OUT}/tarva.1)
endif()

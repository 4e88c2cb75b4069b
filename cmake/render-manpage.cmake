# Renders the scdoc source of a man page into its gzipped roff, as Debian
# ships man pages. Run as a script:
#
#   cmake -DSCDOC=... -DGZIP=... -DSOURCE=x.1.scd -DOUTPUT=x.1.gz -DFOOTER="x 1.0" -P render-manpage.cmake
#
# The output is written beside and renamed into place, so that a failed run
# leaves no half page that a later build would take as done.
foreach(variable SCDOC GZIP SOURCE OUTPUT FOOTER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "render-manpage: ${variable} is not set")
  endif()
endforeach()

# The footer carries the version, which the source does not repeat.
file(READ ${SOURCE} page)
string(REGEX REPLACE "^([a-z0-9_-]+\\([0-9]\\))[^\n]*\n" "\\1 \"${FOOTER}\"\n" page "${page}")
set(staged ${OUTPUT}.scd.tmp)
file(WRITE ${staged} "${page}")

execute_process(COMMAND ${SCDOC} INPUT_FILE ${staged} OUTPUT_FILE ${OUTPUT}.roff.tmp
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE ${staged} ${OUTPUT}.roff.tmp)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${errors}")
endif()
# -n keeps the name and time out of the gzip header: the same page gives the
# same bytes.
execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${OUTPUT}.roff.tmp OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE ${staged} ${OUTPUT}.roff.tmp)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "gzip failed on the man page: ${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

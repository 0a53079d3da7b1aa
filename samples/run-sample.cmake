# Runs kaltrop on the sample page: cmake -DKALTROP=... -DPAGE=... -DOUTPUT=dir -P run-sample.cmake
# kaltrop's exit status is the index of its last line, not a failure code.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${KALTROP}" "${PAGE}" "${OUTPUT}/" RESULT_VARIABLE last ERROR_VARIABLE errors)
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "kaltrop failed:\n${errors}")
endif()
file(GLOB lines "${OUTPUT}/Line_*.bmp")
file(GLOB characters "${OUTPUT}/line *_ char*.bmp")
list(LENGTH lines lineCount)
list(LENGTH characters characterCount)
message(STATUS "kaltrop exited with ${last} (the last line's index); "
               "${lineCount} line files and ${characterCount} character files are in ${OUTPUT}/")

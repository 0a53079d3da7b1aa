# Fails when any of FILES (separated by "|") holds a fused multiply-add
# instruction: the filter's sums must round every product on its own.
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND objdump -d --no-show-raw-insn "${file}"
                  OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(REGEX MATCHALL "[ \t]vfn?m(add|sub)[a-z0-9]*" fused "${code}")
  if(fused)
    list(REMOVE_DUPLICATES fused)
    message(FATAL_ERROR "${file} holds fused multiply-add: ${fused}")
  endif()
endforeach()
message(STATUS "no fused multiply-add in ${files}")

# Runs one REXX test script under the interpreter in a fresh, empty working
# directory and fails when the script exits with a non-zero code.
#   -DREGINA=<interpreter> -DSCRIPT=<script> -DWORK=<directory>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${REGINA} ${SCRIPT} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed (${result})")
endif()
file(REMOVE_RECURSE ${WORK})

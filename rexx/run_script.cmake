# Runs one REXX test in a fresh, empty working directory and fails when it
# exits with a non-zero code:
#   -DREGINA=<interpreter> -DSCRIPT=<script> -DWORK=<directory>
#   -DHOST=<host program> -DSCRIPT=<script> -DWORK=<directory>
# A host program gets the script and the name of a data file to make.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(DEFINED HOST)
  set(command ${HOST} ${SCRIPT} ${WORK}/left.dbf)
else()
  set(command ${REGINA} ${SCRIPT})
endif()
execute_process(COMMAND ${command} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed (${result})")
endif()
file(REMOVE_RECURSE ${WORK})

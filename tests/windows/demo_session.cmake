# Types a session into marlixdemo.exe under Wine in a fresh directory and
# checks the console: the banner, the session's own lines, exit status 0.
#   cmake -DWINE=... -DDEMO=... -DSESSION=menu_exit|bulk_load -DWORK=dir -P demo_session.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(SESSION STREQUAL "menu_exit")
  set(typed "0\n")
  set(expected "Take your pick" " 9. Import/Add/REINDEX \\(as #1\\) using Custom sortFunction")
else()
  # Test 1 with 2000 records and the rebuild on a second thread (the other
  # options at their defaults), then back to the menu and out.
  string(REPEAT "\n" 30 defaults)
  set(typed "1\n\n\n2000\n${defaults}0\n")
  set(expected "Import/Add/REINDEX, with import data generated on-the-fly to DBF" "Adding 2000 records"
      "Reindexing 2000 records\\.\\.\\.  took" "Accessing 2000 keys\\+recs")
endif()
file(WRITE ${WORK}/typed.txt "${typed}")
execute_process(COMMAND ${WINE} ${DEMO} WORKING_DIRECTORY ${WORK} INPUT_FILE ${WORK}/typed.txt
                OUTPUT_VARIABLE shown RESULT_VARIABLE rc TIMEOUT 240)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "marlixdemo.exe ended with ${rc}:\n${shown}")
endif()
list(APPEND expected "Marlix 2\\.503 Demo\\.")
foreach(line IN LISTS expected)
  if(NOT shown MATCHES "${line}")
    message(FATAL_ERROR "the console lacks \"${line}\":\n${shown}")
  endif()
endforeach()

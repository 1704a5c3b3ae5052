# Fails on an include that runs up the engine's layers.
#
# The layers, bottom up (one folder each below engine/; folders on one line
# are peers and know nothing of each other):
#   util      byte coding and assertions: no engine include at all
#   state     the system-variable table: plain state, no service calls
#   platform  the operating-system services, the vector table, built-ins
#   core      the HandleTable and the engine state (allocate through services)
#   data      data and memo files
#   index     index files and the B-tree
#   check     the checkers of data, memo and index files and the repairs
#   lock txn  locks; atomic insert/update and the rebuild
#   api       everything that speaks packs: dispatch and its table, Init and
#             Exit, the system functions, BackupFile, the DOS-style handlers
#             and the pack adapters of every subsystem
# A file may include its own folder and any folder on a lower line.  The
# public headers (include/) include no engine header.
#
# Usage: cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(layers "util" "state" "platform" "core" "data" "index" "check" "lock txn" "api")

set(rank 0)
foreach(line IN LISTS layers)
  string(REPLACE " " ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(rank_of_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/engine/*.cpp
     ${SOURCE_DIR}/engine/*.inc)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^engine/([^/]+)/" ignored "${source}")
  set(folder "${CMAKE_MATCH_1}")
  if(folder STREQUAL "")
    continue()
  endif()
  if(NOT DEFINED rank_of_${folder})
    list(APPEND faults "${source}: folder engine/${folder} has no layer (add it to check_layers.cmake)")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"engine/[^/\"]+/")
  foreach(include IN LISTS includes)
    string(REGEX MATCH "\"engine/([^/\"]+)/" ignored "${include}")
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL folder)
      continue()
    endif()
    if(NOT DEFINED rank_of_${target})
      list(APPEND faults "${source}: includes unknown folder engine/${target}")
    elseif(NOT rank_of_${target} LESS rank_of_${folder})
      list(APPEND faults "${source} (${folder}) includes engine/${target}: ${include}")
    endif()
  endforeach()
endforeach()

file(GLOB public_headers ${SOURCE_DIR}/include/*.h)
foreach(header IN LISTS public_headers)
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"engine/")
  if(includes)
    list(APPEND faults "${header}: a public header includes an engine header")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes that run up the layers:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "layers hold for ${count} engine sources")

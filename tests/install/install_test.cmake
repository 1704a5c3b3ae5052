# Run with cmake -P.  MODE installed: install BUILD_DIR into WORK/prefix,
# check the installed files, build and run C programs with cc and pkg-config
# (shared with a run path, static from libmarlix.a), then build and run the
# consumer project with find_package(Marlix).  MODE subdirectory: build the
# consumer project with add_subdirectory(SOURCE_DIR) and run it.
cmake_minimum_required(VERSION 3.25)

function(Run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(RequireFile path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

function(RunConsumers bin)
  foreach(program c_shared c_static cpp_shared cpp_static)
    Run(${bin}/${program} ${WORK}/${program}.dbf)
  endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(consumer ${SOURCE_DIR}/tests/install/consumer)

if(MODE STREQUAL "subdirectory")
  Run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK}/build -DCMAKE_BUILD_TYPE=Debug -DMARLIX_SOURCE=${SOURCE_DIR})
  Run(${CMAKE_COMMAND} --build ${WORK}/build -j4)
  # Only the libraries are built: no tests, demo or plug-in of Marlix's own.
  if(EXISTS ${WORK}/build/marlix/demo/marlixdemo OR EXISTS ${WORK}/build/marlix/c_header_check)
    message(FATAL_ERROR "a project that adds Marlix built Marlix's own programs")
  endif()
  RunConsumers(${WORK}/build)
  return()
endif()

# ---- install, into a prefix and through DESTDIR
set(prefix ${WORK}/prefix)
Run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
Run(${CMAKE_COMMAND} -E env DESTDIR=${WORK}/stage ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /opt/marlix)
RequireFile(${WORK}/stage/opt/marlix/include/marlix.h)

file(GLOB libdirs LIST_DIRECTORIES true ${prefix}/lib*)
list(GET libdirs 0 libdir)
foreach(file include/marlix.h include/marlix_errors.h include/marlix_error_list.h)
  RequireFile(${prefix}/${file})
endforeach()
foreach(file libmarlix.a libmarlix.so libmarlix.so.${MAJOR} libmarlix.so.${VERSION}
             pkgconfig/marlix.pc cmake/Marlix/MarlixConfig.cmake cmake/Marlix/MarlixConfigVersion.cmake)
  RequireFile(${libdir}/${file})
endforeach()
if(EXISTS ${BUILD_DIR}/rexx/libMREXXI2.so)
  RequireFile(${libdir}/libMREXXI2.so)
endif()
Run(readelf -d ${libdir}/libmarlix.so.${VERSION})
if(NOT RUN_OUTPUT MATCHES "SONAME\\) +Library soname: \\[libmarlix\\.so\\.${MAJOR}\\]")
  message(FATAL_ERROR "libmarlix.so has no SONAME libmarlix.so.${MAJOR}:\n${RUN_OUTPUT}")
endif()

# ---- a C program with cc and pkg-config
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
Run(pkg-config --modversion marlix)
string(STRIP "${RUN_OUTPUT}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "marlix.pc says version ${pc_version}, the header ${VERSION}")
endif()
Run(pkg-config --cflags --libs marlix)
separate_arguments(shared_flags UNIX_COMMAND "${RUN_OUTPUT}")
Run(pkg-config --static --libs-only-l marlix)
separate_arguments(static_libs UNIX_COMMAND "${RUN_OUTPUT}")
list(REMOVE_ITEM static_libs -lmarlix)
Run(${CC} ${consumer}/consumer.c -o ${WORK}/cc_shared ${shared_flags} -Wl,-rpath,${libdir})
Run(${WORK}/cc_shared ${WORK}/cc_shared.dbf)
Run(${CC} ${consumer}/consumer.c -o ${WORK}/cc_static -I${prefix}/include ${libdir}/libmarlix.a ${static_libs})
Run(readelf -d ${WORK}/cc_static)
if(RUN_OUTPUT MATCHES "libmarlix")
  message(FATAL_ERROR "the statically linked program still needs libmarlix.so")
endif()
Run(${WORK}/cc_static ${WORK}/cc_static.dbf)

# ---- a CMake project with find_package(Marlix)
Run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK}/build -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
Run(${CMAKE_COMMAND} --build ${WORK}/build -j4)
RunConsumers(${WORK}/build)

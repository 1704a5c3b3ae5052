# The tests of the Windows form, run under Wine by ctest in the build folder.
#
# - The engine's own test suite (tests/*_test.cpp), cross-built against the
#   static engine, each program run once.  Tests about Linux alone stay out:
#   whole files in MARLIX_LINUX_ONLY_TESTS, single cases of otherwise shared
#   files in MARLIX_LINUX_ONLY_CASES (a GoogleTest negative filter).
# - The Windows form's own tests (tests/windows/*_test.cpp): the 32-bit pack
#   layout, the Windows services, the calling conventions, two processes
#   under Wine.
# - The DLL's export table and its imports.
#
# Every Wine run shares one prefix in the build folder, made afresh by the
# first test of a run (fixture WinePrefix).

set(MARLIX_WINE ${PROJECT_SOURCE_DIR}/tests/windows/wine_run.sh)
set(MARLIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)

# Whole test files that are about Linux alone; besides these, every tool_*
# test (the marlix command-line tool is a Linux program, run by fork and exec).
set(MARLIX_LINUX_ONLY_TESTS
  pack_layout_test        # the x86-64 offsets (the 32-bit ones: pack_layout32_test)
  platform_files_test     # the Linux file services: descriptors, errno table, OFD sharing claims
  platform_locks_test     # the Linux region locks (OFD locks and their range lists)
  platform_services_test  # the Linux system services (fixed tables, rlimit, uname)
  lock_process_test       # forked processes
  lock_torture_test       # forked processes
  reindex_kill_test       # forked processes killed half way
  dbf_oracle_test         # Debian's Python and Perl DBF readers
  memo_oracle_test        # Debian's Python and Perl memo readers
  file_map_test           # memory-mapped file access (the Linux services only)
  codepage_test           # the Linux built-in code-page tables (Windows asks the system)
)
# Cases of shared files that are about Linux alone, as GoogleTest negative
# filters per program: a forked child, /proc, descriptors used as numbers,
# the unwinding of a thread that pthread_exit ends, the Linux drive rule
# (every drive but 0 fails), Linux's error class, and one open file's locks
# never conflicting with each other (Windows refuses an exclusive lock over a
# range the same handle holds), and deleting a file that an injected close
# failure left open (Windows keeps it).  The Windows forms of these behaviours are
# tested in tests/windows.
set(MARLIX_LINUX_ONLY_CASES
  conformance_core_test "*.ARebuildWhoseThreadEndsLeavesNoWorkBehind:*.ExitFreesTheBuffersOfOperationsWhoseThreadEnded:*.CheckRemoteOfDrives:*.EveryCodeButGetErrorClassFindsStatClearedAndSuccessLeavesItZero"
  conformance_data_test "*.CloseGivesUpEveryLockOfTheFile"
  conformance_index_test "*.IndexFileWritesAreWholeImages"
  data_file_test "*.CreateAndOpenFailuresLeaveNothingBehind"
  dos_files_test "*.AccessFailsWhileAnotherProcessDeniesAll:*.OpenInAProcessWithoutStdinIsRefused"
  index_file_test "*.OpenRecognisesOldAndForeignFiles:*.OpenRefusesDamagedHeaders:*.ExitClosesIndexFilesWritingTheirHeaders"
  lock_test "*.CheckRemoteTestsAHandleOrTheCurrentDrive"
  typed_record_test "*.LockGuardsReleaseOnScopeExit"
  reindex_work_test "*.ExitDuringARebuildDeletesTheWorkFile"
)

# ---------------------------------------------------------------- GoogleTest
# From Debian's source package, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -Wno-error)
endforeach()

# ---------------------------------------------------------------- support
file(GLOB MARLIX_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER MARLIX_TEST_SUPPORT_SOURCES EXCLUDE REGEX "/(child_process|tool_runner)\\.cpp$")
add_library(marlix_test_support STATIC ${MARLIX_TEST_SUPPORT_SOURCES}
            ${PROJECT_SOURCE_DIR}/tests/windows/no_child_process.cpp)
target_include_directories(marlix_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
target_compile_options(marlix_test_support PUBLIC -include ${PROJECT_SOURCE_DIR}/tests/windows/posix_compat.h)
target_link_libraries(marlix_test_support PUBLIC marlix_static gtest gmock)

# A test run under Wine in the shared prefix.
function(marlix_wine_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${MARLIX_WINEPREFIX}"
    FIXTURES_REQUIRED WinePrefix TIMEOUT 900)
endfunction()

add_test(NAME Windows.WinePrefix COMMAND ${MARLIX_WINE} --create-prefix)
set_tests_properties(Windows.WinePrefix PROPERTIES
  ENVIRONMENT "WINEPREFIX=${MARLIX_WINEPREFIX}" FIXTURES_SETUP WinePrefix TIMEOUT 300)

function(marlix_windows_test_program src)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE marlix_test_support gtest_main)
  target_compile_definitions(${name} PRIVATE
    MARLIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MARLIX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(filter "")
  list(FIND MARLIX_LINUX_ONLY_CASES ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET MARLIX_LINUX_ONLY_CASES ${at} cases)
    set(filter "--gtest_filter=-${cases}")
  endif()
  marlix_wine_test(Windows.${name} ${name} ${filter})
endfunction()

# ---------------------------------------------------------------- engine suite
file(GLOB MARLIX_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${MARLIX_TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  if(NOT name IN_LIST MARLIX_LINUX_ONLY_TESTS AND NOT name MATCHES "^tool_")
    marlix_windows_test_program(${src})
  endif()
endforeach()

# ---------------------------------------------------------------- Windows form
file(GLOB MARLIX_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/*_test.cpp)
foreach(src ${MARLIX_WINDOWS_TEST_SOURCES})
  marlix_windows_test_program(${src})
endforeach()
# The second process of the sharing and lock tests, and the DLL the DLL test
# loads, sit beside the test programs.
add_executable(share_holder ${PROJECT_SOURCE_DIR}/tests/windows/share_holder.cpp)
target_link_libraries(share_holder PRIVATE marlix_static)
add_dependencies(windows_services_test share_holder)
add_dependencies(windows_dll_test marlix95)

# The DLL exports exactly MARLIX and _MARLIX and imports system DLLs only.
add_test(NAME Windows.DllExportsMarlixTwice
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:marlix95> -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${PROJECT_SOURCE_DIR}/tests/windows/check_dll_exports.cmake)

# marlixdemo.exe under Wine through typed input: the menu, and the bulk load
# with its rebuild on a second thread (every option at its default).
foreach(session menu_exit bulk_load)
  add_test(NAME Windows.DemoSession.${session}
    COMMAND ${CMAKE_COMMAND} -DWINE=${MARLIX_WINE} -DDEMO=$<TARGET_FILE:marlixdemo> -DSESSION=${session}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/demo-${session} -P ${PROJECT_SOURCE_DIR}/tests/windows/demo_session.cmake)
  set_tests_properties(Windows.DemoSession.${session} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${MARLIX_WINEPREFIX}" FIXTURES_REQUIRED WinePrefix TIMEOUT 300)
endforeach()

# Runs window tests of the Windows build under Wine with the screen at another
# DPI: the prefix's LogPixels is set for the run and taken back after it,
# whatever the run's outcome.
#   cmake -DWINE=wine64 -DPROGRAM=korvane_gui_tests.exe -DDPI=144 -DFILTER=pattern -P run_at_dpi.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v WINE PROGRAM DPI FILTER)
  if(NOT ${v})
    message(FATAL_ERROR "usage: cmake -DWINE=wine64 -DPROGRAM=tests.exe -DDPI=144 -DFILTER=pattern -P run_at_dpi.cmake")
  endif()
endforeach()
get_filename_component(wine_folder ${WINE} DIRECTORY)
find_program(wineserver NAMES wineserver HINTS ${wine_folder} /usr/lib/wine)
set(key "HKCU\\Control Panel\\Desktop")

# A Wine server started here has no display (this script runs without one
# only when nobody gave it one): it must end before the program's comes up,
# or the program's windows would belong to a desktop that can't show any.
function(end_wine_server)
  if(wineserver)
    execute_process(COMMAND ${wineserver} -w)
  endif()
endfunction()

execute_process(COMMAND ${WINE} reg add ${key} /v LogPixels /t REG_DWORD /d ${DPI} /f
                RESULT_VARIABLE added OUTPUT_QUIET ERROR_QUIET)
end_wine_server()
if(NOT added EQUAL 0)
  message(FATAL_ERROR "can't set LogPixels in the Wine prefix")
endif()
set(ENV{KORVANE_TEST_DPI} ${DPI})
execute_process(COMMAND ${WINE} ${PROGRAM} --gtest_filter=${FILTER} RESULT_VARIABLE status)
execute_process(COMMAND ${WINE} reg delete ${key} /v LogPixels /f OUTPUT_QUIET ERROR_QUIET)
end_wine_server()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tests at ${DPI} DPI failed (${status})")
endif()

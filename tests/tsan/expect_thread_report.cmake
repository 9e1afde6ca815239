# Runs a program that holds a deliberate data race and passes only when
# ThreadSanitizer reported it and the program failed because of it.
# cmake -DPROGRAM=<binary> -DRACING=<function of the racing frame> -P expect_thread_report.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT err MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "no data race was reported (exit ${rc}):\n${out}\n${err}")
endif()
if(NOT err MATCHES "${RACING}")
  message(FATAL_ERROR "the report does not name ${RACING}:\n${err}")
endif()
if(NOT rc EQUAL 66)
  message(FATAL_ERROR "the race was reported but the program exited ${rc}, not 66:\n${out}\n${err}")
endif()
message(STATUS "reported, and the program failed (exit 66)")

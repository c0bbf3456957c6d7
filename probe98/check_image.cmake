# Refuses a QIVGBE98.DLL that an installer should not get: one with an import table or with a
# .data or .bss section (the library keeps no state).
execute_process(COMMAND ${OBJDUMP} -p -h ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${DLL}")
endif()
if(dump MATCHES "Entry 1 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Import Directory")
  message(FATAL_ERROR "${DLL} has an import table")
endif()
if(dump MATCHES "\n +[0-9]+ \\.(data|bss|idata) ")
  message(FATAL_ERROR "${DLL} has a writable data or import section")
endif()

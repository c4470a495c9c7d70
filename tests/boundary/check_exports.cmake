# Checks the product library's boundary from its binary:
#   - it defines exactly the dynamic symbols / exports getModuleProperties and
#     makeModule, undecorated (no leading underscore, no @N stdcall suffix);
#   - on Windows, it is a 32-bit DLL and imports only DLLs that every Windows
#     installation ships.
#
# cmake -DLIBRARY=<file> -DKIND=elf|pe -DTOOL=<nm or objdump> -P check_exports.cmake

cmake_minimum_required(VERSION 3.20)

set(expected_exports getModuleProperties makeModule)
# Lower-case names. Anything else (libwinpthread-1.dll, libstdc++-6.dll,
# libgcc_s_*.dll, a debug CRT) would have to be shipped beside the module.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll)

foreach(v LIBRARY KIND TOOL)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()
if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no such file: ${LIBRARY}")
endif()

set(failures "")

if(KIND STREQUAL "elf")
  execute_process(COMMAND "${TOOL}" -D --defined-only "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${rc}) on ${LIBRARY}")
  endif()
  set(exports "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>[@version]"
    if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
      set(type "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      list(APPEND exports "${name}")
      if(NOT type STREQUAL "T")
        string(APPEND failures "  ${name} is of type ${type}, not a function in .text\n")
      endif()
    endif()
  endforeach()
elseif(KIND STREQUAL "pe")
  execute_process(COMMAND "${TOOL}" -p "${LIBRARY}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed (${rc}) on ${LIBRARY}")
  endif()
  # Export names: the rows of "[Ordinal/Name Pointer] Table" up to the next
  # blank line.
  set(exports "")
  set(imports "")
  set(in_names FALSE)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" name)
      list(APPEND exports "${name}")
    elseif(in_names AND line MATCHES "^[ \t\r]*$")
      set(in_names FALSE)
    endif()
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll)
      string(TOLOWER "${dll}" dll)
      list(APPEND imports "${dll}")
    endif()
  endforeach()
  if(NOT listing MATCHES "file format pei-i386" OR NOT listing MATCHES "Magic[ \t]+010b")
    string(APPEND failures "  not a 32-bit (PE32, i386) library\n")
  endif()
  if(NOT listing MATCHES "There is an export table")
    string(APPEND failures "  no export table\n")
  endif()
  foreach(dll IN LISTS imports)
    if(NOT dll IN_LIST system_dlls)
      string(APPEND failures "  imports ${dll}, which Windows does not ship\n")
    endif()
  endforeach()
  message(STATUS "imported DLLs: ${imports}")
else()
  message(FATAL_ERROR "KIND must be elf or pe, not ${KIND}")
endif()

list(SORT exports)
set(sorted_expected ${expected_exports})
list(SORT sorted_expected)
if(NOT exports STREQUAL sorted_expected)
  string(APPEND failures "  exports are [${exports}], expected exactly [${sorted_expected}]\n")
endif()
message(STATUS "exports: ${exports}")

if(failures)
  message(FATAL_ERROR "boundary check of ${LIBRARY} failed:\n${failures}")
endif()
message(STATUS "boundary of ${LIBRARY}: ok")

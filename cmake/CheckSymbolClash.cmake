# cmake -DNM=<nm> -DFIRST=<archive> -DSECOND=<archive> -P CheckSymbolClash.cmake
#
# Fails when two static archives define a global symbol of the same name, other than the
# standard library's template instantiations and the unwinder's DW.ref helpers (identical in
# both). Such a pair is what goes wrong when the whisper and llama ggml copies share a name:
# either the link fails, or, for weak symbols such as vtables, the linker silently keeps one
# copy and calls cross from one library into the other.

foreach(var NM FIRST SECOND)
  if(NOT ${var})
    message(FATAL_ERROR "CheckSymbolClash.cmake needs -D${var}=...")
  endif()
endforeach()

# The defined global symbols of one archive, each once.
function(defined_globals archive out)
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${archive}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${archive}: ${errors}")
  endif()
  # "name type [value size]" per symbol; member headers ("lib.a[obj.o]:") have no type.
  string(REGEX MATCHALL "[^\n ]+ [A-Za-z]( [^\n]*)?" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_globals(${FIRST} first)
defined_globals(${SECOND} second)
list(LENGTH first first_count)
list(LENGTH second second_count)
if(first_count EQUAL 0 OR second_count EQUAL 0)
  message(FATAL_ERROR "no symbols read from ${FIRST} (${first_count}) or ${SECOND} (${second_count})")
endif()

# A name in both lists appears twice in a row once the two are merged and sorted.
set(all ${first} ${second})
list(SORT all)
set(previous "")
set(clashes)
foreach(name IN LISTS all)
  if(name STREQUAL previous)
    # Itanium-mangled entities of namespace std or __gnu_cxx (functions, vtables, typeinfo,
    # guard variables of their local statics), and the unwinder's DW.ref.* indirections.
    if(NOT name MATCHES "^_Z(TV|TI|TS|TT|GV|TH|TW)?Z?N?[KVRO]*(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx)"
       AND NOT name MATCHES "^DW\\.ref\\.")
      list(APPEND clashes "${name}")
    endif()
  endif()
  set(previous "${name}")
endforeach()

if(clashes)
  list(JOIN clashes "\n  " text)
  message(FATAL_ERROR "symbols defined in both ${FIRST} and ${SECOND}:\n  ${text}")
endif()
message(STATUS "no clash among ${first_count} and ${second_count} global symbols")

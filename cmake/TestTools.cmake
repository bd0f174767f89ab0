# The programs that the tests on a virtual X server drive.  Configuring and
# building never need them: a test whose tools are missing is registered as
# one that ctest reports as not run, with the missing tools named, so that a
# machine without them still builds and runs everything else.

# brantisel_missing_tools(OUT tool...): the tools of the list that are not
# on the PATH, in OUT (empty when all are there).  Each one found is cached
# as BRANTISEL_TOOL_<name>.
function(brantisel_missing_tools out)
  set(missing)
  foreach(tool ${ARGN})
    string(MAKE_C_IDENTIFIER ${tool} id)
    find_program(BRANTISEL_TOOL_${id} ${tool})
    if(NOT BRANTISEL_TOOL_${id})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# brantisel_unavailable_test(NAME MISSING tool... [LABELS label...]): a test
# that only says which tools it lacks; ctest counts it as skipped.
function(brantisel_unavailable_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "MISSING;LABELS")
  list(JOIN arg_MISSING ", " tools)
  add_test(NAME ${name} COMMAND sh -c "echo 'not available: needs ${tools}, which scripts/test installs'; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

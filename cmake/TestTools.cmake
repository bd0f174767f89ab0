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

# brantisel_x_session(OUT): in OUT, the command that runs what follows it
# under an Xvfb of its own (tests/common/xvfb_session.py), with the screen
# and the settings every test on X uses: its arguments come after it.
# -noreset: Xvfb otherwise resets itself whenever its last client has gone,
# which happens between two tests of a file, and refuses the next program
# that connects during the reset.
function(brantisel_x_session out)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(${out} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/common/xvfb_session.py
      -screen 0 1280x1024x24 -noreset -- PARENT_SCOPE)
endfunction()

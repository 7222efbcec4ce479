# quv_write_help_header(M_FILE NAME OUT): the help of a command is the first
# comment block of its .m file; the .oct function carries the same text as
# its docstring, written to OUT as the C string macro <NAME>_HELP.  Used at
# configure time by the build and in script mode by make dist.
function(quv_write_help_header m_file name out)
  file(STRINGS ${m_file} lines)
  set(text "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^%")
      break()
    endif()
    string(REGEX REPLACE "^% ?" "" line "${line}")
    string(REPLACE "\\" "\\\\" line "${line}")
    string(REPLACE "\"" "\\\"" line "${line}")
    string(APPEND text "  \"${line}\\n\" \\\n")
  endforeach()
  string(TOUPPER ${name} upper)
  file(WRITE ${out} "#define ${upper}_HELP \\\n${text}  \"\"\n")
endfunction()

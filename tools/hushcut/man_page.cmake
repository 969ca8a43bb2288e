# Writes the man page hushcut.1 from the built tool's own help: the tool's, then each command's.
#   cmake -DTOOL=path [-DEMULATOR=a|b] -DVERSION=x.y.z -DOUT=hushcut.1 -P man_page.cmake
# EMULATOR: the cross-build emulator's command, its words separated by |.
set(run)
if(EMULATOR)
  string(REPLACE "|" ";" run "${EMULATOR}")
endif()
list(APPEND run "${TOOL}")
# man indents the page's text by 7 columns of a terminal's 80.
set(ENV{COLUMNS} 72)

function(help_of out)
  execute_process(COMMAND ${run} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hushcut ${ARGN} --help failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff, kept as it is laid out: backslashes escaped, no line taken as a request.
function(roff_block out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_of(main)
# The commands, from the tool's list of them.
string(REGEX MATCH "\nSubcommands:\n(.*)" list "${main}")
string(REGEX REPLACE "\n\n.*" "" list "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "(^|\n)  [a-z]+ " names "${list}")
set(commands)
foreach(n IN LISTS names)
  string(STRIP "${n}" n)
  list(APPEND commands "${n}")
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in the help of ${TOOL}")
endif()

roff_block(main_roff "${main}")
string(TIMESTAMP year "%Y")
set(page ".\\\" Made from the help of hushcut ${VERSION} at build time.\n")
string(APPEND page ".TH HUSHCUT 1 \"\" \"hushcut ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nhushcut \\- finds the silences in speech recordings and divides them "
                   "into chapters\n")
string(APPEND page ".SH SYNOPSIS\n")
foreach(c IN LISTS commands)
  string(APPEND page ".B hushcut ${c}\n.RI [ OPTIONS ]\n.br\n")
endforeach()
string(APPEND page ".SH DESCRIPTION\n${main_roff}")
foreach(c IN LISTS commands)
  help_of(text ${c})
  roff_block(text "${text}")
  string(TOUPPER "${c}" title)
  string(APPEND page ".SH \"HUSHCUT ${title}\"\n${text}")
endforeach()
file(WRITE "${OUT}" "${page}")

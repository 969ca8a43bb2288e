# Writes OUT, a header holding the page's files from DIR as NUL-terminated char arrays
# (report.js as page_report_js, ...), so the tool carries them and the files stay readable.
set(text "// Generated at build time from tools/hushcut/render/page; edit those files instead.\n")
string(APPEND text "#ifndef HUSHCUT_TOOL_PAGE_ASSETS_H\n#define HUSHCUT_TOOL_PAGE_ASSETS_H\n")
foreach(name page.html report.css report.js)
  file(READ "${DIR}/${name}" hex HEX)
  string(MAKE_C_IDENTIFIER "page_${name}" id)
  # Sixty-four bytes a line.
  string(REGEX REPLACE "(................................................................................................................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "static const char ${id}[] = {\n${bytes}0};\n")
endforeach()
string(APPEND text "#endif\n")
file(WRITE "${OUT}" "${text}")

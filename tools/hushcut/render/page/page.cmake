# The report page's files, embedded into the tool at build time as a generated header.
set(page_dir ${CMAKE_CURRENT_LIST_DIR})
set(page_header ${CMAKE_CURRENT_BINARY_DIR}/generated/page_assets.h)
add_custom_command(OUTPUT ${page_header}
  COMMAND ${CMAKE_COMMAND} -DDIR=${page_dir} -DOUT=${page_header} -P ${page_dir}/embed.cmake
  DEPENDS ${page_dir}/embed.cmake ${page_dir}/page.html ${page_dir}/report.css ${page_dir}/report.js
  COMMENT "Embedding the report page"
  VERBATIM)
target_sources(hushcut_tool PRIVATE ${page_header})
target_include_directories(hushcut_tool PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

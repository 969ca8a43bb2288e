# Fails unless the dynamic symbol table of LIB defines exactly the expected functions.
set(expected
  hush_build_analyze_json hush_clear_error hush_detect_chapters hush_opts_defaults hush_parse_opts
  hush_progress_report hush_resample_to_16k hush_set_error hush_wav_free hush_wav_read
  hush_wav_write_pcm16 hush_write_chapters_impl
  hushcut_analyze hushcut_analyze_envelope hushcut_analyze_media hushcut_analyze_pcm
  hushcut_analyze_progress hushcut_free_string hushcut_last_error hushcut_last_error_code
  hushcut_mark_media hushcut_options_json
  hushcut_reader_close hushcut_reader_open hushcut_reader_read hushcut_reader_seek
  hushcut_split_media hushcut_stream_envelope hushcut_stream_feed hushcut_stream_finish
  hushcut_stream_free hushcut_stream_new
  hushcut_version hushcut_write_chapters)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^@ ]+)")
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(kind STREQUAL "A") # the version node
      continue()
    endif()
    list(APPEND found "${name}")
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "dynamic symbols differ\n  found:    ${found}\n  expected: ${expected}")
endif()

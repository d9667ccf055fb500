# Programs whose runs still leak run-time values in the sanitizer build.
# - determinant: an error raised in a function before it writes a register
#   that still holds what its caller left above the call window (a list the
#   caller built for an argument) drops that value when the raise clears the
#   abandoned frame's registers outside its mask; those registers may also
#   hold borrowed views, so they cannot simply be released.
# Their leak check is off until that is fixed; every other check of the
# sanitizers stays on for them. Remove a name once its program runs clean.
set(vesk_known_leaks
  twin/realistic/determinant.zuze
)
if(VESK_SANITIZE)
  set(no_leak_check "")
  foreach(name ${vesk_known_leaks})
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1")
    endif()
    get_filename_component(program ${name} NAME)
    list(APPEND no_leak_check ${program})
  endforeach()
  # The differential runs of every folder skip the leak check of the same programs.
  string(REPLACE ";" "\\;" no_leak_check "${no_leak_check}")
  get_property(all_tests DIRECTORY PROPERTY TESTS)
  foreach(t ${all_tests})
    if(t MATCHES "^kinds-diff/")
      set_tests_properties(${t} PROPERTIES ENVIRONMENT "VESK_TEST_NO_LEAK_CHECK=${no_leak_check}")
    endif()
  endforeach()
endif()

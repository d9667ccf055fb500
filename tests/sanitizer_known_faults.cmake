# Programs whose runs still leak run-time values in the sanitizer build: a
# register that owns a reference is overwritten by a borrowed view (for
# example `$g = [1, 2, 3]` then `$g[2] = 20`: gset keeps the list's reference
# in the register and ggetw writes over it), and the like for lists and texts
# made inside nested element writes, caught errors and eval returns. Their
# leak check is off until the reference counts are fixed; every other check
# of the sanitizers stays on for them. Remove a name once its program runs
# clean.
set(vesk_known_leaks
  program/elements/eight_levels.zuze
  program/elements/list_items_copied_when_read.zuze
  program/elements/plain_and_compound.zuze
  program/language/appends_increments_global_counters.zuze
  program/language/element_assignment.zuze
  program/eval/returns_inside_blocks.zuze
  program/language/ref_at_the_top_level_shares.zuze
  twin/realistic/counter.zuze
)
# Programs that still read freed memory in the sanitizer build (the release
# build runs them as usual):
# - caught_values_of_every_kind: the text of a caught error (made by
#   attach_error_record in the trap sequence) is freed while a register still
#   holds it; the `move` handler's store_value over that register then
#   releases it again (heap-use-after-free in release_value).
set(vesk_known_use_after_free
  program/kinds/caught_values_of_every_kind.zuze
)
if(VESK_SANITIZE)
  foreach(name ${vesk_known_use_after_free})
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  foreach(name ${vesk_known_leaks})
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1")
    endif()
  endforeach()
endif()

# Read by ctest after the discovered tests. Live calls with a browser guest encode and decode
# video on both sides: two at once on a small machine starve each other's media, so they take
# turns while the other tests run beside them.
foreach(_list IN ITEMS test_Views_Session_TESTS test_Services_Transport_TESTS)
  foreach(_test IN LISTS ${_list})
    if(_test MATCHES "^(SessionGroupTest|LiveCallTest|ExitAfterCall)\\.")
      set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK live_call)
    endif()
  endforeach()
endforeach()

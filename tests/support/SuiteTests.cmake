# Run by ctest before it runs the tests of one test program (see zv_test with
# ZV_TEST_SUITES): lists the program's test suites and writes one CTest test per suite,
# which runs that suite's cases in one process.
#
# zv_write_suite_tests(EXE LISTING): writes the add_test lines into LISTING.
function(zv_write_suite_tests exe listing)
  # ctest reads this file without CMAKE_COMMAND set: the platform goes through ctest's own
  # environment (every test runs offscreen anyway).
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${exe}" --gtest_list_tests
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${exe} --gtest_list_tests failed (${rc}):\n${out}${err}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(content "")
  foreach(line IN LISTS lines)
    # A suite's line is its name and a dot ("Suite.", "Prefix/Suite.", maybe followed by
    # "  # TypeParam = ..."); its cases follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
        "add_test([==[${suite}]==] [==[${exe}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 900)\n")
    endif()
  endforeach()
  file(WRITE "${listing}" "${content}")
endfunction()

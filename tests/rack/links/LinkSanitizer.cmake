# The link tests once more under ThreadSanitizer, as one CTest test labelled "tsan" that the normal test
# run includes: two processors' audio threads and the link timer share the group states without a lock.
# The processor, the rack, the link table and the tests are instrumented; JUCE and the engines come
# uninstrumented from vantor_core. The tests' own watchdog ends a stuck wait, the timeout backs it up.
option(VANTOR_LINKS_TSAN "Build and run the link tests under ThreadSanitizer" ON)

if(VANTOR_LINKS_TSAN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    file(GLOB VANTOR_LINKS_TSAN_SOURCES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/source/rack/*.cpp
        ${PROJECT_SOURCE_DIR}/source/rack/graph/*.cpp
        ${PROJECT_SOURCE_DIR}/source/rack/links/*.cpp
        ${PROJECT_SOURCE_DIR}/source/rack/automation/*.cpp
        ${PROJECT_SOURCE_DIR}/source/rack/macros/*.cpp)
    file(GLOB VANTOR_LINKS_TSAN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rack/links/*.cpp)
    # The real-time probe replaces the allocator, which belongs to the sanitizer's runtime here.
    list(FILTER VANTOR_LINKS_TSAN_TESTS EXCLUDE REGEX "LinkRealtimeTest\\.cpp$")

    add_executable(vantor_links_tsan ${VANTOR_LINKS_TSAN_TESTS} ${VANTOR_LINKS_TSAN_SOURCES}
        ${CMAKE_CURRENT_SOURCE_DIR}/rack/RackTestEngines.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_compile_options(vantor_links_tsan PRIVATE -fsanitize=thread -g -O1)
    target_link_options(vantor_links_tsan PRIVATE -fsanitize=thread)
    target_link_libraries(vantor_links_tsan PRIVATE vantor_core vantor_warnings GTest::gtest)
    target_include_directories(vantor_links_tsan PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

    # The message-loop test is left out: JUCE's own timer thread, uninstrumented, ends in a way the
    # sanitizer cannot follow and reports as a race inside JUCE's shutdown.
    add_test(NAME links.threadsanitizer COMMAND vantor_links_tsan --gtest_filter=Links*:-Links.TimerRunsOnTheMessageLoop)
    set_tests_properties(links.threadsanitizer PROPERTIES
        LABELS tsan
        TIMEOUT 900
        ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()

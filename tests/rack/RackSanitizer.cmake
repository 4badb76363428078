# The rack's tests once more under ThreadSanitizer, as one CTest test labelled "tsan" that the normal
# test run includes. The rack's sources and its tests are instrumented; JUCE and the engines come
# uninstrumented from vantor_core. The tests' own watchdog ends a stuck wait, the timeout backs it up.
option(VANTOR_RACK_TSAN "Build and run the rack tests under ThreadSanitizer" ON)

if(VANTOR_RACK_TSAN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    file(GLOB VANTOR_RACK_TSAN_SOURCES CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/source/rack/*.cpp ${PROJECT_SOURCE_DIR}/source/rack/graph/*.cpp)
    file(GLOB VANTOR_RACK_TSAN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rack/*.cpp)
    # The real-time probe replaces the allocator, which belongs to the sanitizer's runtime here.
    list(FILTER VANTOR_RACK_TSAN_TESTS EXCLUDE REGEX "RackRealtimeTest\\.cpp$")

    add_executable(vantor_rack_tsan ${VANTOR_RACK_TSAN_TESTS} ${VANTOR_RACK_TSAN_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_compile_options(vantor_rack_tsan PRIVATE -fsanitize=thread -g -O1)
    target_link_options(vantor_rack_tsan PRIVATE -fsanitize=thread)
    target_link_libraries(vantor_rack_tsan PRIVATE vantor_core vantor_warnings GTest::gtest)
    target_include_directories(vantor_rack_tsan PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

    add_test(NAME rack.threadsanitizer COMMAND vantor_rack_tsan --gtest_filter=Rack*)
    set_tests_properties(rack.threadsanitizer PROPERTIES
        LABELS tsan
        TIMEOUT 900
        ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endif()

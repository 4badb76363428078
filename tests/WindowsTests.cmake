# The unit suite built for 64-bit Windows (a MinGW-w64 cross build), run under Wine by
# scripts/test-windows.sh. Paths baked in for the tests are the build machine's, seen from Wine
# through its Z: drive.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

file(GLOB_RECURSE VANTOR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
list(FILTER VANTOR_TEST_SOURCES EXCLUDE REGEX "/(realtime|vst3)/")

add_executable(vantor_tests ${VANTOR_TEST_SOURCES} realtime/RealtimeProbe.cpp)
target_link_libraries(vantor_tests PRIVATE vantor_core vantor_warnings gtest)
target_include_directories(vantor_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# Strict C++ hides the C library's M_PI and friends on Windows unless asked for.
target_compile_definitions(vantor_tests PRIVATE _USE_MATH_DEFINES)
# The real-time probe's allocation, lock and wait counting: every reference to these functions in the
# executable (the system's code, JUCE, the C++ library, winpthread) reaches the probe's __wrap_ form.
set(wrapped malloc calloc realloc free
    pthread_mutex_lock pthread_mutex_trylock pthread_mutex_timedlock
    pthread_rwlock_rdlock pthread_rwlock_tryrdlock pthread_rwlock_timedrdlock
    pthread_rwlock_wrlock pthread_rwlock_trywrlock pthread_rwlock_timedwrlock
    pthread_spin_lock pthread_spin_trylock pthread_cond_wait pthread_cond_timedwait
    sem_wait sem_trywait sem_timedwait nanosleep sched_yield)
list(TRANSFORM wrapped PREPEND "LINKER:--wrap=")
target_link_options(vantor_tests PRIVATE ${wrapped})

add_dependencies(vantor_tests vantor_products vantor_host vantor_requests vantor_module_metadata)
target_compile_definitions(vantor_tests PRIVATE
    VANTOR_BUNDLES_TSV="Z:${PROJECT_BINARY_DIR}/bundles.tsv"
    VANTOR_HOST_PATH="Z:$<TARGET_FILE:vantor_host>"
    VANTOR_REQUESTS_PATH="Z:$<TARGET_FILE:vantor_requests>"
    VANTOR_FIXTURES_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}/plugin/fixtures"
    VANTOR_MODULE_METADATA="Z:${VANTOR_MODULE_METADATA}"
    VANTOR_NULL_REFERENCES_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}/kit/references"
    VANTOR_FACTORY_IRS_DIR="Z:${PROJECT_SOURCE_DIR}/project/irs")
add_custom_command(TARGET vantor_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/project/irs $<TARGET_FILE_DIR:vantor_tests>/irs)

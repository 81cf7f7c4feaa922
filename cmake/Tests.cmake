# Tests: every folder tests/unit/<label> and tests/integration/<label> is one
# GoogleTest executable whose cases carry the CTest label <label>.
#   unit:        links the core and the core test support only (no toolkit)
#   integration: links every layer and the fake relay
#   bench:       tests/bench/<name>.cpp, Google Benchmark executables
include(GoogleTest)

file(GLOB support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(wistrel_test_support STATIC ${support_sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(wistrel_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(wistrel_test_support PUBLIC wistrel_core GTest::gtest GTest::gmock)

file(GLOB support_net_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/net/*.cpp)
add_library(wistrel_test_net STATIC ${support_net_sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(wistrel_test_net PUBLIC wistrel_test_support wistrel_network wistrel_linux)

# In a sanitizer build every test runs with the suppressions of its sanitizer:
# reports from system libraries, each listed with its reason. ThreadSanitizer
# would end the children that QProcess forks from a threaded test before they
# reach their exec (die_after_fork).
set(WISTREL_TEST_ENVIRONMENT "")
if(WISTREL_SANITIZE STREQUAL "thread")
  set(WISTREL_TEST_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp die_after_fork=0")
elseif(WISTREL_SANITIZE STREQUAL "address")
  # Full unwinding, so a leak shows the frames a suppression can name.
  set(WISTREL_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp fast_unwind_on_malloc=0")
endif()

# Integration labels that drive or grab the X server's keyboard, pointer, focus or
# clipboard, or switch the desktop's accessibility: their tests never run at the
# same time as each other.
set(WISTREL_X11_INPUT_LABELS hotkey insertion e2e ui app panel corrections startup desktop)

function(wistrel_add_test_dirs kind)
  file(GLOB label_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/${kind}/*)
  foreach(dir ${label_dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(label ${dir} NAME)
    file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT test_sources)
      continue()
    endif()
    set(target ${kind}_${label})
    add_executable(${target} ${test_sources})
    if(kind STREQUAL "unit")
      target_link_libraries(${target} PRIVATE wistrel_test_support GTest::gmock_main)
      set(lock "")
    else()
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      target_link_libraries(${target} PRIVATE wistrel_test_net wistrel_views wistrel_linux wistrel_network
        Qt6::Test GTest::gmock_main)
      # Small applications the tests start: <dir>/helpers/<name>.cpp, built next
      # to the test program, whose folder it finds in WISTREL_TEST_HELPER_DIR;
      # the scripts are under WISTREL_SOURCE_DIR.
      file(GLOB helper_sources CONFIGURE_DEPENDS ${dir}/helpers/*.cpp)
      foreach(helper ${helper_sources})
        get_filename_component(helper_name ${helper} NAME_WE)
        add_executable(${target}_${helper_name} ${helper})
        set_target_properties(${target}_${helper_name} PROPERTIES AUTOMOC ON OUTPUT_NAME ${helper_name})
        # Gtk<name>.cpp is a GTK 3 application; the others are Qt ones. Both may
        # speak raw Xlib.
        if(helper_name MATCHES "^Gtk")
          target_link_libraries(${target}_${helper_name} PRIVATE PkgConfig::GTK3 nlohmann_json::nlohmann_json)
        else()
          target_link_libraries(${target}_${helper_name} PRIVATE Qt6::Widgets)
        endif()
        target_link_libraries(${target}_${helper_name} PRIVATE X11::X11)
        add_dependencies(${target} ${target}_${helper_name})
      endforeach()
      target_compile_definitions(${target} PRIVATE WISTREL_TEST_HELPER_DIR="$<TARGET_FILE_DIR:${target}>"
        WISTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      # One lock name per test: gtest_discover_tests keeps only the first item
      # of a list-valued property. x11-input also serialises the label's own cases.
      set(lock "${kind}-${label}")
      if(label IN_LIST WISTREL_X11_INPUT_LABELS)
        set(lock x11-input)
      endif()
    endif()
    set(properties LABELS "${label}" TIMEOUT 300)
    if(lock)
      list(APPEND properties RESOURCE_LOCK "${lock}")
    endif()
    if(WISTREL_TEST_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${WISTREL_TEST_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${label}."
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ${properties})
  endforeach()
endfunction()

wistrel_add_test_dirs(unit)
wistrel_add_test_dirs(integration)
wistrel_add_test_dirs(e2e)
# The correction detector's desktop test edits the insertion tests' Qt window;
# the test support's own tests and the application's quit tests start it too.
foreach(user integration_corrections integration_desktop integration_app)
  if(TARGET ${user} AND TARGET integration_insertion_InsertionTargetWindow)
    add_dependencies(${user} integration_insertion_InsertionTargetWindow)
  endif()
endforeach()
# The application tests start the application binary.
if(TARGET integration_app)
  add_dependencies(integration_app wistrel)
endif()

# The insertion tests' Qt target window, also driven by the e2e tests and the
# benchmarks; the e2e tests start the application binary itself.
set(WISTREL_TARGET_WINDOW integration_insertion_InsertionTargetWindow)
if(TARGET e2e_e2e)
  add_dependencies(e2e_e2e wistrel ${WISTREL_TARGET_WINDOW})
  target_compile_definitions(e2e_e2e PRIVATE WISTREL_BINARY="$<TARGET_FILE:wistrel>"
    WISTREL_TARGET_WINDOW="$<TARGET_FILE:${WISTREL_TARGET_WINDOW}>")
endif()

# Benchmarks that drive the X server's keyboard, focus or clipboard.
set(WISTREL_X11_INPUT_BENCHMARKS text_insertion application main_thread)
# Arguments of their run in the suite, where they only have to keep working.
set(WISTREL_BENCH_SUITE_ARGS_application --dictations=2)
set(WISTREL_BENCH_SUITE_ARGS_main_thread --dictations=2)

file(GLOB bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/bench/*.cpp)
foreach(src ${bench_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE wistrel_test_net wistrel_views wistrel_linux wistrel_network
    benchmark::benchmark)
  add_dependencies(bench_${name} wistrel ${WISTREL_TARGET_WINDOW})
  target_compile_definitions(bench_${name} PRIVATE WISTREL_BINARY="$<TARGET_FILE:wistrel>"
    WISTREL_TARGET_WINDOW="$<TARGET_FILE:${WISTREL_TARGET_WINDOW}>")
  # Benchmarks run once in the test suite so that they keep working; their
  # numbers are read from their own output, never asserted.
  add_test(NAME bench.${name} COMMAND bench_${name} --benchmark_min_time=0.05 ${WISTREL_BENCH_SUITE_ARGS_${name}})
  set(lock bench)
  if(name IN_LIST WISTREL_X11_INPUT_BENCHMARKS)
    list(APPEND lock x11-input)
  endif()
  set_tests_properties(bench.${name} PROPERTIES LABELS "bench" RESOURCE_LOCK "${lock}" TIMEOUT 300
    ENVIRONMENT "${WISTREL_TEST_ENVIRONMENT}")
endforeach()

# The core must not reach a toolkit, X11, AT-SPI, PortAudio or Asio header.
add_test(NAME build.core_includes_no_toolkit
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-core-includes ${PROJECT_SOURCE_DIR})
set_tests_properties(build.core_includes_no_toolkit PROPERTIES LABELS "build")

# Screenshot programs: tests/screenshots/<name>.cpp draws views offscreen over
# fake state; scripts/screenshots runs each of them with its output folder.
file(GLOB screenshot_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/screenshots/*.cpp)
foreach(src ${screenshot_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(screenshots_${name} ${src})
  set_target_properties(screenshots_${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(screenshots_${name} PRIVATE wistrel_test_support wistrel_views wistrel_linux)
endforeach()

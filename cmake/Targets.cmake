# The toolkit-free core: standard C++ plus the few libraries it may use directly
# (JSON, ICU, SQLite, header-only Boost.Uuid). It links no toolkit, so a Qt, X11,
# AT-SPI, PortAudio or Asio include cannot build here (checked by the `build` test).
set(WISTREL_CORE_DIRS Runtime App Engines Managers Services Utils Models Views Platform)
set(core_sources)
foreach(dir ${WISTREL_CORE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  list(APPEND core_sources ${dir_sources})
endforeach()
add_library(wistrel_core STATIC ${core_sources})
target_include_directories(wistrel_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(wistrel_core PUBLIC
  WISTREL_DEFAULT_RELAY_URL="${WISTREL_DEFAULT_RELAY_URL}"
  WISTREL_VERSION="${PROJECT_VERSION}")
target_link_libraries(wistrel_core PUBLIC Threads::Threads nlohmann_json::nlohmann_json
  ICU::uc ICU::i18n SQLite::SQLite3)
# Boost.Uuid only: the include path is the system one, no Boost library is linked.

# The network transport on Boost.Beast/Asio and OpenSSL (its implementation is
# compiled once, in one source file).
file(GLOB network_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Platform/Network/*.cpp)
add_library(wistrel_network STATIC ${network_sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
target_compile_definitions(wistrel_network PUBLIC BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(wistrel_network PUBLIC wistrel_core Boost::headers OpenSSL::SSL OpenSSL::Crypto)

# The Linux implementations of the ports.
file(GLOB linux_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Platform/Linux/*.cpp)
add_library(wistrel_linux STATIC ${linux_sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
set_target_properties(wistrel_linux PROPERTIES AUTOMOC ON)
target_link_libraries(wistrel_linux PUBLIC wistrel_core
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::DBus qt6keychain
  X11::X11 X11::Xtst X11::Xi X11::xcb PkgConfig::ATSPI PkgConfig::GIO PkgConfig::PORTAUDIO PkgConfig::SOXR PkgConfig::PULSE wistrel_sphinx)

# The Qt views.
file(GLOB views_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/Views/Qt/*.cpp)
add_library(wistrel_views STATIC ${views_sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
set_target_properties(wistrel_views PROPERTIES AUTOMOC ON)
target_link_libraries(wistrel_views PUBLIC wistrel_core wistrel_linux Qt6::Widgets)

# The application.
add_executable(wistrel ${PROJECT_SOURCE_DIR}/src/main.cpp ${PROJECT_SOURCE_DIR}/src/WistrelApp.cpp)
set_target_properties(wistrel PROPERTIES AUTOMOC ON)
target_link_libraries(wistrel PRIVATE wistrel_views wistrel_linux wistrel_network wistrel_core)
target_compile_definitions(wistrel PRIVATE WISTREL_UPDATE_FEED_URL="${WISTREL_UPDATE_FEED_URL}")

# The application icon: the idle waveform shape as SVG, written by a small
# program from the same geometry the tray icon draws.
add_executable(wistrel_icon_svg ${PROJECT_SOURCE_DIR}/tools/wistrel-icon-svg.cpp)
target_link_libraries(wistrel_icon_svg PRIVATE wistrel_core)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/wistrel.svg
  COMMAND wistrel_icon_svg > ${PROJECT_BINARY_DIR}/wistrel.svg
  DEPENDS wistrel_icon_svg VERBATIM)
add_custom_target(wistrel_icon ALL DEPENDS ${PROJECT_BINARY_DIR}/wistrel.svg)

# Installing: the executable, its desktop entry and the icon in their XDG places.
# The entry is written at install time, so that it names the executable under
# the prefix actually installed to (cmake --install --prefix).
include(GNUInstallDirs)
install(TARGETS wistrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(WISTREL_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/wistrel.desktop.in\")
  set(WISTREL_ENTRY_STAGING \"${PROJECT_BINARY_DIR}/install\")
  set(WISTREL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(WISTREL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")
")
install(FILES ${PROJECT_BINARY_DIR}/wistrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages, shell completions, the udev rule, the install layout and the
# Debian packages (CPack). Included at the end of the top-level CMakeLists.txt.
#
# Installed layout (prefix /usr in the packages):
#   bin/qrv_prog7, bin/qrv_prog7_sim
#   lib/qrv_prog7/programmer/...        the shipped firmware packages; the tool
#                                       finds them from its bin folder
#   lib/udev/rules.d/70-qrv-prog7.rules
#   share/man/man1/*.1.gz, share/doc/<package>/{copyright,changelog.gz}
#   share/bash-completion/completions/qrv_prog7,
#   share/zsh/vendor-completions/_qrv_prog7,
#   share/fish/vendor_completions.d/qrv_prog7.fish

# The tool's version, as --version shows it.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/cli/Constants.h qrv_version_line
     REGEX "MY_VERSION = \"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" QRV_VERSION "${qrv_version_line}")
if(NOT QRV_VERSION)
  message(FATAL_ERROR "MY_VERSION not found in src/cli/Constants.h")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/cli/Constants.h)

# The page's date: SOURCE_DATE_EPOCH when set (reproducible builds), else today.
string(TIMESTAMP QRV_DOCS_DATE "%Y-%m-%d" UTC)

# The generator reads the command table through the CLI library.
file(GLOB qrv_docs_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/docs/*.cpp)
add_library(qrv_docs STATIC ${qrv_docs_srcs})
target_link_libraries(qrv_docs PUBLIC qrv_cli_lib)
add_executable(qrv_make_docs ${CMAKE_SOURCE_DIR}/tools/make_docs.cpp)
target_link_libraries(qrv_make_docs PRIVATE qrv_docs)

set(QRV_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(qrv_docs_plain ${QRV_DOCS_DIR}/qrv_prog7.1 ${QRV_DOCS_DIR}/qrv_prog7.bash
                   ${QRV_DOCS_DIR}/_qrv_prog7 ${QRV_DOCS_DIR}/qrv_prog7.fish
                   ${QRV_DOCS_DIR}/70-qrv-prog7.rules)
add_custom_command(
  OUTPUT ${qrv_docs_plain}
  COMMAND qrv_make_docs ${QRV_DOCS_DIR} ${CMAKE_SOURCE_DIR}/packaging ${QRV_DOCS_DATE}
  DEPENDS qrv_make_docs ${CMAKE_SOURCE_DIR}/packaging/qrv_prog7.1.in
          ${CMAKE_SOURCE_DIR}/packaging/70-qrv-prog7.rules.in
  COMMENT "Generating the manual page, shell completions and udev rule"
  VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/packaging/qrv_prog7_sim.1.in ${QRV_DOCS_DIR}/qrv_prog7_sim.1 @ONLY)

# Debian wants manual pages and changelogs compressed with gzip -9, without
# the time stamp (-n) so that the packages build reproducibly.
find_program(QRV_GZIP gzip REQUIRED)
set(qrv_docs_gz "")
foreach(pair "qrv_prog7.1|${QRV_DOCS_DIR}/qrv_prog7.1" "qrv_prog7_sim.1|${QRV_DOCS_DIR}/qrv_prog7_sim.1"
             "changelog|${CMAKE_SOURCE_DIR}/packaging/changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(
    OUTPUT ${QRV_DOCS_DIR}/${name}.gz
    COMMAND sh -c "${QRV_GZIP} -n -9 -c \"$0\" > \"$1\"" ${source} ${QRV_DOCS_DIR}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  list(APPEND qrv_docs_gz ${QRV_DOCS_DIR}/${name}.gz)
endforeach()
add_custom_target(qrv_docs_generated ALL DEPENDS ${qrv_docs_plain} ${qrv_docs_gz})

if(QRV_BUILD_TESTS)
  # The generator's own tests; gtest's targets are local to tests/, so they
  # are looked up here again.
  find_package(GTest REQUIRED)
  file(GLOB qrv_docs_test_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/docs/*.cpp)
  qrv_test(unit_docs unit SOURCES ${qrv_docs_test_srcs} LIBS qrv_docs)
  target_include_directories(unit_docs PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(unit_docs PRIVATE -O0)
  target_compile_definitions(unit_docs PRIVATE QRV_PROG7_BIN="$<TARGET_FILE:qrv_prog7>"
                             QRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(unit_docs qrv_prog7)
endif()

# Installation: two components, one package each.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Fixed, not CMAKE_INSTALL_LIBDIR: the tool looks for lib/qrv_prog7 beside
# its bin folder, whatever the system's library folder is called.
set(qrv_data_dir lib/qrv_prog7)
install(TARGETS qrv_prog7 RUNTIME DESTINATION bin COMPONENT tool)
install(DIRECTORY ${CMAKE_BINARY_DIR}/programmer DESTINATION ${qrv_data_dir} COMPONENT tool
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN ".generated" EXCLUDE)
install(FILES ${QRV_DOCS_DIR}/70-qrv-prog7.rules DESTINATION lib/udev/rules.d COMPONENT tool)
install(FILES ${QRV_DOCS_DIR}/qrv_prog7.1.gz DESTINATION share/man/man1 COMPONENT tool)
install(FILES ${QRV_DOCS_DIR}/qrv_prog7.bash DESTINATION share/bash-completion/completions
        RENAME qrv_prog7 COMPONENT tool)
install(FILES ${QRV_DOCS_DIR}/_qrv_prog7 DESTINATION share/zsh/vendor-completions COMPONENT tool)
install(FILES ${QRV_DOCS_DIR}/qrv_prog7.fish DESTINATION share/fish/vendor_completions.d
        COMPONENT tool)
install(TARGETS qrv_prog7_sim RUNTIME DESTINATION bin COMPONENT sim)
install(FILES ${QRV_DOCS_DIR}/qrv_prog7_sim.1.gz DESTINATION share/man/man1 COMPONENT sim)
foreach(component_package "tool|qrv-prog7" "sim|qrv-prog7-sim")
  string(REPLACE "|" ";" component_package "${component_package}")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${QRV_DOCS_DIR}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

# The Debian packages: qrv-prog7_<version>_<arch>.deb and
# qrv-prog7-sim_<version>_<arch>.deb (scripts/package builds them).
set(QRV_PACKAGE_MAINTAINER "Quorvia <support@quorvia.com>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrv-prog7)
set(CPACK_PACKAGE_VENDOR Quorvia)
set(CPACK_PACKAGE_VERSION ${QRV_VERSION})
set(CPACK_PACKAGE_CONTACT "${QRV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QRV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QRV_HELP_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qrv-prog7)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME qrv-prog7-sim)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION electronics)
# The virtual programmer is for trying the tool: suggest it, nothing more.
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS qrv-prog7-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_ENHANCES qrv-prog7)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "flash and test EFR32 chips through the Quorvia USB programmer
qrv_prog7 drives the Quorvia USB programmer over its serial port: it reports
the programmer and the connected EFR32 target, reads, erases and writes the
target's flash, builds and unpacks pkqrv firmware packages, manages the
programmer's keys, slots and presets, runs production flashing with Z-Wave
SmartStart QR codes, radio tests and radio tuning, and lends the target's UART
over WebSocket.
.
The package holds the RAM bootloader and radio tuning firmware the tool
installs into targets, a udev rule that gives the logged-in user access to the
programmer, the manual page, and bash, zsh and fish completion.")
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "virtual Quorvia USB programmer for qrv_prog7
qrv_prog7_sim serves the programmer box's side of its protocol on a
pseudo-terminal, with a simulated EFR32 target, so that qrv_prog7 can be
tried, demonstrated and trained on without hardware. Faults can be injected
and the box's state kept between runs.")
include(CPack)

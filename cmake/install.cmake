# Install and export rules: the header, both libraries, the tool and its
# manual page, a CMake package and a pkg-config file, under GNU directories.
include(CMakePackageConfigHelpers)

set(BPFDUMP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bpfdump)

install(TARGETS bpfdump bpfimage
	EXPORT bpfdumpTargets
	LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
	ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
	RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
	PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET bpf-dump)
	install(TARGETS bpf-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
	install(FILES ${PROJECT_SOURCE_DIR}/tools/bpf-dump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT bpfdumpTargets
	NAMESPACE bpfdump::
	FILE bpfdumpTargets.cmake
	DESTINATION ${BPFDUMP_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/bpfdumpConfig.cmake.in
	${PROJECT_BINARY_DIR}/bpfdumpConfig.cmake
	INSTALL_DESTINATION ${BPFDUMP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bpfdumpConfigVersion.cmake
	COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/bpfdumpConfig.cmake ${PROJECT_BINARY_DIR}/bpfdumpConfigVersion.cmake
	DESTINATION ${BPFDUMP_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/bpfdump.pc.in ${PROJECT_BINARY_DIR}/bpfdump.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/bpfdump.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Install and export rules: the header, both libraries, the tool and its
# manual page, a CMake package and a pkg-config file, under GNU directories.
include(CMakePackageConfigHelpers)

set(BPFDUMP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bpfdump)

install(TARGETS bpfdump bpfimage bpfcheck bpfrun
	EXPORT bpfdumpTargets
	LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
	ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
	RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
	PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET bpf-dump)
	# The installed tool finds the libraries installed beside it, under any prefix.
	file(RELATIVE_PATH BPFDUMP_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
	set_target_properties(bpf-dump PROPERTIES INSTALL_RPATH "$ORIGIN/${BPFDUMP_BIN_TO_LIB}")
	install(TARGETS bpf-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
	install(FILES ${PROJECT_BINARY_DIR}/tools/bpf-dump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT bpfdumpTargets
	NAMESPACE bpfdump::
	FILE bpfdumpTargets.cmake
	DESTINATION ${BPFDUMP_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/bpfdumpConfig.cmake.in
	${PROJECT_BINARY_DIR}/bpfdumpConfig.cmake
	INSTALL_DESTINATION ${BPFDUMP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/bpfdumpConfigVersion.cmake
	COMPATIBILITY ${BPFDUMP_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/bpfdumpConfig.cmake ${PROJECT_BINARY_DIR}/bpfdumpConfigVersion.cmake
	DESTINATION ${BPFDUMP_CMAKE_DIR})

# The pkg-config file finds the prefix from where it is installed, so the
# tree can be installed under any --prefix or moved.
set(BPFDUMP_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${BPFDUMP_PC_DIR}")
	set(BPFDUMP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
	file(RELATIVE_PATH BPFDUMP_PC_UP "/prefix/${BPFDUMP_PC_DIR}" "/prefix")
	string(REGEX REPLACE "/$" "" BPFDUMP_PC_UP "${BPFDUMP_PC_UP}")
	set(BPFDUMP_PC_PREFIX "\${pcfiledir}/${BPFDUMP_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
	if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
		set(BPFDUMP_PC_${kind} "${CMAKE_INSTALL_${kind}}")
	else()
		set(BPFDUMP_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
	endif()
endforeach()
# One file for each library, so that a caller can take libbpfdump alone and
# link a bpf_image of its own, and bpfdump for both.
foreach(pc IN ITEMS bpfdump bpfdump-dump bpfdump-image bpfdump-check bpfdump-run)
	configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
	install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${BPFDUMP_PC_DIR})
endforeach()

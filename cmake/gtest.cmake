# GoogleTest: the installed package where there is one for the target, else
# the distribution's source package built along with the project (as when
# cross-compiling).
include(GoogleTest)
if(NOT TARGET GTest::gtest_main)
	find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest_main)
	set(BPFDUMP_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
	if(NOT EXISTS "${BPFDUMP_GTEST_SOURCE}/CMakeLists.txt")
		message(FATAL_ERROR "GoogleTest not found: install libgtest-dev or googletest")
	endif()
	set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
	set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
	set(BUILD_SHARED_LIBS_SAVED ${BUILD_SHARED_LIBS})
	set(BUILD_SHARED_LIBS OFF)
	add_subdirectory(${BPFDUMP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
	set(BUILD_SHARED_LIBS ${BUILD_SHARED_LIBS_SAVED})
	if(NOT TARGET GTest::gtest_main) # recent GoogleTest defines the aliases itself
		add_library(GTest::gtest_main ALIAS gtest_main)
	endif()
endif()

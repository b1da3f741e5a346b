cmake_minimum_required(VERSION 3.25)
# On a target with 32-bit file offsets the tool must use the 64-bit file
# functions, so that inputs over 2 GiB open: none of the functions below may
# be imported in its 32-bit form, and fopen64 must be.
execute_process(COMMAND ${NM} -D --undefined-only ${TOOL} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "nm failed on ${TOOL}")
endif()
string(REGEX MATCHALL "U [A-Za-z0-9_]+" imports "${listing}")
list(TRANSFORM imports REPLACE "^U " "")
foreach(function fopen freopen fstat stat lstat open openat lseek pread pwrite mmap ftello fseeko ftruncate)
	if(function IN_LIST imports)
		message(FATAL_ERROR "${TOOL} imports ${function}, not ${function}64:\n${listing}")
	endif()
endforeach()
if(NOT "fopen64" IN_LIST imports)
	message(FATAL_ERROR "${TOOL} does not import fopen64:\n${listing}")
endif()
message(STATUS "${TOOL}: 64-bit file functions only")

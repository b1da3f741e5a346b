# Warnings for the project's own targets; BPFDUMP_WERROR makes them fatal.
add_library(bpfdump_warnings INTERFACE)
target_compile_options(bpfdump_warnings INTERFACE
	-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
	-Wcast-qual -Wformat=2 -Wundef -Wmissing-declarations
	$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>
	$<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes -Wmissing-prototypes>
	$<$<BOOL:${BPFDUMP_WERROR}>:-Werror>)

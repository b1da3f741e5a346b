// The kernel's interfaces pass some numbers where their C declarations have
// pointers (ptrace's data, another process's addresses); the one cast lives here.
#ifndef KERNEL_ARGS_H
#define KERNEL_ARGS_H

#include <cstdint>

namespace bpf {

inline void *as_pointer(std::uintptr_t value)
{
	// The kernel reads the pointer as the number it is.
	// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
	return reinterpret_cast<void *>(value);
}

} // namespace bpf

#endif

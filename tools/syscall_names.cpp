#include "syscall_names.h"

#ifdef BPFDUMP_LIBSECCOMP
#include <cstdlib>
#include <memory>
#include <seccomp.h>
#endif

namespace bpf {

#ifdef BPFDUMP_LIBSECCOMP

// libseccomp's architecture tokens are the kernel's AUDIT_ARCH_ values.
std::optional<std::uint32_t> syscall_number(std::string_view name, std::uint32_t arch)
{
	const int nr = seccomp_syscall_resolve_name_arch(arch, std::string(name).c_str());
	if (nr < 0) // unknown, or a pseudo-number for a call the architecture lacks
		return std::nullopt;
	return static_cast<std::uint32_t>(nr);
}

std::string syscall_name(std::uint32_t nr, std::uint32_t arch)
{
	// A larger number would turn negative in the cast to int, the range where libseccomp keeps its
	// pseudo-numbers.
	if (nr > 0x7fffffff)
		return {};
	// The library allocates the name and leaves freeing it to the caller; the text is copied
	// before the pointer goes away.
	const std::unique_ptr<char, decltype(&std::free)> name(
		seccomp_syscall_resolve_num_arch(arch, static_cast<int>(nr)), &std::free);
	return name ? std::string(name.get()) : std::string();
}

std::string syscall_names_source()
{
	const scmp_version *v = seccomp_version();
	return "libseccomp " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
	       std::to_string(v->micro);
}

#else

std::optional<std::uint32_t> syscall_number(std::string_view /*name*/, std::uint32_t /*arch*/)
{
	return std::nullopt;
}

std::string syscall_name(std::uint32_t /*nr*/, std::uint32_t /*arch*/)
{
	return {};
}

std::string syscall_names_source()
{
	return "none (built without libseccomp: system calls by number only)";
}

#endif

} // namespace bpf

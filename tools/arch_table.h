// The architectures a system call can be made in, as the kernel names them
// in struct seccomp_data and in the audit records (AUDIT_ARCH_ values), with
// the numbers of the two calls that install a seccomp filter.
#ifndef ARCH_TABLE_H
#define ARCH_TABLE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <linux/audit.h>
#include <string_view>
#include <sys/syscall.h>

namespace bpf {

struct arch_info {
	std::uint32_t audit_arch;
	std::string_view name;
	std::string_view audit_name;
	std::uint64_t seccomp_call;
	std::uint64_t prctl_call;
};

inline constexpr std::array<arch_info, 7> arch_table{{
	{AUDIT_ARCH_X86_64, "x86_64", "AUDIT_ARCH_X86_64", 317, 157},
	{AUDIT_ARCH_I386, "i386", "AUDIT_ARCH_I386", 354, 172},
	{AUDIT_ARCH_PPC, "ppc", "AUDIT_ARCH_PPC", 358, 171},
	{AUDIT_ARCH_PPC64, "ppc64", "AUDIT_ARCH_PPC64", 358, 171},
	{AUDIT_ARCH_PPC64LE, "ppc64le", "AUDIT_ARCH_PPC64LE", 358, 171},
	{AUDIT_ARCH_AARCH64, "aarch64", "AUDIT_ARCH_AARCH64", 277, 167},
	{AUDIT_ARCH_ARM, "arm", "AUDIT_ARCH_ARM", 383, 172},
}};

#if defined(__x86_64__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_X86_64;
static_assert(__NR_seccomp == 317 && __NR_prctl == 157);
#elif defined(__i386__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_I386;
static_assert(__NR_seccomp == 354 && __NR_prctl == 172);
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_PPC64LE;
#elif defined(__powerpc64__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_PPC64;
#elif defined(__powerpc__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_PPC;
static_assert(__NR_seccomp == 358 && __NR_prctl == 171);
#elif defined(__aarch64__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_AARCH64;
static_assert(__NR_seccomp == 277 && __NR_prctl == 167);
#elif defined(__arm__)
inline constexpr std::uint32_t host_arch = AUDIT_ARCH_ARM;
#endif

template <typename Predicate>
constexpr const arch_info *find_arch_if(Predicate matches)
{
	const auto *found = std::find_if(arch_table.begin(), arch_table.end(), matches);
	return found == arch_table.end() ? nullptr : found;
}

constexpr const arch_info *find_arch(std::uint32_t audit_arch)
{
	return find_arch_if([audit_arch](const arch_info &a) { return a.audit_arch == audit_arch; });
}

// By the tool's name for it or by its AUDIT_ARCH_ name.
constexpr const arch_info *find_arch(std::string_view name)
{
	return find_arch_if([name](const arch_info &a) { return a.name == name || a.audit_name == name; });
}

} // namespace bpf

#endif

// System-call names and numbers for each architecture, from libseccomp
// where the tool was built with it; without it, numbers only.
#ifndef SYSCALL_NAMES_H
#define SYSCALL_NAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bpf {

// The number of the call `name` on `arch` (an AUDIT_ARCH_ value).
std::optional<std::uint32_t> syscall_number(std::string_view name, std::uint32_t arch);

// The name of call `nr` on `arch`, or "".
std::string syscall_name(std::uint32_t nr, std::uint32_t arch);

// Where the names come from, for --version: "libseccomp 2.5.4" or a note
// that there are none.
std::string syscall_names_source();

} // namespace bpf

#endif

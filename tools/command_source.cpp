/*
 * Starts a command under ptrace and hands a callback the seccomp filters it installs. run_command
 * forks a child that stops itself, sets the trace options and lets tracer::run wait for stops
 * until nothing is left to trace. At the entry of an installing call the arguments and the program
 * are copied into pending_, keyed by thread; at its exit the kernel's answer is added and the
 * filter is reported. When the callback returns false, the traced processes are killed and the
 * same loop goes on to reap them.
 */
#include "command_source.h"

#include "arch_table.h"
#include "kernel_args.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <map>
#include <optional>
#include <set>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bpf {
namespace {

// x32 shares x86-64's audit architecture and marks its calls with this bit.
constexpr std::uint64_t x32_call = 0x40000000;

std::string seccomp_flags(std::uint64_t flags)
{
	static constexpr std::array<std::pair<std::uint64_t, const char *>, 6> names{{
		{SECCOMP_FILTER_FLAG_TSYNC, "SECCOMP_FILTER_FLAG_TSYNC"},
		{SECCOMP_FILTER_FLAG_LOG, "SECCOMP_FILTER_FLAG_LOG"},
		{SECCOMP_FILTER_FLAG_SPEC_ALLOW, "SECCOMP_FILTER_FLAG_SPEC_ALLOW"},
		{SECCOMP_FILTER_FLAG_NEW_LISTENER, "SECCOMP_FILTER_FLAG_NEW_LISTENER"},
		{SECCOMP_FILTER_FLAG_TSYNC_ESRCH, "SECCOMP_FILTER_FLAG_TSYNC_ESRCH"},
		{SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, "SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV"},
	}};
	std::string text;
	for (const auto &[bit, name] : names)
		if ((flags & bit) != 0) {
			text += (text.empty() ? "" : "|") + std::string(name);
			flags &= ~bit;
		}
	// Bits that have no name in the table are kept in hexadecimal rather than dropped: 0x41
	// becomes SECCOMP_FILTER_FLAG_TSYNC|0x40.
	if (flags != 0) {
		std::array<char, 24> rest{};
		(void)std::snprintf(rest.data(), rest.size(), "0x%llx",
				    static_cast<unsigned long long>(flags));
		text += (text.empty() ? "" : "|") + std::string(rest.data());
	}
	return text.empty() ? "0" : text;
}

bool read_memory(pid_t tid, std::uint64_t address, void *into, std::size_t size)
{
	if (size == 0)
		return true;
	iovec local{into, size};
	iovec remote{as_pointer(static_cast<std::uintptr_t>(address)), size};
	// process_vm_readv may transfer less than was asked. A short read counts as a failure, so that
	// half-filled memory is not taken for a result.
	return process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// The filter a call points at: a struct sock_fprog laid out as the caller's
// architecture lays it out (a 16-bit length, then a pointer of its width).
void read_program(pid_t tid, std::uint64_t fprog, bool wide, installed_filter &filter)
{
	std::array<unsigned char, 16> record{};
	// The pointer is aligned to its own width, which leaves padding after the length: it sits at
	// offset 8 of 16 bytes when wide, at offset 4 of 8 bytes otherwise.
	const std::size_t size = wide ? 16 : 8;
	if (!read_memory(tid, fprog, record.data(), size)) {
		filter.unreadable = std::string("cannot read the struct sock_fprog: ") + std::strerror(errno);
		return;
	}
	std::uint16_t length = 0;
	std::memcpy(&length, record.data(), sizeof length);
	std::uint64_t insns = 0;
	if (wide) {
		std::memcpy(&insns, record.data() + 8, sizeof insns);
	} else {
		std::uint32_t narrow = 0;
		std::memcpy(&narrow, record.data() + 4, sizeof narrow);
		insns = narrow;
	}
	filter.insns.resize(length);
	if (!read_memory(tid, insns, filter.insns.data(), filter.insns.size() * sizeof(bpf_insn))) {
		// resize() has already filled the vector with zeroed records; without this they would be
		// shown as instructions.
		filter.insns.clear();
		filter.unreadable = std::string("cannot read the instructions: ") + std::strerror(errno);
	}
}

// Finds the process a thread belongs to through /proc. When the status file cannot be read, the
// thread's own id is returned.
pid_t thread_group(pid_t tid)
{
	std::ifstream status("/proc/" + std::to_string(tid) + "/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("Tgid:", 0) == 0)
			return static_cast<pid_t>(std::stol(line.substr(5)));
	return tid;
}

// The kernel's record is a union chosen by its op, which the callers check.
// NOLINTBEGIN(cppcoreguidelines-pro-type-union-access)
const auto &entry_of(const __ptrace_syscall_info &info)
{
	return info.entry;
}

const auto &exit_of(const __ptrace_syscall_info &info)
{
	return info.exit;
}
// NOLINTEND(cppcoreguidelines-pro-type-union-access)

struct pending_call {
	// Kept from the entry of a call, where its arguments can be read, to its exit, where only the
	// result is given.
	installed_filter filter;
	std::uint64_t flags = 0;
};

class tracer {
public:
	explicit tracer(const std::function<bool(const installed_filter &)> &report) : report_(report) {}

	// Follows every traced thread until all have ended.
	void run(pid_t root, command_result &result)
	{
		// run_command has already taken the root's first SIGSTOP. Recording the root here means
		// that a later SIGSTOP is passed on to it as a real signal.
		seen_.insert(root);
		resume(root, 0);
		for (;;) {
			int status = 0;
			const pid_t tid = waitpid(-1, &status, __WALL);
			if (tid < 0) {
				if (errno == EINTR)
					continue;
				// ECHILD only says that nothing is left to wait for, which is the normal end.
				if (errno != ECHILD)
					result.problem = std::string("waiting for the command: ") +
							 std::strerror(errno);
				return;
			}
			if (WIFEXITED(status) || WIFSIGNALED(status)) {
				// A thread can end between entry and exit of a call. Dropping the entry keeps a
				// later thread with the same id from inheriting it.
				pending_.erase(tid);
				if (tid == root)
					result.status = status;
				continue;
			}
			if (WIFSTOPPED(status))
				stopped(tid, status);
		}
	}

	[[nodiscard]] bool ended_early() const { return killing_; }

private:
	static void resume(pid_t tid, int signal)
	{
		(void)ptrace(PTRACE_SYSCALL, tid, nullptr, as_pointer(static_cast<std::uintptr_t>(signal)));
	}

	void stopped(pid_t tid, int status)
	{
		const int signal = WSTOPSIG(status);
		// PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a system-call stop, which tells it from
		// a real SIGTRAP.
		if (signal == (SIGTRAP | 0x80)) {
			if (!killing_)
				at_call(tid);
			resume(tid, 0);
			return;
		}
		if (status >> 16 != 0) { // fork, clone, exec: nothing to hand on
			resume(tid, 0);
			return;
		}
		if (seen_.insert(tid).second && signal == SIGSTOP) { // a new thread's first stop
			resume(tid, 0);
			return;
		}
		siginfo_t info{};
		// In a group stop there is no signal to deliver and PTRACE_GETSIGINFO fails with EINVAL,
		// so the thread is resumed with 0. Otherwise the signal is handed on, or the command would
		// not receive it.
		const bool group_stop =
			ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0 && errno == EINVAL;
		resume(tid, group_stop ? 0 : signal);
	}

	void at_call(pid_t tid)
	{
		__ptrace_syscall_info info{};
		if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0)
			return;
		if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
			at_entry(tid, info);
		else if (info.op == PTRACE_SYSCALL_INFO_EXIT)
			at_exit(tid, info);
	}

	void at_entry(pid_t tid, const __ptrace_syscall_info &info)
	{
		const arch_info *arch = find_arch(info.arch);
		if (arch == nullptr)
			return;
		const auto &entry = entry_of(info);
		const std::uint64_t nr = entry.nr;
		const bool x32 = arch->audit_arch == AUDIT_ARCH_X86_64 && (nr & x32_call) != 0;
		// Without the marker bit an x32 number can be compared with the x86-64 table: 0x4000013d
		// becomes 0x13d, which is 317, the seccomp call.
		const std::uint64_t call = x32 ? nr & ~x32_call : nr;
		const auto &args = entry.args;
		pending_call pending;
		std::uint64_t fprog = 0;
		if (call == arch->seccomp_call && args[0] == SECCOMP_SET_MODE_FILTER) {
			pending.flags = args[1];
			pending.filter.call =
				"seccomp(SECCOMP_SET_MODE_FILTER, " + seccomp_flags(args[1]) + ")";
			fprog = args[2];
		} else if (call == arch->prctl_call && args[0] == PR_SET_SECCOMP &&
			   args[1] == SECCOMP_MODE_FILTER) {
			pending.filter.call = "prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER)";
			fprog = args[2];
		} else {
			return;
		}
		pending.filter.thread = tid;
		pending.filter.process = thread_group(tid);
		pending.filter.arch = x32 ? "x32" : std::string(arch->name);
		// x32 pointers are 32 bits wide although its audit architecture carries the 64-bit flag.
		const bool wide = !x32 && (info.arch & __AUDIT_ARCH_64BIT) != 0;
		read_program(tid, fprog, wide, pending.filter);
		pending_[tid] = std::move(pending);
	}

	void at_exit(pid_t tid, const __ptrace_syscall_info &info)
	{
		const auto found = pending_.find(tid);
		if (found == pending_.end())
			return;
		pending_call pending = std::move(found->second);
		pending_.erase(found);
		// A refusal comes as a negated errno: -22 is stored as 22. A positive value under TSYNC is
		// the thread that could not be synchronised, but with NEW_LISTENER it is a descriptor,
		// hence the extra test.
		const std::int64_t value = exit_of(info).rval;
		if (exit_of(info).is_error != 0)
			pending.filter.error = static_cast<int>(-value);
		else if ((pending.flags & SECCOMP_FILTER_FLAG_TSYNC) != 0 &&
			 (pending.flags & SECCOMP_FILTER_FLAG_NEW_LISTENER) == 0 && value > 0)
			pending.filter.unsynced = static_cast<pid_t>(value);
		if (!report_(pending.filter))
			kill_all();
	}

	// Ends the command and everything it started; they are reaped by run().
	void kill_all()
	{
		// From here on stopped() no longer looks at system calls, so no report follows the one
		// that returned false.
		killing_ = true;
		for (const pid_t tid : seen_)
			(void)kill(thread_group(tid), SIGKILL);
	}

	const std::function<bool(const installed_filter &)> &report_;
	std::set<pid_t> seen_;
	std::map<pid_t, pending_call> pending_;
	bool killing_ = false;
};

} // namespace

command_result run_command(const std::vector<char *> &argv, int command_stdout,
			   const std::function<bool(const installed_filter &)> &report)
{
	command_result result;
	std::array<int, 2> exec_errors{};
	// Close-on-exec makes this pipe tell whether exec worked: success closes the write end and the
	// parent reads end of file, failure sends the errno through it.
	if (pipe2(exec_errors.data(), O_CLOEXEC) != 0) {
		result.problem = std::string("cannot make a pipe: ") + std::strerror(errno);
		return result;
	}
	std::vector<char *> args = argv;
	args.push_back(nullptr);
	const pid_t child = fork();
	if (child < 0) {
		result.problem = std::string("cannot start the command: ") + std::strerror(errno);
		return result;
	}
	if (child == 0) {
		(void)close(exec_errors[0]);
		if (command_stdout >= 0)
			(void)dup2(command_stdout, STDOUT_FILENO);
		// The child stops before exec so that the parent can set the trace options before any of
		// the command's own code runs.
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && raise(SIGSTOP) == 0)
			(void)execvp(args[0], args.data());
		const int error = errno;
		const ssize_t said =
			write(exec_errors[1], &error, sizeof error); // the parent reads what it can
		(void)said;
		// Unlike exit, _exit does not flush the stdio buffers copied from the parent, whose
		// contents would otherwise be written twice.
		_exit(127);
	}
	(void)close(exec_errors[1]);
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	if (!WIFSTOPPED(status)) {
		result.problem = "the command ended before it could be observed";
		(void)close(exec_errors[0]);
		return result;
	}
	constexpr std::uintptr_t options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
					   PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
	if (ptrace(PTRACE_SETOPTIONS, child, nullptr, as_pointer(options)) != 0) {
		result.problem = std::string("cannot observe the command: ") + std::strerror(errno);
		(void)kill(child, SIGKILL);
		(void)waitpid(child, nullptr, 0);
		(void)close(exec_errors[0]);
		return result;
	}
	tracer observer(report);
	observer.run(child, result);
	result.stopped = observer.ended_early();
	int error = 0;
	if (read(exec_errors[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error))
		result.start_error = error;
	(void)close(exec_errors[0]);
	return result;
}

} // namespace bpf

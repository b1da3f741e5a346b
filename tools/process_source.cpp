/*
 * Reads classic BPF programs out of a running process, by two separate routes that share no state.
 * Seccomp filters come through ptrace: the thread is seized and stopped, its filters are fetched
 * by index, and it is detached when the function returns. A socket's filter comes through a copied
 * descriptor, so the target is never stopped. Both readers return either the result or a message
 * ready to show, and scope-bound objects undo the signal mask, the attachment and the descriptors
 * on each return path.
 */
#include "process_source.h"

#include "kernel_args.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bpf {
namespace {

std::string why(int error)
{
	return std::strerror(error);
}

std::string process(pid_t pid)
{
	return "process " + std::to_string(pid);
}

// Signals that would end the tool are held while it has a thread attached,
// so that the thread is always detached first; they are taken afterwards.
class held_signals {
public:
	held_signals()
	{
		sigset_t ending{};
		(void)sigemptyset(&ending);
		for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
			(void)sigaddset(&ending, signal);
		(void)sigprocmask(SIG_BLOCK, &ending, &previous_);
	}
	// Puts back the whole earlier mask instead of unblocking the four signals, so one the caller
	// had already blocked stays blocked. A signal that arrived meanwhile can be delivered here.
	~held_signals() { (void)sigprocmask(SIG_SETMASK, &previous_, nullptr); }
	held_signals(const held_signals &) = delete;
	held_signals &operator=(const held_signals &) = delete;
	held_signals(held_signals &&) = delete;
	held_signals &operator=(held_signals &&) = delete;

private:
	sigset_t previous_{};
};

// A thread seized and stopped for as long as this lives; detached, with
// any signal its stop held back handed on, when it goes.
class attachment {
public:
	explicit attachment(pid_t tid) : tid_(tid) {}
	~attachment()
	{
		if (seized_)
			(void)ptrace(PTRACE_DETACH, tid_, nullptr,
				     as_pointer(static_cast<std::uintptr_t>(pending_)));
	}
	attachment(const attachment &) = delete;
	attachment &operator=(const attachment &) = delete;
	attachment(attachment &&) = delete;
	attachment &operator=(attachment &&) = delete;

	// Seizes and stops the thread; an error is a message.
	std::string stop()
	{
		if (ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) {
			if (errno == ESRCH)
				return "no such process: " + std::to_string(tid_);
			if (errno == EPERM)
				return "not permitted to attach to " + process(tid_) +
				       " (reading another process's seccomp filters needs CAP_SYS_ADMIN)";
			return "cannot attach to " + process(tid_) + ": " + why(errno);
		}
		seized_ = true;
		// Seizing, unlike PTRACE_ATTACH, does not stop the thread, so the stop has to be asked for
		// and then waited for.
		if (ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0)
			return "cannot stop " + process(tid_) + ": " + why(errno);
		for (;;) {
			int status = 0;
			// __WALL makes the wait cover threads made by clone, which a plain waitpid can pass
			// over.
			if (waitpid(tid_, &status, __WALL) < 0) {
				if (errno == EINTR)
					continue;
				return "cannot stop " + process(tid_) + ": " + why(errno);
			}
			if (WIFEXITED(status) || WIFSIGNALED(status)) {
				// The thread is gone and its status collected, so the destructor must not send a
				// detach to this number.
				seized_ = false;
				return process(tid_) + " ended while it was being read";
			}
			if (!WIFSTOPPED(status))
				continue;
			// A signal that arrived first stops the thread too; it is
			// handed back on detaching, and the thread is stopped.
			if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP)
				pending_ = WSTOPSIG(status);
			return {};
		}
	}

	[[nodiscard]] pid_t tid() const { return tid_; }

private:
	pid_t tid_;
	bool seized_ = false;
	// Signal to deliver on detaching; 0 delivers none.
	int pending_ = 0;
};

// A thread cannot trace its own process, so any thread id listed under this process counts, not
// just the main one.
bool is_own_thread(pid_t tid)
{
	struct stat st {};
	return tid == getpid() || stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

} // namespace

// Gives an empty name if the process is gone or the file cannot be read.
std::string process_name(pid_t pid)
{
	std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
	std::string name;
	std::getline(comm, name);
	return name;
}

// A thread without filters gives an empty vector, not a message. Index 0 is the filter installed
// most recently, so the result runs from newest to oldest.
std::variant<std::vector<seccomp_filter>, std::string> read_seccomp_filters(pid_t tid)
{
	if (tid <= 0)
		return "no such process: " + std::to_string(tid);
	if (is_own_thread(tid))
		return "refusing to read its own seccomp filters: " + process(tid) + " is bpf-dump itself";
	// Must be declared before the attachment: locals are destroyed in reverse order, so the thread
	// is detached before held signals can end the tool.
	const held_signals held;
	attachment thread(tid);
	if (std::string problem = thread.stop(); !problem.empty())
		return problem;
	std::vector<seccomp_filter> filters;
	for (unsigned long index = 0;; ++index) {
		// With a null buffer the kernel only returns the number of instructions. A result of 6
		// sizes the vector to 6, and the second call must return 6 again to be accepted.
		const long length = ptrace(PTRACE_SECCOMP_GET_FILTER, tid, index, nullptr);
		if (length < 0) {
			// EINVAL: the thread is in no filter mode; ENOENT: past the last.
			if ((errno == EINVAL && index == 0) || errno == ENOENT)
				break;
			if (errno == EACCES)
				return "not permitted to read the seccomp filters of " + process(tid) +
				       " (it needs CAP_SYS_ADMIN, outside any seccomp filter)";
			if (errno == EMEDIUMTYPE)
				return "seccomp filter " + std::to_string(index) + " of " + process(tid) +
				       " is an extended BPF program, which has no classic form";
			return "cannot read seccomp filter " + std::to_string(index) + " of " + process(tid) +
			       ": " + why(errno);
		}
		seccomp_filter filter;
		filter.insns.resize(static_cast<std::size_t>(length));
		if (ptrace(PTRACE_SECCOMP_GET_FILTER, tid, index, filter.insns.data()) != length)
			return "cannot read seccomp filter " + std::to_string(index) + " of " + process(tid) +
			       ": " + why(errno);
		__ptrace_seccomp_metadata metadata{index, 0};
		// The request takes the structure's size as its address argument and reads the filter
		// index from the structure. Failure is tolerated: the filter is still kept, with its logs
		// field left as it was.
		if (ptrace(PTRACE_SECCOMP_GET_METADATA, tid, sizeof metadata, &metadata) >= 0)
			filter.logs = (metadata.flags & SECCOMP_FILTER_FLAG_LOG) != 0;
		filters.push_back(std::move(filter));
	}
	return filters;
}

namespace {

// A descriptor of this process, closed when it goes.
class descriptor {
public:
	// Accepts a negative number, so a failed system call's result can be passed straight in and
	// tested through get(); the destructor then closes nothing.
	explicit descriptor(int fd) : fd_(fd) {}
	~descriptor()
	{
		if (fd_ >= 0)
			(void)close(fd_);
	}
	descriptor(const descriptor &) = delete;
	descriptor &operator=(const descriptor &) = delete;
	descriptor(descriptor &&) = delete;
	descriptor &operator=(descriptor &&) = delete;
	[[nodiscard]] int get() const { return fd_; }

private:
	int fd_;
};

} // namespace

// A socket without a filter is reported as a message, so a successful read normally holds at least
// one instruction.
std::variant<std::vector<bpf_insn>, std::string> read_socket_filter(pid_t pid, int fd)
{
	const std::string which = "descriptor " + std::to_string(fd) + " of " + process(pid);
	const descriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
	if (pidfd.get() < 0) {
		if (errno == ENOSYS)
			return std::string(
				"this kernel cannot open process descriptors (pidfd_open needs Linux 5.3)");
		if (errno == ESRCH || errno == EINVAL)
			return "no such process: " + std::to_string(pid);
		return "cannot open " + process(pid) + ": " + why(errno);
	}
	// The copy refers to the same open socket as the target's descriptor, so options read through
	// it are the target's own.
	const descriptor copy(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), fd, 0)));
	if (copy.get() < 0) {
		if (errno == ENOSYS)
			return std::string("this kernel cannot copy another process's descriptors "
					   "(pidfd_getfd needs Linux 5.6)");
		if (errno == EBADF)
			return process(pid) + " has no descriptor " + std::to_string(fd);
		if (errno == EPERM)
			return "not permitted to copy " + which +
			       " (it needs the right to trace the process)";
		return "cannot copy " + which + ": " + why(errno);
	}
	// With a length of 0 the kernel only says how many instructions there are.
	bpf_insn none{};
	// This option counts its length in instructions, not bytes, so the value can size the vector
	// directly.
	socklen_t count = 0;
	if (getsockopt(copy.get(), SOL_SOCKET, SO_GET_FILTER, &none, &count) != 0) {
		if (errno == ENOTSOCK)
			return which + " is not a socket";
		if (errno == EACCES)
			return which + " carries an extended BPF program, which has no classic form";
		return "cannot read the filter of " + which + ": " + why(errno);
	}
	if (count == 0)
		return which + " has no filter";
	std::vector<bpf_insn> insns(count);
	// Passed in as the room available and overwritten with the number copied. The target still
	// runs and may change its filter between the calls: if 6 were counted and 4 copied, the resize
	// below drops the 2 unused entries.
	socklen_t got = count;
	if (getsockopt(copy.get(), SOL_SOCKET, SO_GET_FILTER, insns.data(), &got) != 0)
		return "cannot read the filter of " + which + ": " + why(errno);
	insns.resize(got);
	return insns;
}

} // namespace bpf

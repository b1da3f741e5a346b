// The checker and the runner against the running kernel, on programs from a
// generator biased to the edges of the rules and on every fixture program:
//
//   - the checker's verdict for a socket filter against SO_ATTACH_FILTER on
//     a local socket, and for a seccomp filter against seccomp() in a child
//     with no_new_privs (neither needs a privilege);
//   - the runner's result on a packet against the bytes a filtered datagram
//     socket hands over, and on a system call against what a child that
//     installed the filter gets back from it.
//
// Every disagreement is printed with the program as numbers and the input,
// so that it can be replayed.  The counts are printed too.
#include "arch_table.h"
#include "bpf_check.h"
#include "bpf_isa.h"
#include "bpf_run.h"
#include "program_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace isa = bpf::isa;
using program = std::vector<bpf_insn>;

std::string numbers(const program &p)
{
	std::string text = std::to_string(p.size()) + "\n";
	for (const bpf_insn &i : p)
		text += std::to_string(i.code) + " " + std::to_string(i.jt) + " " + std::to_string(i.jf) +
			" " + std::to_string(i.k) + "\n";
	return text;
}

bpf_program as_program(const program &p)
{
	return bpf_program{static_cast<std::uint32_t>(p.size()), p.data()};
}

sock_fprog as_fprog(program &p)
{
	static_assert(sizeof(sock_filter) == sizeof(bpf_insn));
	// The same 8-byte record under the kernel's name.
	// NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
	return sock_fprog{static_cast<unsigned short>(p.size()), reinterpret_cast<sock_filter *>(p.data())};
}

// --- The generator.

class generator {
public:
	explicit generator(std::uint32_t seed) : random_(seed) {}

	std::uint32_t below(std::uint32_t n)
	{
		return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_);
	}
	std::uint32_t any() { return static_cast<std::uint32_t>(random_()); }
	bool chance(std::uint32_t percent) { return below(100) < percent; }

	// An operand that sits near a rule's edge as often as not.
	std::uint32_t edge_k(std::uint16_t code)
	{
		switch (below(8)) {
		case 0:
			return below(18); // scratch cells, around 16
		case 1:
			return 30 + below(4); // shifts, around 32
		case 2:
			return isa::ancillary_base + below(72); // the ancillary words and past them
		case 3:
			return below(70); // struct seccomp_data, aligned or not
		case 4:
			return (code & 0x07U) == isa::class_jmp ? below(6) : below(2);
		case 5:
			return isa::network_base + below(8);
		default:
			return any();
		}
	}

	bpf_insn instruction(bool named)
	{
		std::uint16_t code =
			named ? isa::forms[below(isa::forms.size())].code : static_cast<std::uint16_t>(any());
		if (named && chance(5))
			code = static_cast<std::uint16_t>(code ^ (1U << below(8)));
		return bpf_insn{code, static_cast<std::uint8_t>(below(5)),
				static_cast<std::uint8_t>(below(5)), edge_k(code)};
	}

	// Mostly short programs of named forms ending in a return, with a field
	// changed here and there, and now and then an edge of the length.
	program edgy()
	{
		const std::uint32_t shape = below(100);
		std::size_t length = 1 + below(8);
		if (shape == 0)
			length = 0;
		else if (shape == 1)
			length = BPF_CHECK_MAX_INSNS + below(2);
		program p;
		for (std::size_t i = 0; i < length; ++i)
			p.push_back(instruction(!chance(3)));
		if (!p.empty() && chance(85))
			p.back() =
				bpf_insn{static_cast<std::uint16_t>(chance(50) ? 0x06 : 0x16), 0, 0, any()};
		return p;
	}

	// A program the kernel takes, for the runner: straight-line arithmetic
	// and loads with short forward jumps, then a return.
	program runnable(bool seccomp)
	{
		program p;
		const std::size_t length = 2 + below(10);
		for (std::size_t i = 0; i + 1 < length; ++i) {
			const std::size_t left = length - i - 2; // instructions before the return
			p.push_back(runnable_instruction(seccomp, left));
		}
		p.push_back(final_return(seccomp));
		// Scratch cells are read only once written on every path: write them all first.
		program prologue;
		// A filter lets the child install the next one, whatever it does with the rest.
		if (seccomp)
			prologue = {bpf_insn{0x20, 0, 0, 0}, bpf_insn{0x15, 0, 1, SYS_seccomp},
				    bpf_insn{0x06, 0, 0, SECCOMP_RET_ALLOW}};
		for (std::uint32_t m = 0; m < BPF_CHECK_MEMWORDS; ++m)
			prologue.push_back(bpf_insn{isa::class_st, 0, 0, m});
		p.insert(p.begin(), prologue.begin(), prologue.end());
		return p;
	}

private:
	bpf_insn runnable_instruction(bool seccomp, std::size_t left)
	{
		for (;;) {
			const isa::form &form = isa::forms[below(isa::forms.size())];
			bpf_insn insn{form.code, 0, 0, any() >> below(32)};
			if (!runnable_operands(seccomp, left, insn))
				continue;
			// Often a small X, so that indexed loads land inside the packet.
			const std::uint16_t cls = form.code & 0x07U;
			if ((cls == isa::class_ldx || form.code == (isa::class_misc | isa::misc_tax)) &&
			    chance(50))
				insn = bpf_insn{static_cast<std::uint16_t>(isa::class_ldx), 0, 0, below(8)};
			return insn;
		}
	}

	// Operands the kernel takes for `insn`'s form; false for a form that
	// does not belong in such a program.
	bool runnable_operands(bool seccomp, std::size_t left, bpf_insn &insn)
	{
		const std::uint16_t cls = insn.code & 0x07U;
		const std::uint16_t mode = insn.code & 0xe0U;
		const std::uint16_t op = insn.code & 0xf0U;
		const bool by_k = (insn.code & isa::src_x) == 0;
		if (insn.code == 0x0e || cls == isa::class_ret)
			return false;
		if (cls == isa::class_jmp) {
			jump_within(insn, left);
		} else if (cls == isa::class_alu) {
			if (seccomp && op == isa::alu_mod)
				return false;
			if ((op == isa::alu_lsh || op == isa::alu_rsh) && by_k)
				insn.k = below(32);
			if ((op == isa::alu_div || op == isa::alu_mod) && by_k)
				insn.k = 1 + below(100);
		} else if (cls == isa::class_st || cls == isa::class_stx || mode == isa::mode_mem) {
			insn.k = below(BPF_CHECK_MEMWORDS);
		} else if (mode == isa::mode_abs || mode == isa::mode_ind || mode == isa::mode_msh) {
			if (seccomp && insn.code != 0x20)
				return false;
			// seccomp: nr, arch or the arguments, never the instruction pointer
			insn.k = seccomp ? 4 * (chance(50) ? below(2) : 4 + below(12))
					 : packet_offset(mode == isa::mode_abs);
		}
		return true;
	}

	// Jumps land on the instructions left, or on the return after them.
	void jump_within(bpf_insn &insn, std::size_t left)
	{
		const auto most = static_cast<std::uint32_t>(left) + 1;
		if ((insn.code & 0xf0U) == isa::jmp_ja) {
			insn.k = below(most);
			return;
		}
		insn.jt = static_cast<std::uint8_t>(below(most));
		insn.jf = static_cast<std::uint8_t>(below(most));
		insn.k = chance(50) ? below(8) : insn.k;
	}

	std::uint32_t packet_offset(bool absolute)
	{
		switch (below(6)) {
		case 0: { // the ancillary loads whose values the runner knows
			static constexpr std::array<std::uint32_t, 12> known{0,  4,  8,  20, 24, 28,
									     32, 40, 44, 48, 60, 0};
			return absolute ? isa::ancillary_base + known[below(known.size())] : below(64);
		}
		case 1:
			return isa::network_base + below(40);
		case 2:
			return isa::link_base + below(8);
		case 3:
			return any();
		default:
			return below(70);
		}
	}

	bpf_insn final_return(bool seccomp)
	{
		if (!seccomp)
			return chance(50) ? bpf_insn{0x16, 0, 0, 0}
					  : bpf_insn{0x06, 0, 0, below(3) == 0 ? any() : below(80)};
		static constexpr std::array<std::uint32_t, 5> actions{
			SECCOMP_RET_ALLOW, SECCOMP_RET_ERRNO, SECCOMP_RET_TRAP, SECCOMP_RET_KILL_PROCESS,
			SECCOMP_RET_LOG};
		const std::uint32_t action = actions[below(actions.size())];
		return bpf_insn{0x06, 0, 0, action | (chance(20) ? 0xffffU & any() : below(40))};
	}

	std::mt19937 random_;
};

// Every program the project keeps as a fixture.
std::vector<program> fixtures()
{
	std::vector<program> found;
	for (const char *file : {"all_forms.txt", "unused_fields.txt"}) {
		std::FILE *in = std::fopen((std::string(FIXTURE_DIR) + "/" + file).c_str(), "rb");
		if (in == nullptr)
			continue;
		auto result = bpf::read_program(in);
		(void)std::fclose(in);
		if (auto *insns = std::get_if<std::vector<bpf_insn>>(&result)) {
			found.push_back(*insns);
			// each instruction alone, then returning
			std::transform(insns->begin(), insns->end(), std::back_inserter(found),
				       [](const bpf_insn &insn) {
					       return program{insn, bpf_insn{0x06, 0, 0, 0}};
				       });
		}
	}
	return found;
}

// --- The kernel's verdicts.

bool socket_takes(program &p)
{
	static const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	const sock_fprog fprog = as_fprog(p);
	const int status = setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog);
	EXPECT_TRUE(status == 0 || errno == EINVAL) << std::strerror(errno);
	return status == 0;
}

// What a child that installed filters saw, in memory it shares with us.
struct child_report {
	int installed; // how many of the filters the kernel took
	int install_errno;
	long result;
	int call_errno;
	int trapped;
	int trap_data;
	int done;
};

void *shared_memory(std::size_t size)
{
	// An anonymous mapping takes no file: -1 is its descriptor.
	// cppcheck-suppress invalidFunctionArg
	return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
}

// The SIGSYS handler writes here too, so it is reached from anywhere.
child_report *shared_report()
{
	// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
	static auto *report = static_cast<child_report *>(shared_memory(sizeof(child_report)));
	return report;
}

void on_sigsys(int /*signal*/, siginfo_t *info, void * /*context*/)
{
	shared_report()->trapped = 1;
	shared_report()->trap_data = info->si_errno;
}

constexpr std::array<std::uint64_t, 6> call_args{1, 0xffffffffULL,         0x100000002ULL,
						 7, 0x8000000000000000ULL, 42};

// A child with no_new_privs installs the filters and, when all were taken,
// makes a harmless call (getppid) that they judge; what it sees is written to
// shared memory before anything a filter might stop.
struct child_outcome {
	child_report report;
	int status;
};

child_outcome in_child(std::vector<program> &filters, bool call)
{
	child_report *report = shared_report();
	*report = child_report{};
	const pid_t child = fork();
	if (child == 0) {
		struct sigaction action {};
		action.sa_sigaction = on_sigsys;
		action.sa_flags = SA_SIGINFO;
		(void)sigaction(SIGSYS, &action, nullptr);
		if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
			_exit(2);
		for (program &p : filters) {
			const sock_fprog fprog = as_fprog(p);
			if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0) {
				report->install_errno = errno;
				report->done = 1;
				_exit(0);
			}
			++report->installed;
		}
		if (call) {
			errno = 0;
			report->result = syscall(SYS_getppid, call_args[0], call_args[1], call_args[2],
						 call_args[3], call_args[4], call_args[5]);
			report->call_errno = errno;
		}
		report->done = 1;
		_exit(0);
	}
	int status = 0;
	for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
		// Once the child has said what it saw, its filters may keep it from
		// ending (an exit that fails, then a fault that a sanitizer's handler
		// cannot report): it is ended here.  Two seconds at the most.
		if (std::atomic_ref<int>(report->done).load() == 1 || waited == 20000) {
			(void)kill(child, SIGKILL);
			(void)waitpid(child, &status, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	return {*report, status};
}

std::string action_text(std::uint32_t result)
{
	const bpf_seccomp_action a = bpf_seccomp_action_of(result);
	return std::to_string(a.action >> 16U) + "/" + std::to_string(a.data);
}

// Whether what the child saw is what `action` does to its call.
bool agrees_with(const bpf_seccomp_action &action, const child_outcome &outcome, long parent)
{
	const child_report &r = outcome.report;
	switch (action.action) {
	case SECCOMP_RET_ALLOW:
	case SECCOMP_RET_LOG:
		return r.done == 1 && r.result == parent;
	case SECCOMP_RET_ERRNO:
		return r.done == 1 &&
		       (action.data == 0 ? r.result == 0
					 : r.result == -1 && r.call_errno == static_cast<int>(action.data));
	case SECCOMP_RET_TRAP:
		return r.trapped == 1 && r.trap_data == static_cast<int>(action.data);
	default: // KILL_PROCESS, KILL_THREAD: the only thread dies of SIGSYS
		return r.done == 0 && WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGSYS;
	}
}

// --- The tests.  User-mode emulation runs none of this kernel's seccomp.

class kernel : public testing::Test {
protected:
	void SetUp() override
	{
		if (std::getenv("BPFDUMP_EMULATED") != nullptr)
			GTEST_SKIP()
				<< "user-mode emulation cannot install seccomp filters or run socket filters";
	}
};

TEST_F(kernel, checker_agrees_with_socket_attach)
{
	generator g(20260101);
	std::vector<program> programs = fixtures();
	for (std::uint32_t code = 0; code <= 0xffff; ++code) // every code, alone and returning
		programs.push_back(program{bpf_insn{static_cast<std::uint16_t>(code), 0, 0,
						    g.edge_k(static_cast<std::uint16_t>(code))},
					   bpf_insn{0x06, 0, 0, 0}});
	for (int i = 0; i < 40000; ++i)
		programs.push_back(g.edgy());
	std::size_t taken = 0;
	int disagreements = 0;
	for (program &p : programs) {
		const bpf_program prog = as_program(p);
		const bool ours = bpf_check(&prog, BPF_CHECK_SOCKET, nullptr, 0) == 0;
		const bool kernels = socket_takes(p);
		taken += kernels ? 1 : 0;
		if (ours != kernels && ++disagreements <= 20)
			ADD_FAILURE() << "socket filter: the kernel " << (kernels ? "takes" : "refuses")
				      << ", the checker " << (ours ? "takes" : "refuses") << ":\n"
				      << numbers(p);
	}
	std::printf("checker and kernel agree on %zu socket filters (%zu taken)\n",
		    programs.size() - static_cast<std::size_t>(disagreements), taken);
	EXPECT_EQ(disagreements, 0);
}

TEST_F(kernel, checker_agrees_with_seccomp_install)
{
	generator g(20260102);
	std::vector<program> programs = fixtures();
	for (std::uint32_t code = 0; code < 0x100; ++code)
		programs.push_back(program{bpf_insn{static_cast<std::uint16_t>(code), 0, 0,
						    g.edge_k(static_cast<std::uint16_t>(code))},
					   bpf_insn{0x06, 0, 0, SECCOMP_RET_ALLOW}});
	for (int i = 0; i < 6000; ++i)
		programs.push_back(g.edgy());
	std::size_t taken = 0;
	int disagreements = 0;
	for (program &p : programs) {
		const bpf_program prog = as_program(p);
		const bool ours = bpf_check(&prog, BPF_CHECK_SECCOMP, nullptr, 0) == 0;
		std::vector<program> one{p};
		const child_outcome outcome = in_child(one, false);
		ASSERT_TRUE(outcome.report.done == 1 || outcome.report.installed == 1) << numbers(p);
		const bool kernels = outcome.report.installed == 1;
		if (!kernels) {
			EXPECT_TRUE(outcome.report.install_errno == EINVAL ||
				    outcome.report.install_errno == ENOMEM)
				<< std::strerror(outcome.report.install_errno);
		}
		taken += kernels ? 1 : 0;
		if (ours != kernels && ++disagreements <= 20)
			ADD_FAILURE() << "seccomp filter: the kernel " << (kernels ? "takes" : "refuses")
				      << ", the checker " << (ours ? "takes" : "refuses") << ":\n"
				      << numbers(p);
	}
	std::printf("checker and kernel agree on %zu seccomp filters (%zu taken)\n",
		    programs.size() - static_cast<std::size_t>(disagreements), taken);
	EXPECT_EQ(disagreements, 0);
}

// The bytes a datagram keeps through a filter, -1 when it is dropped.
long runner_keeps(const program &p, const std::vector<std::uint8_t> &packet)
{
	bpf_packet facts{};
	bpf_packet_init(&facts, packet.data(), static_cast<std::uint32_t>(packet.size()));
	const bpf_program prog = as_program(p);
	std::uint32_t result = 0;
	EXPECT_EQ(bpf_run_packet(&prog, &facts, &result, nullptr, nullptr), BPF_RUN_OK) << numbers(p);
	return result == 0 ? -1 : static_cast<long>(std::min<std::uint32_t>(result, facts.len));
}

long kernel_keeps(const std::array<int, 2> &pair, program &p, const std::vector<std::uint8_t> &packet)
{
	std::array<std::uint8_t, 128> received{};
	const sock_fprog fprog = as_fprog(p);
	EXPECT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog), 0) << numbers(p);
	EXPECT_EQ(send(pair[0], packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
	const ssize_t got = recv(pair[1], received.data(), received.size(), MSG_DONTWAIT);
	EXPECT_TRUE(got >= 0 || errno == EAGAIN) << std::strerror(errno);
	return got;
}

TEST_F(kernel, runner_agrees_on_packets)
{
	generator g(20260103);
	std::array<int, 2> pair{};
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair.data()), 0);
	int cases = 0;
	int disagreements = 0;
	for (int i = 0; i < 20000; ++i) {
		program p = g.runnable(false);
		std::vector<std::uint8_t> packet(g.below(72));
		std::generate(packet.begin(), packet.end(),
			      [&g] { return static_cast<std::uint8_t>(g.any()); });
		const long expected = runner_keeps(p, packet);
		const long got = kernel_keeps(pair, p, packet);
		++cases;
		if (got != expected && ++disagreements <= 20) {
			std::string bytes;
			for (const std::uint8_t byte : packet)
				bytes += std::to_string(byte) + " ";
			ADD_FAILURE() << "packet of " << packet.size() << " bytes [" << bytes
				      << "]: the kernel keeps " << got << ", the runner " << expected << ":\n"
				      << numbers(p);
		}
	}
	(void)close(pair[0]);
	(void)close(pair[1]);
	std::printf("runner and kernel agree on %d packets\n", cases - disagreements);
	EXPECT_EQ(disagreements, 0);
}

TEST_F(kernel, runner_agrees_on_system_calls)
{
	generator g(20260104);
	bpf_seccomp_data data{};
	data.nr = SYS_getppid;
	data.arch = bpf::host_arch;
	for (std::size_t i = 0; i < call_args.size(); ++i)
		data.args[i] = call_args[i];
	const long parent = getpid();
	int cases = 0;
	int disagreements = 0;
	for (int i = 0; i < 3000; ++i) {
		std::vector<program> filters;
		const std::uint32_t count = 1 + (g.chance(25) ? g.below(3) : 0);
		for (std::uint32_t f = 0; f < count; ++f)
			filters.push_back(g.runnable(true));
		std::vector<bpf_program> progs(filters.size());
		std::transform(filters.begin(), filters.end(), progs.begin(), as_program);
		std::uint32_t result = 0;
		ASSERT_EQ(
			bpf_run_seccomp_filters(progs.data(), static_cast<int>(progs.size()), &data, &result),
			BPF_RUN_OK);
		const bpf_seccomp_action action = bpf_seccomp_action_of(result);
		const child_outcome outcome = in_child(filters, true);
		const child_report &r = outcome.report;
		const bool agrees =
			r.installed == static_cast<int>(count) && agrees_with(action, outcome, parent);
		++cases;
		if (!agrees && ++disagreements <= 20) {
			std::string text;
			for (const program &p : filters)
				text += numbers(p);
			ADD_FAILURE() << "getppid: the runner says " << action_text(result)
				      << "; the child installed " << r.installed << ", got " << r.result
				      << " errno " << r.call_errno << ", trapped " << r.trapped << " ("
				      << r.trap_data << "), status " << outcome.status << ":\n"
				      << text;
		}
	}
	std::printf("runner and kernel agree on %d system calls\n", cases - disagreements);
	EXPECT_EQ(disagreements, 0);
}

} // namespace

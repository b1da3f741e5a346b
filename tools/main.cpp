// bpf-dump: read a classic BPF program wherever it lives (a file in any of
// its usual shapes, a process's seccomp filters, a socket's filter, the
// filters a command installs) and show it: as bpf_dump's listing, C rows or
// numbers, or as the raw records.
#include "arch_table.h"
#include "bpf_check.h"
#include "bpf_dump.h"
#include "bpf_run.h"
#include "check_view.h"
#include "command_source.h"
#include "dot_view.h"
#include "process_source.h"
#include "program_reader.h"
#include "run_view.h"
#include "seccomp_view.h"
#include "syscall_names.h"
#include "views.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

constexpr const char *program_name = "bpf-dump";

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
// 126 and 127 follow the shell's convention for a command that could not be run and one that was
// not found.
constexpr int exit_cannot_run = 126;
constexpr int exit_not_found = 127;

// The listing stands for any level below 2 and the numbers for any level above 2, so 1 and 3 are
// just representatives of those ranges.
constexpr int listing_level = 1;
constexpr int rows_level = 2;
constexpr int numbers_level = 3;

void usage(std::FILE *out)
{
	(void)std::fprintf(out,
			   "Usage: %s [OPTION]... [FILE]\n"
			   "  or:  %s [OPTION]... --pid PID [--fd FD]\n"
			   "  or:  %s [OPTION]... -- COMMAND [ARG]...\n"
			   "Print a classic BPF program read from FILE, or standard input when FILE is\n"
			   "absent or -, as a listing, as C initializer rows or as numbers; or the\n"
			   "seccomp filters of a running process, the filter of one of its sockets,\n"
			   "or the seccomp filters that COMMAND installs as it runs.\n"
			   "\n"
			   "The input may be the numbers that -n prints, the rows that -c prints (also\n"
			   "inside a C array declaration), the one-line form \"count,code jt jf k,...\",\n"
			   "or raw binary records.\n"
			   "\n"
			   "  -l, --listing   one line of classic BPF assembler per instruction (default)\n"
			   "  -c, --c-rows    one \"{ code, jt, jf, k },\" row per instruction\n"
			   "  -n, --numbers   the instruction count, then \"code jt jf k\" per instruction\n"
			   "  -b, --binary    the raw 8-byte records (never to a terminal)\n"
			   "      --byte-order little|big|host\n"
			   "                  the order of binary records read and written; without it\n"
			   "                  binary input is read in the order its codes fit and\n"
			   "                  written in the host's\n"
			   "      --level N   the form that bpf_dump's level N selects: 2 rows, above 2\n"
			   "                  numbers, below 2 the listing\n"
			   "      --pid PID   the seccomp filters of process (or thread) PID, in the\n"
			   "                  order they were installed (the kernel runs the last first)\n"
			   "      --fd FD     with --pid: the filter of that process's socket FD\n"
			   "      --filter N  only filter N of --pid, counted from 0\n"
			   "      --limit N   with COMMAND: end it after N filters\n"
			   "  -o, --output FILE  with COMMAND: write the filters to FILE\n"
			   "      --check[=socket|seccomp]\n"
			   "                  say, by label, why Linux would refuse the program; exit 0\n"
			   "                  only when it would take it\n"
			   "      --packet HEX|@FILE\n"
			   "                  run it as a socket filter on the packet: keep N, or drop\n"
			   "      --facts KEY=VALUE,...  the packet's ancillary facts (proto, ifidx, ...)\n"
			   "      --syscall NR[,ARG]...  run it as a seccomp filter on the call\n"
			   "      --arch NAME the call's architecture (the host's by default)\n"
			   "      --trace     show each instruction run, with A and X\n"
			   "      --seccomp[=ARCH]  the listing with seccomp's meaning in comments: fields,\n"
			   "                  architectures, system calls and actions\n"
			   "      --dot       the control-flow graph, for Graphviz's dot\n"
			   "  -h, --help      show this help and exit\n"
			   "      --version   show the version and exit\n"
			   "\n"
			   "Exit status: 0 on success, 1 for unusable input, a failed write or a failed\n"
			   "observation, 2 for a usage error; 126 or 127 when COMMAND cannot be run.\n",
			   program_name, program_name, program_name);
}

// Ends the process with status 2 and does not return. The parsers rely on this: after a failed
// check they go on as if the value were valid, and parse_byte_order() has no return statement on
// its error path.
[[noreturn]] void usage_error(const std::string &problem)
{
	(void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program_name,
			   problem.c_str(), program_name);
	std::exit(exit_usage);
}

// strtol reports overflow through errno, which has to be cleared first. An empty text, leftover
// characters as in "2x" and values outside int are refused; the range test matters where long is
// wider than int.
int parse_level(const char *text)
{
	errno = 0;
	char *end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (*text == '\0' || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
		usage_error(std::string("invalid level '") + text + "': expected an integer from " +
			    std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX));
	return static_cast<int>(value);
}

bpf::byte_order parse_byte_order(const char *text)
{
	const std::string order(text);
	if (order == "little")
		return bpf::byte_order::little;
	if (order == "big")
		return bpf::byte_order::big;
	if (order == "host")
		return bpf::byte_order::host;
	usage_error("invalid byte order '" + order + "': expected little, big or host");
}

// A packet without bytes: present() sets the data pointer and the length from --packet, while
// --facts changes the other fields.
bpf_packet local_packet()
{
	bpf_packet packet{};
	bpf_packet_init(&packet, nullptr, 0);
	return packet;
}

// The number and the arguments start at zero, so arguments that --syscall leaves out reach the
// filters as 0.
bpf_seccomp_data host_call()
{
	bpf_seccomp_data call{};
	call.arch = bpf::host_arch;
	return call;
}

// The command line after parsing. apply_option() fills it one option at a time, finish_options()
// adds the operands and refuses bad combinations, and run() then keeps it const. file, output,
// syscall_text and the words of command point into argv and own nothing.
struct options {
	int level = listing_level;
	bool binary = false;
	bpf::byte_order order = bpf::byte_order::automatic;
	const char *file = nullptr; // null: standard input
	pid_t pid = 0;              // 0: no process
	int fd = -1;                // with pid: a socket of it
	long filter = -1;           // with pid: one filter only
	long limit = 0;             // with a command: 0 for no limit
	const char *output = nullptr;
	std::vector<char *> command;
	int check = -1; // a bpf_check_target, or 0 for both; -1 for no check
	bool packet = false;
	std::vector<std::uint8_t> packet_bytes;
	bpf_packet facts = local_packet();
	bool syscall = false;
	// Kept as text until the whole line is read, because a system call's name is looked up for one
	// architecture and --arch may come after --syscall.
	const char *syscall_text = nullptr;
	bpf_seccomp_data call = host_call();
	bool trace = false;
	bool seccomp_view = false;
	// Has no value when --seccomp came without an architecture, which keeps that case apart from
	// any number, 0 included.
	std::optional<std::uint32_t> seccomp_arch;
	bool dot = false;
	bool help = false;
	bool version = false;
};

// A whole number from `low` to `high`, for the option `name`.
long parse_number(const char *name, const char *text, long low, long high)
{
	// The same strtol checks as in parse_level(), with the caller's limits. Callers that narrow
	// the result to int or pid_t pass INT_MAX as the upper limit, so the cast loses nothing.
	errno = 0;
	char *end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (*text == '\0' || *end != '\0' || errno == ERANGE || value < low || value > high)
		usage_error(std::string("invalid ") + name + " '" + text +
			    "': expected a whole number from " + std::to_string(low) + " to " +
			    std::to_string(high));
	return value;
}

// What getopt_long refused, said of the word as the user wrote it.
[[noreturn]] void unknown_option(const char *word)
{
	const std::string given(word);
	if (given.rfind("--", 0) == 0) {
		// A known option given "=value" is one that takes none.
		const std::size_t equals = given.find('=');
		// getopt_long leaves optopt at 0 for a long option it does not know, and sets it to the
		// option's value when one that takes no argument was given one. So --dot=x ends here,
		// while --nosuch=x goes on to the next message.
		if (equals != std::string::npos && optopt != 0)
			usage_error("option '" + given.substr(0, equals) + "' takes no argument");
		// This also covers an option that lacks its required argument, such as --pid as the last
		// word.
		usage_error("unrecognized or incomplete option '" + given + "'");
	}
	// A byte outside ASCII is part of a character that only the whole word shows.
	if (optopt > ' ' && optopt < 0x7f)
		usage_error(std::string("invalid option '-") + static_cast<char>(optopt) + "'");
	usage_error("invalid option in '" + given + "'");
}

// A 64-bit number, decimal or 0x hexadecimal.
std::optional<std::uint64_t> number_of(std::string_view text)
{
	int base = 10;
	// The prefix counts only with something after it: "0x1f" gives 31, while a bare "0x" is read
	// as decimal, stops at the x and yields nothing.
	if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
		base = 16;
		text.remove_prefix(2);
	}
	std::uint64_t value = 0;
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
	// from_chars takes no sign or leading space here and reports overflow. The test of end refuses
	// trailing characters, so "12a" yields nothing instead of 12.
	if (text.empty() || error != std::errc{} || end != text.data() + text.size())
		return std::nullopt;
	return value;
}

// Takes the bytes from the file named after @, or from hexadecimal digits. An empty text gives an
// empty packet; an error ends the tool through usage_error().
std::vector<std::uint8_t> packet_of(const char *text)
{
	std::vector<std::uint8_t> bytes;
	if (text[0] == '@') {
		std::FILE *in = std::fopen(text + 1, "rb");
		if (in == nullptr)
			usage_error(std::string("cannot open the packet file '") + (text + 1) +
				    "': " + std::strerror(errno));
		std::array<std::uint8_t, 4096> chunk{};
		for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;)
			bytes.insert(bytes.end(), chunk.begin(),
				     chunk.begin() + static_cast<std::ptrdiff_t>(got));
		// fread returns 0 both at the end and on an error, so the stream is asked which it was
		// before it is closed.
		const bool failed = std::ferror(in) != 0;
		(void)std::fclose(in);
		if (failed)
			usage_error(std::string("cannot read the packet file '") + (text + 1) + "'");
		return bytes;
	}
	const std::string_view hex(text);
	if (hex.size() % 2 != 0)
		usage_error("invalid packet '" + std::string(hex) +
			    "': expected pairs of hexadecimal digits, or @FILE");
	for (std::size_t i = 0; i < hex.size(); i += 2) {
		std::uint8_t byte = 0;
		// Both characters of the pair must be consumed: "4g" stops after one and is refused, while
		// "45ff" gives the bytes 0x45 and 0xff.
		const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
		if (error != std::errc{} || end != hex.data() + i + 2)
			usage_error("invalid packet '" + std::string(hex) +
				    "': expected pairs of hexadecimal digits, or @FILE");
		bytes.push_back(byte);
	}
	return bytes;
}

// "proto=0x800,ifidx=2,...": the facts the ancillary loads read.
void parse_facts(const char *text, bpf_packet &packet)
{
	std::string_view rest(text);
	while (!rest.empty()) {
		const std::string_view item = rest.substr(0, rest.find(','));
		// Drops the item and its comma. The last item has no comma, and min() allows for that: for
		// "ifidx=2" the item has 7 characters and 7 are left, so 7 and not 8 are removed.
		rest.remove_prefix(std::min(rest.size(), item.size() + 1));
		const std::size_t equals = item.find('=');
		const std::string_view key = item.substr(0, equals);
		// An item without '=' gets no value, and set() then refuses it like a malformed number.
		const std::optional<std::uint64_t> value =
			equals == std::string_view::npos ? std::nullopt : number_of(item.substr(equals + 1));
		const bool given = value.has_value();
		const std::uint64_t number = value.value_or(0);
		// The range is tested before the number is narrowed to the field's type, so proto=0x10000
		// is refused instead of being stored as 0.
		const auto set = [key, given, number](auto &field, std::uint64_t most) {
			if (!given || number > most)
				usage_error("invalid " + std::string(key) +
					    " in --facts: expected a number from 0 to " +
					    std::to_string(most));
			field = static_cast<std::remove_reference_t<decltype(field)>>(number);
		};
		if (key == "proto")
			set(packet.protocol, 0xffff);
		else if (key == "type")
			set(packet.pkttype, 0xff);
		else if (key == "ifidx" || key == "hatype") {
			// Records that a fact about the device was given, even when its value is 0.
			packet.has_device = 1;
			if (key == "ifidx")
				set(packet.ifindex, 0xffffffff);
			else
				set(packet.hatype, 0xffff);
		} else if (key == "mark")
			set(packet.mark, 0xffffffff);
		else if (key == "queue")
			set(packet.queue, 0xffffffff);
		else if (key == "rxhash")
			set(packet.rxhash, 0xffffffff);
		else if (key == "cpu")
			set(packet.cpu, 0xffffffff);
		else if (key == "rand")
			set(packet.random, 0xffffffff);
		else if (key == "vlan_tci")
			set(packet.vlan_tci, 0xffff);
		else if (key == "vlan_avail")
			set(packet.vlan_present, 1);
		else if (key == "vlan_tpid")
			set(packet.vlan_tpid, 0xffff);
		else
			usage_error("unknown fact '" + std::string(key) +
				    "' in --facts: expected proto, type, ifidx, hatype, mark, queue, rxhash, "
				    "cpu, rand, "
				    "vlan_tci, vlan_avail or vlan_tpid");
	}
}

// "NR[,ARG]...", with NR a number or, where names are known, a name.
void parse_syscall(const char *text, bpf_seccomp_data &call)
{
	std::string_view rest(text);
	const std::string_view nr = rest.substr(0, rest.find(','));
	rest.remove_prefix(std::min(rest.size(), nr.size() + 1));
	// A number wins over a name. It goes through 32 unsigned bits into a signed field, so
	// 0xffffffff becomes -1. A number that needs more than 32 bits falls through and is tried as a
	// name.
	if (const std::optional<std::uint64_t> number = number_of(nr); number && *number <= 0xffffffff) {
		call.nr = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
	} else if (const std::optional<std::uint32_t> named_nr = bpf::syscall_number(nr, call.arch)) {
		call.nr = static_cast<std::int32_t>(*named_nr);
	} else {
		const bpf::arch_info *arch = bpf::find_arch(call.arch);
		// Looking up "read" on the host's architecture tells whether names can be resolved at all;
		// the hint about libseccomp is added only when that fails.
		usage_error("unknown system call '" + std::string(nr) + "' on " +
			    (arch != nullptr ? std::string(arch->name) : "this architecture") +
			    (bpf::syscall_number("read", bpf::host_arch)
				     ? ""
				     : " (names need libseccomp; give the number)"));
	}
	for (std::size_t i = 0; !rest.empty(); ++i) {
		const std::string_view arg = rest.substr(0, rest.find(','));
		rest.remove_prefix(std::min(rest.size(), arg.size() + 1));
		const std::optional<std::uint64_t> value = number_of(arg);
		// The test for i == 6 comes before the store, so a seventh argument is refused and nothing
		// is written past args. For example, "42,1,0x10" sets the number to 42 and the first two
		// arguments to 1 and 16.
		if (i == 6 || !value)
			usage_error(
				"invalid system call '" + std::string(text) +
				"': expected NR and at most six 64-bit arguments, decimal or 0x hexadecimal");
		call.args[i] = *value;
	}
}

// Options with no letter of their own.
enum {
	// Starts above the values a char can have, so these codes cannot collide with the option
	// letters in the switch of apply_option().
	opt_level = 256,
	opt_version,
	opt_byte_order,
	opt_pid,
	opt_fd,
	opt_filter,
	opt_limit,
	opt_check,
	opt_packet,
	opt_facts,
	opt_syscall,
	opt_arch,
	opt_trace,
	opt_seccomp,
	opt_dot,
};

// Tries the names of arch_table first, then any 32-bit number, so an architecture outside the
// table can still be given. Code that looks the result up again must expect null from find_arch(),
// as parse_syscall() does.
std::uint32_t parse_arch(const char *text)
{
	const bpf::arch_info *arch = bpf::find_arch(text);
	if (arch != nullptr)
		return arch->audit_arch;
	const std::optional<std::uint64_t> number = number_of(text);
	if (number && *number <= 0xffffffff)
		return static_cast<std::uint32_t>(*number);
	std::string names;
	for (const bpf::arch_info &a : bpf::arch_table)
		names += (names.empty() ? "" : ", ") + std::string(a.name);
	usage_error(std::string("unknown architecture '") + text + "': expected " + names +
		    ", or an AUDIT_ARCH_ number");
}

int parse_check(const char *text)
{
	// The argument of --check is optional and optarg is null without it. That becomes 0, which
	// print_check() takes as both targets.
	if (text == nullptr)
		return 0;
	if (std::strcmp(text, "socket") == 0)
		return BPF_CHECK_SOCKET;
	if (std::strcmp(text, "seccomp") == 0)
		return BPF_CHECK_SECCOMP;
	usage_error(std::string("invalid target '") + text + "' for --check: expected socket or seccomp");
}

// Takes one option getopt_long found; false for one it does not know.
bool apply_option(int c, options &result)
{
	switch (c) {
	case 'l':
		result.level = listing_level;
		// The text forms clear binary and -b leaves the level alone, so the last form on the line
		// wins: -b -n prints numbers, -n -b writes raw records.
		result.binary = false;
		break;
	case 'c':
		result.level = rows_level;
		result.binary = false;
		break;
	case 'n':
		result.level = numbers_level;
		result.binary = false;
		break;
	case 'b':
		result.binary = true;
		break;
	case opt_level:
		result.level = parse_level(optarg);
		result.binary = false;
		break;
	case opt_byte_order:
		result.order = parse_byte_order(optarg);
		break;
	case opt_pid:
		result.pid = static_cast<pid_t>(parse_number("process id", optarg, 1, INT_MAX));
		break;
	case opt_fd:
		result.fd = static_cast<int>(parse_number("descriptor", optarg, 0, INT_MAX));
		break;
	case opt_filter:
		result.filter = parse_number("filter", optarg, 0, INT_MAX);
		break;
	case opt_limit:
		result.limit = parse_number("limit", optarg, 1, INT_MAX);
		break;
	case 'o':
		result.output = optarg;
		break;
	case opt_check:
		result.check = parse_check(optarg);
		break;
	case opt_packet:
		result.packet = true;
		result.packet_bytes = packet_of(optarg);
		break;
	case opt_facts:
		// Several --facts add up in the same packet; for a repeated key the later value replaces
		// the earlier one.
		parse_facts(optarg, result.facts);
		break;
	case opt_syscall:
		result.syscall = true;
		result.syscall_text = optarg;
		break;
	case opt_arch:
		result.call.arch = parse_arch(optarg);
		break;
	case opt_trace:
		result.trace = true;
		break;
	case opt_seccomp:
		result.seccomp_view = true;
		if (optarg != nullptr)
			result.seccomp_arch = parse_arch(optarg);
		break;
	case opt_dot:
		result.dot = true;
		break;
	case 'h':
		result.help = true;
		break;
	case opt_version:
		result.version = true;
		break;
	default:
		// The '?' that getopt_long returns for a bad option ends up here. The caller writes the
		// message, because it still knows the word.
		return false;
	}
	return true;
}

// The operands, and the rules for which options go together.
void finish_options(int argc, char **argv, options &result)
{
	// getopt_long steps over "--", so the word before optind shows whether it was there. What
	// follows is then the command with its arguments. A "--" with nothing after it leaves standard
	// input as the source.
	if (optind > 1 && std::strcmp(argv[optind - 1], "--") == 0 && optind < argc) {
		result.command.assign(argv + optind, argv + argc);
	} else {
		if (argc - optind > 1)
			usage_error(std::string("extra operand '") + argv[optind + 1] + "'");
		if (optind < argc && std::strcmp(argv[optind], "-") != 0)
			result.file = argv[optind];
	}
	const bool live = result.pid != 0 || !result.command.empty();
	if (live && result.file != nullptr)
		usage_error(std::string("a FILE and ") + (result.pid != 0 ? "--pid" : "a COMMAND") +
			    " are two sources; give one");
	if (result.pid != 0 && !result.command.empty())
		usage_error("--pid and a COMMAND are two sources; give one");
	if (result.fd >= 0 && result.pid == 0)
		usage_error("--fd goes with --pid");
	if (result.filter >= 0 && (result.pid == 0 || result.fd >= 0))
		usage_error("--filter goes with --pid, without --fd");
	if (result.syscall_text != nullptr)
		parse_syscall(result.syscall_text, result.call);
	// check is compared with 0 and not tested for being nonzero, because 0 is a valid request for
	// both targets.
	const int modes = (result.check >= 0 ? 1 : 0) + (result.packet ? 1 : 0) + (result.syscall ? 1 : 0);
	if (modes > 1)
		usage_error("--check, --packet and --syscall each say what to do; give one");
	if (modes > 0 && !result.command.empty())
		usage_error("--check, --packet and --syscall go with a FILE or --pid, not a COMMAND");
	// The level is not counted: it has a value even when no form was asked for, so it cannot show
	// a conflict.
	if ((result.seccomp_view ? 1 : 0) + (result.dot ? 1 : 0) + (result.binary ? 1 : 0) + modes > 1)
		usage_error("--seccomp, --dot, --binary, --check, --packet and --syscall are each a way to "
			    "show the "
			    "program; give one");
	if (result.trace && !result.packet && !result.syscall)
		usage_error("--trace goes with --packet or --syscall");
	if ((result.limit != 0 || result.output != nullptr) && result.command.empty())
		usage_error(std::string(result.limit != 0 ? "--limit" : "--output") + " goes with a COMMAND");
}

options parse_options(int argc, char **argv)
{
	static const std::array long_options{
		option{"listing", no_argument, nullptr, 'l'},
		option{"c-rows", no_argument, nullptr, 'c'},
		option{"numbers", no_argument, nullptr, 'n'},
		option{"binary", no_argument, nullptr, 'b'},
		option{"byte-order", required_argument, nullptr, opt_byte_order},
		option{"level", required_argument, nullptr, opt_level},
		option{"pid", required_argument, nullptr, opt_pid},
		option{"fd", required_argument, nullptr, opt_fd},
		option{"filter", required_argument, nullptr, opt_filter},
		option{"limit", required_argument, nullptr, opt_limit},
		option{"output", required_argument, nullptr, 'o'},
		option{"check", optional_argument, nullptr, opt_check},
		option{"packet", required_argument, nullptr, opt_packet},
		option{"facts", required_argument, nullptr, opt_facts},
		option{"syscall", required_argument, nullptr, opt_syscall},
		option{"arch", required_argument, nullptr, opt_arch},
		option{"trace", no_argument, nullptr, opt_trace},
		option{"seccomp", optional_argument, nullptr, opt_seccomp},
		option{"dot", no_argument, nullptr, opt_dot},
		option{"help", no_argument, nullptr, 'h'},
		option{"version", no_argument, nullptr, opt_version},
		option{nullptr, 0, nullptr, 0},
	};
	options result;
	// Turns off getopt's own messages; unknown_option() words them instead.
	opterr = 0;
	for (;;) {
		// getopt_long moves optind past a word once it is used up, so the position is kept for the
		// message. While it works through letters in one word, as in -lz, optind stays put and
		// argv[previous] is still that word.
		const int previous = optind;
		// The leading + stops parsing at the first operand. Without it getopt_long could reorder
		// argv, and then argv[previous] might be another word and the test for "--" in
		// finish_options() might look in the wrong place.
		const int c = getopt_long(argc, argv, "+lcnbho:", long_options.data(), nullptr);
		if (c == -1)
			break;
		if (!apply_option(c, result))
			unknown_option(argv[previous]);
	}
	finish_options(argc, argv, result);
	return result;
}

// Everything written to standard output has to have reached it.
int finish_output()
{
	// fflush shows a failure of the last writes, ferror one of earlier writes. errno is saved
	// because fclose may change it, and fclose can still fail by itself. Since the stream is
	// closed here, nothing may be printed to standard output after this call.
	const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
	const int saved = errno;
	if (std::fclose(stdout) != 0 || failed) {
		(void)std::fprintf(stderr, "%s: write error: %s\n", program_name,
				   std::strerror(failed ? saved : errno));
		return exit_failure;
	}
	return exit_ok;
}

// Returns the failure status so that a caller can print and leave in one statement. In the
// functions that return gathered, this int becomes the variant's error side.
[[nodiscard]] int fail(const std::string &message)
{
	(void)std::fprintf(stderr, "%s: %s\n", program_name, message.c_str());
	return exit_failure;
}

bpf::view view_of(const options &opts)
{
	return bpf::view{opts.level, opts.binary, opts.order};
}

// A program from a source, and what the source says about it.
struct labelled_program {
	std::string about; // empty for a file
	std::vector<bpf_insn> insns;
};

// The programs a source gives, or the exit status after its message.
using gathered = std::variant<std::vector<labelled_program>, int>;

gathered from_file(const options &opts)
{
	const char *name = opts.file != nullptr ? opts.file : "<stdin>";
	std::FILE *input = opts.file != nullptr ? std::fopen(opts.file, "rb") : stdin;
	if (input == nullptr)
		return fail(std::string(name) + ": cannot open: " + std::strerror(errno));
	bpf::read_options read_options;
	read_options.order = opts.order;
	bpf::read_result result = bpf::read_program(input, read_options);
	if (input != stdin)
		(void)std::fclose(input);
	if (const auto *error = std::get_if<bpf::read_error>(&result)) {
		// A line number other than 0 locates the error by line; with 0 the byte offset is used
		// instead.
		if (error->line != 0)
			return fail(std::string(name) + ":" + std::to_string(error->line) + ": " +
				    error->reason);
		return fail(std::string(name) + ": byte " + std::to_string(error->offset) + ": " +
			    error->reason);
	}
	return std::vector<labelled_program>{{"", std::get<std::vector<bpf_insn>>(std::move(result))}};
}

std::string named(pid_t pid)
{
	const std::string name = bpf::process_name(pid);
	return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

gathered from_process(const options &opts)
{
	auto result = bpf::read_seccomp_filters(opts.pid);
	if (const auto *problem = std::get_if<std::string>(&result))
		return fail(*problem);
	const auto &filters = std::get<std::vector<bpf::seccomp_filter>>(result);
	// Having no filters is not an error: the note goes to standard error, and the empty list lets
	// present() finish with success if the output is intact.
	if (filters.empty()) {
		(void)std::fprintf(stderr, "%s: %s has no seccomp filters\n", program_name,
				   named(opts.pid).c_str());
		return std::vector<labelled_program>{};
	}
	const std::size_t count = filters.size();
	// This has to come after the test for an empty list, since count - 1 would wrap to a huge
	// number for a count of 0.
	if (opts.filter >= 0 && static_cast<std::size_t>(opts.filter) >= count)
		return fail(named(opts.pid) + " has " + std::to_string(count) +
			    (count == 1 ? " seccomp filter" : " seccomp filters") + ": --filter " +
			    std::to_string(opts.filter) + " is not one of them (0 to " +
			    std::to_string(count - 1) + ")");
	std::vector<labelled_program> programs;
	for (std::size_t i = 0; i < count; ++i) {
		// The loop still runs over the full list, so the label keeps the filter's real place:
		// --filter 1 on a process with three filters is labelled "seccomp filter 1 of 3".
		if (opts.filter >= 0 && static_cast<std::size_t>(opts.filter) != i)
			continue;
		// The kernel counts from the first installed; it runs the last first.
		const std::string order = i + 1 == count ? ", the most recently installed, run first"
					  : i == 0       ? ", the first installed, run last"
							 : "";
		programs.push_back({named(opts.pid) + ": seccomp filter " + std::to_string(i) + " of " +
					    std::to_string(count) + order + "; flags: " +
					    (filters[i].logs ? "SECCOMP_FILTER_FLAG_LOG" : "none"),
				    filters[i].insns});
	}
	return programs;
}

gathered from_socket(const options &opts)
{
	auto result = bpf::read_socket_filter(opts.pid, opts.fd);
	if (const auto *problem = std::get_if<std::string>(&result))
		return fail(*problem);
	return std::vector<labelled_program>{
		{named(opts.pid) + ": the filter of socket descriptor " + std::to_string(opts.fd),
		 std::get<std::vector<bpf_insn>>(std::move(result))}};
}

// Shows one program as the options ask: a dump form, binary, the seccomp
// listing or the control-flow graph; `position` names a graph among several.
void show_one(const options &opts, const labelled_program &p, std::size_t position)
{
	// finish_options() lets through at most one of --dot, --seccomp and --binary, so the order of
	// these tests does not decide between them.
	if (opts.dot) {
		(void)std::fputs(
			bpf::control_flow_graph(p.insns, "program " + std::to_string(position), p.about)
				.c_str(),
			stdout);
		return;
	}
	if (opts.seccomp_view) {
		if (!p.about.empty())
			(void)std::printf("# %s\n", p.about.c_str());
		bpf::print_seccomp_listing(p.insns, opts.seccomp_arch);
		return;
	}
	bpf::show(view_of(opts), p.insns, p.about);
}

// Shows, checks or runs what a source gave.
int present(const options &opts, const std::vector<labelled_program> &programs)
{
	if (programs.empty())
		return finish_output();
	if (opts.check >= 0) {
		bool accepted = true;
		for (const labelled_program &p : programs) {
			if (!p.about.empty())
				(void)std::printf("# %s\n", p.about.c_str());
			// print_check() stands to the left of && so that the remaining programs are still
			// checked and printed after one has been refused.
			accepted = bpf::print_check(p.insns, opts.check) && accepted;
		}
		const int status = finish_output();
		// A failed write outranks the verdict, so an accepted program still gives a failure status
		// when the output did not arrive.
		return status != exit_ok ? status : accepted ? exit_ok : exit_failure;
	}
	if (opts.packet) {
		if (programs.size() > 1)
			return fail("a packet goes through one socket filter: choose one with --filter");
		const std::vector<bpf_insn> &insns = programs.front().insns;
		// A copy, since opts is const. Its data pointer only borrows packet_bytes, which lives in
		// opts and outlasts the run.
		bpf_packet packet = opts.facts;
		packet.data = opts.packet_bytes.data();
		packet.len = static_cast<std::uint32_t>(opts.packet_bytes.size());
		const int run_status = bpf::print_packet_run(insns, packet, opts.trace);
		const int output_status = finish_output();
		return run_status != 0 ? exit_failure : output_status;
	}
	if (opts.syscall) {
		// The filters go in together and in the order they were installed, because the kernel runs
		// all filters of a thread on a call and not just one.
		std::vector<std::vector<bpf_insn>> filters(programs.size());
		std::transform(programs.begin(), programs.end(), filters.begin(),
			       [](const labelled_program &p) { return p.insns; });
		const int run_status = bpf::print_syscall_run(filters, opts.call, opts.trace);
		const int output_status = finish_output();
		return run_status != 0 ? exit_failure : output_status;
	}
	// Raw records carry no mark between programs, so two in a row would read as one longer
	// program.
	if (opts.binary && programs.size() > 1)
		return fail("binary output holds one program, and there are " +
			    std::to_string(programs.size()) + ": choose one with --filter");
	for (std::size_t i = 0; i < programs.size(); ++i)
		show_one(opts, programs[i], i);
	return finish_output();
}

std::string errno_text(int error)
{
	// The result is null for a number without a name, and the number is then printed in its place.
	// A known one reads like "EINVAL (Invalid argument)".
	const char *name = strerrorname_np(error);
	return std::string(name != nullptr ? name : std::to_string(error)) + " (" + std::strerror(error) +
	       ")";
}

std::string describe_filter(const bpf::installed_filter &filter)
{
	std::string text = named(filter.process);
	// A process's main thread has the same id as the process, so the thread is named only when it
	// is another one.
	if (filter.thread != filter.process)
		text += ", thread " + std::to_string(filter.thread);
	text += ", " + filter.arch + ": " + filter.call;
	if (filter.error != 0)
		text += "; refused by the kernel: " + errno_text(filter.error);
	else if (filter.unsynced != 0)
		text += "; refused by the kernel: thread " + std::to_string(filter.unsynced) +
			" could not be synchronised";
	// The reason has to contain the word "cannot": without it find gives npos and substr throws
	// std::out_of_range. The reasons that read_program() in command_source.cpp writes begin with
	// that word.
	if (!filter.unreadable.empty())
		text += "; the program " + filter.unreadable.substr(filter.unreadable.find("cannot"));
	return text;
}

int run_command(const options &opts)
{
	// limit is 0 when it was not given, so --binary with a command and no --limit is refused too:
	// the number of filters is not known beforehand.
	if (opts.binary && opts.limit != 1)
		return fail("binary output holds one program: use --limit 1 with a COMMAND");
	// The filters go to --output when it is given; the command keeps the
	// standard output the tool was given.
	int command_stdout = -1;
	if (opts.output != nullptr) {
		const int file = open(opts.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (file < 0)
			return fail(std::string(opts.output) + ": cannot open: " + std::strerror(errno));
		// The original standard output is saved, at descriptor 3 or above to stay clear of the
		// standard three, before dup2 replaces it; the other order would lose it. The saved copy
		// is close-on-exec, but the child's dup2 onto its standard output makes a copy that
		// survives exec.
		command_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
		if (command_stdout < 0 || dup2(file, STDOUT_FILENO) < 0)
			return fail(std::string("cannot redirect the filters: ") + std::strerror(errno));
		(void)close(file);
	}
	long shown = 0;
	// Called while the installing thread is still held at the exit of its call. The flush makes
	// the filter visible before the command goes on.
	const auto report = [&](const bpf::installed_filter &filter) {
		show_one(opts, labelled_program{describe_filter(filter), filter.insns},
			 static_cast<std::size_t>(shown));
		(void)std::fflush(stdout);
		// False ends the run. With a limit of 2 the first filter gives 1 < 2 and the command goes
		// on, the second gives 2 < 2 and it is killed.
		return opts.limit == 0 || ++shown < opts.limit;
	};
	const bpf::command_result result = bpf::run_command(opts.command, command_stdout, report);
	if (!result.problem.empty())
		return fail(result.problem);
	if (result.start_error != 0) {
		(void)std::fprintf(stderr, "%s: %s: %s\n", program_name, opts.command[0],
				   std::strerror(result.start_error));
		// These codes are for a command that could not be started. One that ran and failed is only
		// mentioned on standard error, and the tool's own status then depends on its output.
		return result.start_error == ENOENT ? exit_not_found : exit_cannot_run;
	}
	// Tested first, because otherwise the SIGKILL sent by kill_all() would be reported as if the
	// command had died by itself.
	if (result.stopped)
		(void)std::fprintf(stderr, "%s: %s ended after %ld %s\n", program_name, opts.command[0],
				   shown, shown == 1 ? "filter" : "filters");
	else if (WIFEXITED(result.status) && WEXITSTATUS(result.status) != 0)
		(void)std::fprintf(stderr, "%s: %s exited with status %d\n", program_name, opts.command[0],
				   WEXITSTATUS(result.status));
	else if (WIFSIGNALED(result.status))
		(void)std::fprintf(stderr, "%s: %s was killed by signal SIG%s (%s)\n", program_name,
				   opts.command[0], sigabbrev_np(WTERMSIG(result.status)),
				   strsignal(WTERMSIG(result.status)));
	return finish_output();
}

int run(int argc, char **argv)
{
	// When the reader of standard output goes away, stop at once and quietly,
	// as the platform's tools do, even where the parent ignored the signal.
	(void)std::signal(SIGPIPE, SIG_DFL);

	const options opts = parse_options(argc, argv);
	if (opts.help) {
		usage(stdout);
		return finish_output();
	}
	if (opts.version) {
		(void)std::printf("%s (bpfdump) %s\nsystem-call names: %s\n", program_name, BPFDUMP_VERSION,
				  bpf::syscall_names_source().c_str());
		return finish_output();
	}
	// With --output the records go to the file, so -1 is passed, for which isatty answers 0, and
	// the test is skipped.
	if (opts.binary && isatty(opts.output == nullptr ? STDOUT_FILENO : -1) != 0)
		return fail("binary output is not written to a terminal");
	// setvbuf keeps the pointer, so the array is static: on error paths stdout is closed only at
	// process exit, after run() has returned. It must be installed before the first write to the
	// stream.
	static std::array<char, std::size_t{1} << 16U> output_buffer;
	(void)std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
	if (!opts.command.empty())
		return run_command(opts);
	// finish_options() has refused --fd without --pid as well as mixed sources, so testing pid and
	// then fd is enough to choose.
	const gathered programs = opts.pid == 0  ? from_file(opts)
				  : opts.fd >= 0 ? from_socket(opts)
						 : from_process(opts);
	// An int means that the source has already printed its message, so the status is passed on as
	// it is.
	if (const auto *status = std::get_if<int>(&programs))
		return *status;
	return present(opts, std::get<std::vector<labelled_program>>(programs));
}

} // namespace

int main(int argc, char **argv)
{
	// Exceptions from the library, such as a failed allocation in a vector, end as a message and a
	// failure status instead of std::terminate. bad_alloc is caught before std::exception because
	// that is its base class and would otherwise take it.
	try {
		return run(argc, argv);
	} catch (const std::bad_alloc &) {
		(void)std::fprintf(stderr, "%s: out of memory\n", program_name);
	} catch (const std::exception &e) {
		(void)std::fprintf(stderr, "%s: %s\n", program_name, e.what());
	}
	return exit_failure;
}

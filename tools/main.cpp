// bpf-dump: read a classic BPF program in any of its usual text shapes and
// print it with bpf_dump as a listing, C initializer rows or numbers.
#include "bpf_dump.h"
#include "program_reader.h"

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <new>
#include <string>
#include <unistd.h>
#include <variant>

namespace {

constexpr const char *program_name = "bpf-dump";

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr int listing_level = 1;
constexpr int rows_level = 2;
constexpr int numbers_level = 3;

void usage(std::FILE *out)
{
	(void)std::fprintf(out,
			   "Usage: %s [OPTION]... [FILE]\n"
			   "Print a classic BPF program read from FILE, or standard input when FILE is\n"
			   "absent or -, as a listing, as C initializer rows or as numbers.\n"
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
			   "  -h, --help      show this help and exit\n"
			   "      --version   show the version and exit\n"
			   "\n"
			   "Exit status: 0 on success, 1 for unusable input or a failed write, 2 for a\n"
			   "usage error.\n",
			   program_name);
}

[[noreturn]] void usage_error(const std::string &problem)
{
	(void)std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program_name,
			   problem.c_str(), program_name);
	std::exit(exit_usage);
}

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

struct options {
	int level = listing_level;
	bool binary = false;
	bpf::byte_order order = bpf::byte_order::automatic;
	const char *file = nullptr; // null: standard input
	bool help = false;
	bool version = false;
};

// What getopt_long refused, said of the word as the user wrote it.
[[noreturn]] void unknown_option(const char *word)
{
	const std::string given(word);
	if (given.rfind("--", 0) == 0) {
		// A known option given "=value" is one that takes none.
		const std::size_t equals = given.find('=');
		if (equals != std::string::npos && optopt != 0)
			usage_error("option '" + given.substr(0, equals) + "' takes no argument");
		usage_error("unrecognized or incomplete option '" + given + "'");
	}
	// A byte outside ASCII is part of a character that only the whole word shows.
	if (optopt > ' ' && optopt < 0x7f)
		usage_error(std::string("invalid option '-") + static_cast<char>(optopt) + "'");
	usage_error("invalid option in '" + given + "'");
}

options parse_options(int argc, char **argv)
{
	enum { opt_level = 256, opt_version, opt_byte_order };
	static const std::array long_options{
		option{"listing", no_argument, nullptr, 'l'},
		option{"c-rows", no_argument, nullptr, 'c'},
		option{"numbers", no_argument, nullptr, 'n'},
		option{"binary", no_argument, nullptr, 'b'},
		option{"byte-order", required_argument, nullptr, opt_byte_order},
		option{"level", required_argument, nullptr, opt_level},
		option{"help", no_argument, nullptr, 'h'},
		option{"version", no_argument, nullptr, opt_version},
		option{nullptr, 0, nullptr, 0},
	};
	options result;
	opterr = 0;
	for (;;) {
		const int previous = optind;
		const int c = getopt_long(argc, argv, "+lcnbh", long_options.data(), nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'l':
			result.level = listing_level;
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
		case 'h':
			result.help = true;
			break;
		case opt_version:
			result.version = true;
			break;
		default:
			unknown_option(argv[previous]);
		}
	}
	if (argc - optind > 1)
		usage_error(std::string("extra operand '") + argv[optind + 1] + "'");
	if (optind < argc && std::strcmp(argv[optind], "-") != 0)
		result.file = argv[optind];
	return result;
}

// The records as the kernel holds them, in the order asked for or the host's.
void write_binary(const std::vector<bpf_insn> &insns, bpf::byte_order order)
{
	const bool little = order == bpf::byte_order::little ||
			    (order != bpf::byte_order::big && std::endian::native == std::endian::little);
	for (const bpf_insn &insn : insns) {
		std::array<unsigned char, 8> record{};
		const std::uint32_t code = insn.code;
		for (std::size_t i = 0; i < 2; ++i)
			record[little ? i : 1 - i] = static_cast<unsigned char>(code >> (8 * i));
		record[2] = insn.jt;
		record[3] = insn.jf;
		for (std::size_t i = 0; i < 4; ++i)
			record[4 + (little ? i : 3 - i)] = static_cast<unsigned char>(insn.k >> (8 * i));
		(void)std::fwrite(record.data(), 1, record.size(), stdout);
	}
}

// Everything written to standard output has to have reached it.
int finish_output()
{
	const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
	const int saved = errno;
	if (std::fclose(stdout) != 0 || failed) {
		(void)std::fprintf(stderr, "%s: write error: %s\n", program_name,
				   std::strerror(failed ? saved : errno));
		return exit_failure;
	}
	return exit_ok;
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
		(void)std::printf("%s (bpfdump) %s\n", program_name, BPFDUMP_VERSION);
		return finish_output();
	}

	const char *name = opts.file != nullptr ? opts.file : "<stdin>";
	std::FILE *input = opts.file != nullptr ? std::fopen(opts.file, "rb") : stdin;
	if (input == nullptr) {
		(void)std::fprintf(stderr, "%s: %s: cannot open: %s\n", program_name, name,
				   std::strerror(errno));
		return exit_failure;
	}
	if (opts.binary && isatty(STDOUT_FILENO) != 0) {
		(void)std::fprintf(stderr, "%s: binary output is not written to a terminal\n", program_name);
		return exit_failure;
	}
	bpf::read_options read_options;
	read_options.order = opts.order;
	bpf::read_result result = bpf::read_program(input, read_options);
	if (input != stdin)
		(void)std::fclose(input);
	if (const auto *error = std::get_if<bpf::read_error>(&result)) {
		if (error->line != 0)
			(void)std::fprintf(stderr, "%s: %s:%llu: %s\n", program_name, name,
					   static_cast<unsigned long long>(error->line),
					   error->reason.c_str());
		else
			(void)std::fprintf(stderr, "%s: %s: byte %llu: %s\n", program_name, name,
					   static_cast<unsigned long long>(error->offset),
					   error->reason.c_str());
		return exit_failure;
	}

	const auto &insns = std::get<std::vector<bpf_insn>>(result);
	static std::array<char, std::size_t{1} << 16U> output_buffer;
	(void)std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
	if (opts.binary) {
		write_binary(insns, opts.order);
	} else {
		const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
		bpf_dump(&program, opts.level);
	}
	return finish_output();
}

} // namespace

int main(int argc, char **argv)
{
	try {
		return run(argc, argv);
	} catch (const std::bad_alloc &) {
		(void)std::fprintf(stderr, "%s: out of memory\n", program_name);
	} catch (const std::exception &e) {
		(void)std::fprintf(stderr, "%s: %s\n", program_name, e.what());
	}
	return exit_failure;
}

// bpf-dump: read a classic BPF program in any of its usual text shapes and
// print it with bpf_dump as a listing, C initializer rows or numbers.
#include "bpf_dump.h"
#include "program_reader.h"

#include <array>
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
			   "inside a C array declaration), or the one-line form \"count,code jt jf k,...\".\n"
			   "\n"
			   "  -l, --listing   one line of classic BPF assembler per instruction (default)\n"
			   "  -c, --c-rows    one \"{ code, jt, jf, k },\" row per instruction\n"
			   "  -n, --numbers   the instruction count, then \"code jt jf k\" per instruction\n"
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

struct options {
	int level = listing_level;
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
	enum { opt_level = 256, opt_version };
	static const std::array long_options{
		option{"listing", no_argument, nullptr, 'l'},
		option{"c-rows", no_argument, nullptr, 'c'},
		option{"numbers", no_argument, nullptr, 'n'},
		option{"level", required_argument, nullptr, opt_level},
		option{"help", no_argument, nullptr, 'h'},
		option{"version", no_argument, nullptr, opt_version},
		option{nullptr, 0, nullptr, 0},
	};
	options result;
	opterr = 0;
	for (;;) {
		const int previous = optind;
		const int c = getopt_long(argc, argv, "+lcnh", long_options.data(), nullptr);
		if (c == -1)
			break;
		switch (c) {
		case 'l':
			result.level = listing_level;
			break;
		case 'c':
			result.level = rows_level;
			break;
		case 'n':
			result.level = numbers_level;
			break;
		case opt_level:
			result.level = parse_level(optarg);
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
	bpf::read_result result = bpf::read_program(input);
	if (input != stdin)
		(void)std::fclose(input);
	if (const auto *error = std::get_if<bpf::read_error>(&result)) {
		(void)std::fprintf(stderr, "%s: %s:%llu: %s\n", program_name, name,
				   static_cast<unsigned long long>(error->line), error->reason.c_str());
		return exit_failure;
	}

	const auto &insns = std::get<std::vector<bpf_insn>>(result);
	static std::array<char, std::size_t{1} << 16U> output_buffer;
	(void)std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
	const bpf_program program{static_cast<std::uint32_t>(insns.size()), insns.data()};
	bpf_dump(&program, opts.level);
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

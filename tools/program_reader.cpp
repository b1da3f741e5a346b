/*
 * Turns a stream holding a classic BPF program, as text or as raw 8-byte records, into
 * instructions or an error that carries a line or a byte offset. The first two bytes choose
 * between the binary reader and the parser. The parser holds one current token and pulls the next
 * from the lexer, which refills a single buffer, so a token's text must be used before the next is
 * requested. The first token picks the text form: a count, bare rows or a C array declaration.
 * Errors on either path are thrown as one private type and become the result at the entry point.
 */
#include "program_reader.h"

#include "bpf_isa.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace bpf {
namespace {

// Longer than any sensible spelling of a 32-bit number, leading zeros and all.
constexpr std::size_t max_number_length = 64;

// Every token the reader keeps is whole inside this many buffered bytes.
constexpr std::size_t window = max_number_length + 8;
// The lexer refills once fewer than `window` bytes are unread. A buffer larger than that leaves
// fill() room to read into, whatever it has to keep.
static_assert(window < read_options::min_buffer_size);

// bpf_dump reads the count as signed 32 bits.
constexpr std::uint64_t max_instructions = 0x7fffffff;

// A sock_fprog counts its instructions in 16 bits, so no classic program
// is longer; a declared array size beyond it is not filled in with zeros.
constexpr std::uint64_t max_declared_size = 0xffff;

constexpr std::size_t fields_per_instruction = 4;

struct field_spec {
	const char *name;
	std::uint64_t max;
};

// The order is that of the fields in the text, and set_field() uses the same indexes. Each `max`
// is the widest value the member holds, so a number that passes field() loses nothing in
// set_field()'s casts.
constexpr std::array<field_spec, fields_per_instruction> fields{{
	{"code", 0xffff},
	{"jt", 0xff},
	{"jf", 0xff},
	{"k", 0xffffffff},
}};

// How numbers are spelled: plain decimal, or C integer literals (decimal,
// 0x hexadecimal and, as C reads a leading zero, octal, each with an
// optional suffix).
enum class literal { decimal, c };

enum class token_kind { number, signed_number, word, punct, newline, end };

// The lexer overwrites one token in place, and not each path sets each member: `value` means
// something only when `radix` is not 0, and `kept` only when `long_run` is set.
struct token {
	token_kind kind = token_kind::end;
	std::uint64_t line = 1;
	const char *start = nullptr; // in the lexer's buffer, valid until the next token
	std::size_t length = 0;      // the full length; at most max_number_length is kept
	bool long_run = false;       // the kept start of the run is in `kept`
	int radix = 0;               // 10 or 16 for a whole number below 2^32 in `value`, else 0
	std::uint32_t value = 0;
	std::array<char, max_number_length> kept{};

	// A long run is spelled from `kept` because counting its remainder may refill the buffer and
	// move the bytes `start` points at.
	[[nodiscard]] std::string_view spelling() const
	{
		return long_run ? std::string_view(kept.data(), kept.size())
				: std::string_view(start, length);
	}
	[[nodiscard]] bool is(char punct) const { return kind == token_kind::punct && *start == punct; }
	[[nodiscard]] bool ends_line() const
	{
		return kind == token_kind::newline || kind == token_kind::end;
	}
};

// Thrown by the fail functions and caught only in read_program(), so the reading code needs no
// error returns.
struct parse_failure {
	read_error error;
};

[[noreturn]] void fail(std::uint64_t line, std::string reason)
{
	throw parse_failure{{line, 0, std::move(reason)}};
}

[[noreturn]] void fail_at_byte(std::uint64_t offset, std::string reason)
{
	throw parse_failure{{0, offset, std::move(reason)}};
}

// How messages name a token: its spelling, or where the input stops,
// with an article ("found the end of the line") or without one
// ("unexpected end of line").
std::string describe(const token &t, bool with_article = true)
{
	const std::string article = with_article ? "the " : "";
	switch (t.kind) {
	case token_kind::newline:
		return article + "end of " + article + "line";
	case token_kind::end:
		return article + "end of " + article + "input";
	default:
		return "'" + std::string(t.spelling()) + (t.long_run ? "...'" : "'");
	}
}

std::string unexpected(const token &t)
{
	return "unexpected " + describe(t, false);
}

std::string instructions(std::uint64_t n)
{
	return std::to_string(n) + (n == 1 ? " instruction" : " instructions");
}

constexpr std::uint8_t word_char = 1;
constexpr std::uint8_t digit_char = 2;

// Built at compile time, so classifying a byte is one lookup that no locale can change. Bytes from
// 0x80 up keep class 0 and so never belong to a word or a number.
constexpr std::array<std::uint8_t, 256> char_classes = [] {
	std::array<std::uint8_t, 256> classes{};
	for (int c = '0'; c <= '9'; ++c)
		classes[static_cast<std::size_t>(c)] = word_char | digit_char;
	for (std::size_t c = 'a'; c <= 'z'; ++c)
		classes[c] = classes[c - 'a' + 'A'] = word_char;
	classes['_'] = word_char;
	return classes;
}();

bool is_digit(char c)
{
	// Without the cast, a byte of 0x80 or more would be a negative index wherever char is signed.
	return (char_classes[static_cast<unsigned char>(c)] & digit_char) != 0;
}

bool is_word_char(char c)
{
	return (char_classes[static_cast<unsigned char>(c)] & word_char) != 0;
}

std::string hex_byte(unsigned char byte)
{
	constexpr std::string_view digits = "0123456789abcdef";
	return std::string("0x") + digits[(byte >> 4U) & 0xfU] + digits[byte & 0xfU];
}

// Expects an index below fields_per_instruction and a value already checked by field(); any index
// past 2 writes `k`.
void set_field(bpf_insn &insn, std::size_t index, std::uint32_t value)
{
	switch (index) {
	case 0:
		insn.code = static_cast<std::uint16_t>(value);
		break;
	case 1:
		insn.jt = static_cast<std::uint8_t>(value);
		break;
	case 2:
		insn.jf = static_cast<std::uint8_t>(value);
		break;
	default:
		insn.k = value;
		break;
	}
}

// Splits the input into tokens, reading it one buffer at a time.  Before
// each token the buffer holds at least `window` unread bytes unless the
// input ends first, so a token is scanned straight from the buffer.
class lexer {
public:
	// `start` holds the input's first bytes, already read.
	lexer(std::FILE *input, std::size_t capacity, std::string_view start)
	    : input_(input), buffer_(std::max(capacity, read_options::min_buffer_size))
	{
		// The caller has already consumed these bytes from the stream, so they go in front of
		// whatever fill() reads later. They must fit the buffer; read_program() passes at most
		// two.
		std::memcpy(buffer_.data(), start.data(), start.size());
		end_ += start.size();
	}

	void allow_c_comments(bool allow) { c_comments_ = allow; }

	// Numbers are most of any program, so they are read first and inline.
	[[gnu::always_inline]] void next(token &t)
	{
		// Skipping blanks leaves at_line_start_ alone, so an indented '#' still begins a comment.
		while (next_ != end_ && (*next_ == ' ' || *next_ == '\t'))
			++next_;
		// With a full window buffered, a number or punctuation mark can be scanned without a
		// refill. Everything else, including the last bytes of the input, goes through
		// next_token(), which handles the same characters with the same results.
		if (static_cast<std::size_t>(end_ - next_) >= window) {
			const char c = *next_;
			t.line = line_;
			if (is_digit(c)) {
				after_line_feed_ = at_line_start_ = false;
				read_number(t);
				return;
			}
			if (c == ',' || c == '{' || c == '}') {
				after_line_feed_ = at_line_start_ = false;
				t.kind = token_kind::punct;
				t.start = next_++;
				t.length = 1;
				t.long_run = false;
				return;
			}
		}
		next_token(t);
	}

private:
	void next_token(token &t)
	{
		for (;;) {
			// This is the only refill before a token is scanned. If fewer than `window` bytes
			// remain after it, the input has ended, and the end_ checks below rely on that.
			if (static_cast<std::size_t>(end_ - next_) < window)
				fill();
			t.line = line_;
			if (next_ == end_) {
				// The end of input after a final line feed belongs to that line.
				if (after_line_feed_)
					t.line = line_ - 1;
				t.kind = token_kind::end;
				return;
			}
			const char c = *next_;
			after_line_feed_ = c == '\n';
			if (is_digit(c)) {
				at_line_start_ = false;
				read_number(t);
				return;
			}
			switch (c) {
			case ' ':
			case '\t':
				++next_;
				break;
			case '\r':
				// Only the carriage return is consumed here; the loop then meets the line feed,
				// which counts the line and yields the newline token.
				if (next_ + 1 == end_ || next_[1] != '\n')
					fail(line_, "carriage return not followed by a line feed");
				++next_;
				break;
			case '\n':
				++next_;
				++line_;
				at_line_start_ = true;
				t.kind = token_kind::newline;
				return;
			case '#':
				// A '#' comment must be the first thing on its line, which also lets lines such as
				// "#include" ahead of a C array pass. Later in a line, read_token() rejects the
				// '#' as an unexpected character.
				if (!at_line_start_) {
					read_token(t);
					return;
				}
				skip_to_line_end();
				break;
			case '/':
				// With C comments off, or with a lone '/', this falls through to read_token(),
				// which reports an unexpected character.
				if (c_comments_ && next_ + 1 != end_ &&
				    (next_[1] == '/' || next_[1] == '*')) {
					skip_c_comment();
					break;
				}
				[[fallthrough]];
			default:
				at_line_start_ = false;
				read_token(t);
				return;
			}
		}
	}

	// Moves the unread bytes to the front and reads as many more as fit.
	void fill()
	{
		// Once a read has come up short the stream is not read again, so input from a terminal
		// does not wait for a second end of file.
		if (at_end_)
			return;
		// The move invalidates pointers into the buffer, including the `start` of a token. A scan
		// that may refill must first save what it still needs, as read_run() does.
		const auto kept = static_cast<std::size_t>(end_ - next_);
		std::memmove(buffer_.data(), next_, kept);
		next_ = buffer_.data();
		end_ = next_ + kept;
		// fread returns short only at the end of the input or on an error.
		const std::size_t room = buffer_.size() - kept;
		const std::size_t got = std::fread(end_, 1, room, input_);
		end_ += got;
		if (got < room) {
			at_end_ = true;
			if (std::ferror(input_) != 0)
				fail(line_, std::string("read error: ") + std::strerror(errno));
		}
	}

	// At least two unread bytes, or what is left of the input.
	void want_two()
	{
		if (end_ - next_ < 2)
			fill();
	}

	// Rejects control bytes even inside comments, so binary data that happened to start like text
	// is named as such. Bytes from 0x80 up pass, which permits non-ASCII text in comments.
	static void check_text(char c, std::uint64_t line)
	{
		const auto byte = static_cast<unsigned char>(c);
		if (byte == 0)
			fail(line, "NUL byte: binary data, not text");
		if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f)
			fail(line, "control character " + hex_byte(byte) + ": binary data, not text");
	}

	// A '#' or '//' comment: up to the line end, which stays unread.
	void skip_to_line_end()
	{
		for (;;) {
			// A comment can be longer than the buffer. Nothing of it has to be kept, so it is
			// consumed up to end_ and the buffer refilled as often as needed.
			if (next_ == end_) {
				fill();
				if (next_ == end_)
					return;
			}
			const char c = *next_;
			if (c == '\n' || c == '\r')
				return;
			check_text(c, line_);
			++next_;
		}
	}

	void skip_c_comment()
	{
		if (next_[1] == '/') {
			skip_to_line_end();
			return;
		}
		// An unterminated comment is reported at the line where it opens, since by the time that
		// is known line_ is at the end of the input.
		const std::uint64_t start = line_;
		next_ += 2;
		for (;;) {
			want_two();
			if (next_ == end_)
				fail(start, "unterminated comment: '/*' without '*/'");
			const char c = *next_;
			if (c == '*' && end_ - next_ >= 2 && next_[1] == '/') {
				next_ += 2;
				return;
			}
			if (c == '\n')
				++line_;
			check_text(c, line_);
			++next_;
		}
	}

	// Digits first: a decimal or 0x hexadecimal number is read as it is
	// scanned, and anything else about it is left to the parser.
	void read_number(token &t)
	{
		// One byte more than the longest kept number, so a run of 65 characters can be told from
		// one of 64. The full window before each token guarantees these bytes unless the input
		// ends first.
		char *const limit = std::min(end_, next_ + max_number_length + 1);
		std::from_chars_result result = std::from_chars(next_, limit, t.value);
		t.radix = 10;
		// from_chars does not accept a 0x prefix: on "0x1f" it reads the "0" and stops at the 'x'.
		// The digits after it are then read in base 16, and a bare "0x" gets radix 0.
		if (result.ptr == next_ + 1 && *next_ == '0' && result.ptr != limit &&
		    (*result.ptr == 'x' || *result.ptr == 'X')) {
			const char *const digits = result.ptr + 1;
			result = std::from_chars(digits, limit, t.value, 16);
			t.radix = result.ptr == digits ? 0 : 16;
		}
		const char *const stop = result.ptr;
		const std::errc ec = result.ec;
		t.kind = token_kind::number;
		t.start = next_;
		t.long_run = false;
		const auto scanned = static_cast<std::size_t>(stop - next_);
		// The value stands only if the character that ends the number has been seen and is not
		// part of a word. "10u", a number above 32 bits and one that touches the end of the input
		// go to read_run() with radix 0, and the parser converts their spelling instead.
		if (ec == std::errc{} && stop != limit && !is_word_char(*stop)) {
			t.length = scanned;
			next_ += scanned;
			return;
		}
		t.radix = 0;
		read_run(t, scanned);
	}

	void read_token(token &t)
	{
		const char c = *next_;
		check_text(c, line_);
		t.long_run = false;
		t.radix = 0;
		// A sign directly before a digit makes one signed token, so that the parser can say that
		// the number has a sign instead of reporting a stray character.
		if ((c == '+' || c == '-') && next_ + 1 != end_ && is_digit(next_[1])) {
			t.kind = token_kind::signed_number;
			read_run(t, 1);
		} else if (is_word_char(c)) {
			t.kind = token_kind::word;
			read_run(t, 1);
		} else if (std::string_view("{},;=[]*").find(c) != std::string_view::npos) {
			t.kind = token_kind::punct;
			t.start = next_++;
			t.length = 1;
		} else if (static_cast<unsigned char>(c) >= 0x80) {
			fail(line_, "unexpected byte " + hex_byte(static_cast<unsigned char>(c)));
		} else {
			fail(line_, std::string("unexpected character '") + c + "'");
		}
	}

	// A run of letters, digits and underscores (after a sign, if any) whose
	// first `scanned` characters are known to belong to it.
	void read_run(token &t, std::size_t scanned)
	{
		// Scanning starts after the characters the caller has vouched for. For a signed number
		// that is the sign itself, which is not a word character and would stop the loop at once.
		char *p = next_ + scanned;
		char *const limit = std::min(end_, next_ + max_number_length + 1);
		while (p != limit && is_word_char(*p))
			++p;
		t.start = next_;
		t.length = static_cast<std::size_t>(p - next_);
		next_ = p;
		t.long_run = t.length > max_number_length;
		if (!t.long_run)
			return;
		t.radix = 0;
		// Too long for any number: keep its start and count the rest.
		std::memcpy(t.kept.data(), t.start, t.kept.size());
		// The rest of the run is consumed so that it does not turn up as a further token, and its
		// length is counted for the error message.
		for (;;) {
			if (next_ == end_) {
				fill();
				if (next_ == end_)
					return;
			}
			if (!is_word_char(*next_))
				return;
			++next_;
			++t.length;
		}
	}

	std::FILE *input_;
	// Must stay declared before next_ and end_, whose initializers take their address from it.
	std::vector<char> buffer_;
	char *next_ = buffer_.data();
	char *end_ = buffer_.data();
	bool at_end_ = false;
	bool c_comments_ = true;
	std::uint64_t line_ = 1;
	bool at_line_start_ = true;
	bool after_line_feed_ = false;
};

// A C integer literal without its suffix: u, l or ll, in either case and
// in either order with u.
std::string_view without_suffix(std::string_view text)
{
	// "10ull" loses "ll" and then "u", and "10LLU" loses them the other way round, both giving
	// "10". In "10lL" only the last letter goes, and the "l" left over makes the number invalid.
	// At least one character always remains.
	std::size_t end = text.size();
	const auto strip_u = [&] {
		if (end > 1 && (text[end - 1] == 'u' || text[end - 1] == 'U')) {
			--end;
			return true;
		}
		return false;
	};
	const auto strip_l = [&] {
		if (end < 2 || (text[end - 1] != 'l' && text[end - 1] != 'L'))
			return false;
		--end;
		if (end > 1 && text[end - 1] == text[end]) // ll or LL, never lL
			--end;
		return true;
	};
	if (strip_u())
		(void)strip_l();
	else if (strip_l())
		(void)strip_u();
	return text.substr(0, end);
}

enum class number_status { ok, not_a_number, out_of_range };

// `value` is meaningful only when the result is ok. In C syntax "010" is read in base 8 and gives
// 8, while in decimal syntax it gives 10.
number_status parse_unsigned(std::string_view text, literal syntax, std::uint64_t max, std::uint64_t &value)
{
	int base = 10;
	if (syntax == literal::c) {
		text = without_suffix(text);
		// A lone "0" stays decimal; stripping its zero would leave nothing to convert.
		if (text.size() > 1 && text[0] == '0') {
			const bool hex = text[1] == 'x' || text[1] == 'X';
			base = hex ? 16 : 8;
			text.remove_prefix(hex ? 2 : 1);
		}
	}
	if (text.empty())
		return number_status::not_a_number;
	const char *const end = text.data() + text.size();
	const auto [stop, ec] = std::from_chars(text.data(), end, value, base);
	// Tested before the range, so an overlong number with a stray letter is called malformed and
	// not too large. from_chars consumes all the digits even when they overflow.
	if (stop != end)
		return number_status::not_a_number;
	return ec == std::errc{} && value <= max ? number_status::ok : number_status::out_of_range;
}

// A regular file can hold no more instructions than this, since each takes
// at least seven bytes; reserving for them spares the copies of a growing
// vector.  Pages reserved and never written cost no memory.
std::size_t instructions_that_fit(std::FILE *input)
{
	constexpr std::size_t shortest_instruction = 7;              // "0 0 0 0"
	constexpr std::size_t most_reserved = std::size_t{1} << 22U; // 32 MiB of instructions
	struct stat st {};
	const int fd = fileno(input);
	// A pipe or a terminal has no size to go by, so nothing is reserved and the vector simply
	// grows.
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
		return 0;
	return std::min(static_cast<std::size_t>(st.st_size) / shortest_instruction + 1, most_reserved);
}

bool is_macro_row(const token &t)
{
	return t.kind == token_kind::word && (t.spelling() == "BPF_STMT" || t.spelling() == "BPF_JUMP");
}

// Recursive descent with one token of lookahead: each reading method starts at current_ and leaves
// the first token it did not consume there. An object reads one program, since the result is moved
// out of program_.
class parser {
public:
	parser(std::FILE *input, const read_options &options, std::string_view start)
	    : lexer_(input, options.buffer_size, start)
	{
		program_.reserve(instructions_that_fit(input));
	}

	// Dispatches on the first token that is not a line end. Bare rows begin with '{', which
	// read_row() still has to see, whereas read_declaration() consumes the array's own '{' before
	// read_rows() starts.
	std::vector<bpf_insn> run()
	{
		next();
		skip_newlines();
		switch (current_.kind) {
		case token_kind::end:
			fail(current_.line, "empty input: no program");
		case token_kind::punct:
			if (current_.is('{'))
				return read_rows();
			break;
		case token_kind::word:
			read_declaration();
			return read_rows();
		case token_kind::number:
		case token_kind::signed_number:
			// Takes effect with the token after the count, as the count itself has already been
			// scanned. From then on only '#' comments are allowed.
			lexer_.allow_c_comments(false);
			return read_counted();
		case token_kind::newline:
			break;
		}
		fail(current_.line, "not a classic BPF program: expected an instruction count, "
				    "a '{' row or a C array declaration, found " +
					    describe(current_));
	}

private:
	void next() { lexer_.next(current_); }

	void skip_newlines()
	{
		while (current_.kind == token_kind::newline)
			next();
	}

	void expect(char punct, const char *where)
	{
		if (!current_.is(punct))
			fail(current_.line, std::string("expected '") + punct + "' " + where + ", found " +
						    describe(current_));
		next();
	}

	// How messages name the instruction being read: by its position in the
	// one-line comma form, by the line alone elsewhere.
	[[nodiscard]] std::string subject() const
	{
		return instruction_ == 0 ? "instruction" : "instruction " + std::to_string(instruction_);
	}

	[[nodiscard]] std::string context() const
	{
		return instruction_ == 0 ? std::string() : subject() + ": ";
	}

	// Zero is accepted and stands for a program with no instructions. A prefix or suffix is not,
	// so "0x5" is refused as not decimal.
	[[nodiscard]] static std::uint64_t count(const token &t)
	{
		if (t.kind == token_kind::signed_number)
			fail(t.line, *t.start == '-' ? "instruction count " + describe(t) + " is negative"
						     : "instruction count " + describe(t) + " has a sign");
		if (t.long_run)
			fail(t.line, "instruction count is too long to be a number");
		std::uint64_t value = 0;
		switch (parse_unsigned(t.spelling(), literal::decimal, max_instructions, value)) {
		case number_status::ok:
			return value;
		case number_status::not_a_number:
			fail(t.line, "instruction count " + describe(t) + " is not a decimal number");
		case number_status::out_of_range:
			break;
		}
		fail(t.line, "instruction count " + describe(t) + " is too large (at most " +
				     std::to_string(max_instructions) + ")");
	}

	[[nodiscard]] std::uint32_t field(std::size_t index, const token &t, literal syntax) const
	{
		const field_spec &spec = fields[index];
		// In C a leading 0 means octal.
		const bool read =
			syntax == literal::decimal
				? t.radix == 10
				: t.radix == 16 || (t.radix == 10 && (*t.start != '0' || t.length == 1));
		if (t.kind == token_kind::number && read && t.value <= spec.max)
			return t.value;
		// Here come the spellings the quick test refuses: suffixed, octal, cut off by the end of
		// input, or too large. For example, a jt of 300 is above 255, so it ends in the
		// out-of-range message.
		if (t.kind == token_kind::number && !t.long_run) {
			std::uint64_t value = 0;
			const number_status status = parse_unsigned(t.spelling(), syntax, spec.max, value);
			if (status == number_status::ok)
				return static_cast<std::uint32_t>(value);
			bad_field(spec, t, syntax, status);
		}
		bad_field(spec, t, syntax, number_status::not_a_number);
	}

	[[noreturn]] void bad_field(const field_spec &spec, const token &t, literal syntax,
				    number_status status) const
	{
		// The order of the tests matters: signed, non-number and overlong tokens all arrive with
		// the status not_a_number, so each must be picked out before the general messages at the
		// end.
		const std::string prefix = context() + spec.name + " ";
		if (t.kind == token_kind::signed_number)
			fail(t.line, prefix + describe(t) + " has a sign; fields are unsigned");
		if (t.kind != token_kind::number)
			fail(t.line,
			     context() + "expected a number for " + spec.name + ", found " + describe(t));
		if (t.long_run)
			fail(t.line, prefix + "is too long to be a number (" + std::to_string(t.length) +
					     " characters)");
		if (status == number_status::out_of_range)
			fail(t.line, prefix + describe(t) + " is out of range (0 to " +
					     std::to_string(spec.max) + ")");
		const std::string_view text = t.spelling();
		if (syntax == literal::c && text.size() > 1 && text[0] == '0' && text[1] != 'x' &&
		    text[1] != 'X')
			fail(t.line,
			     prefix + describe(t) + " is not an octal number (in C a leading 0 means octal)");
		fail(t.line, prefix + describe(t) + " is not a number");
	}

	void check_field_count(std::size_t found, std::uint64_t line, bool row) const
	{
		if (found != fields_per_instruction)
			fail(line, (row ? std::string("row") : subject()) + " has " + std::to_string(found) +
					   (found == 1 ? " field" : " fields") +
					   ", expected 4 (code, jt, jf, k)");
	}

	void add(const bpf_insn &insn, std::uint64_t line)
	{
		if (program_.size() == max_instructions)
			fail(line,
			     "too many instructions (at most " + std::to_string(max_instructions) + ")");
		program_.push_back(insn);
	}

	// Fields separated by blanks, up to a ',' or the end of the line.
	bpf_insn read_blank_separated()
	{
		const std::uint64_t line = current_.line;
		bpf_insn insn{};
		std::size_t found = 0;
		while (!current_.ends_line() && !current_.is(',')) {
			// Numbers past the fourth are counted but not converted, so a line with five is
			// reported as having 5 fields.
			if (found < fields_per_instruction)
				set_field(insn, found, field(found, current_, literal::decimal));
			else if (current_.kind != token_kind::number)
				fail(current_.line, subject() + ": unexpected " + describe(current_));
			++found;
			next();
		}
		check_field_count(found, line, false);
		return insn;
	}

	void check_count_reached(std::uint64_t claimed, std::uint64_t count_line)
	{
		if (program_.size() < claimed)
			fail(count_line, "instruction count is " + std::to_string(claimed) + ", but only " +
						 instructions(program_.size()) +
						 (program_.size() == 1 ? " follows" : " follow"));
	}

	// Called before an instruction is read, so a surplus one is reported at its own line and even
	// if it is malformed.
	void check_room(std::uint64_t claimed, std::uint64_t count_line, std::uint64_t line) const
	{
		if (program_.size() == claimed)
			fail(line, context() + "more instructions than the count of " +
					   std::to_string(claimed) + " on line " +
					   std::to_string(count_line));
	}

	std::vector<bpf_insn> read_counted()
	{
		const std::uint64_t count_line = current_.line;
		const std::uint64_t claimed = count(current_);
		next();
		// After "2" a ',' starts the one-line form, as in "2,6 0 0 0,6 0 0 1", while a line end
		// starts the form with one instruction per line.
		if (current_.is(','))
			return read_comma_form(claimed, count_line);
		if (current_.ends_line())
			return read_numbers(claimed, count_line);
		fail(count_line, "expected the instruction count alone on the first line, or followed by "
				 "',' in the comma form; found " +
					 describe(current_) + " after it");
	}

	std::vector<bpf_insn> read_numbers(std::uint64_t claimed, std::uint64_t count_line)
	{
		for (;;) {
			skip_newlines();
			if (current_.kind == token_kind::end)
				break;
			const std::uint64_t line = current_.line;
			check_room(claimed, count_line, line);
			const bpf_insn insn = read_blank_separated();
			// read_blank_separated() also stops at a ',' because the comma form needs it to; in
			// this form a comma is an error.
			if (current_.is(','))
				fail(current_.line, "unexpected ',' in a line of numbers");
			add(insn, line);
		}
		check_count_reached(claimed, count_line);
		return std::move(program_);
	}

	// Called at the ',' after the count.
	std::vector<bpf_insn> read_comma_form(std::uint64_t claimed, std::uint64_t count_line)
	{
		while (current_.is(',')) {
			// Set before the token after the comma is read, so that each message about this
			// instruction gives its position, counted from 1.
			instruction_ = program_.size() + 1;
			next();
			// A comma at the end of the line is allowed and adds no instruction, so this test has
			// to come before the checks below.
			if (current_.ends_line())
				break;
			const std::uint64_t line = current_.line;
			// Two commas in a row: the call always fails here, reporting an instruction with 0
			// fields.
			if (current_.is(','))
				check_field_count(0, line, false);
			check_room(claimed, count_line, line);
			add(read_blank_separated(), line);
		}
		instruction_ = 0;
		skip_newlines();
		if (current_.kind != token_kind::end)
			fail(current_.line, unexpected(current_) + " after the comma-form program");
		check_count_reached(claimed, count_line);
		return std::move(program_);
	}

	// Must be called while the macro name is the current token. The '(' after it is not a token
	// the lexer knows, so asking for the next one would fail with a less helpful message.
	[[noreturn]] static void macro_rows(const token &t)
	{
		fail(t.line, "'" + std::string(t.spelling()) +
				     "' rows are macros, which are not read: give the rows as numbers, as "
				     "'bpf-dump -c' prints them");
	}

	// The size between the brackets of "code[N]".
	[[nodiscard]] static std::uint64_t array_size(const token &t)
	{
		if (t.kind == token_kind::word)
			fail(t.line, "array size " + describe(t) +
					     " is a name, not a number, so the rows C fills with zeros "
					     "are unknown: write the size as a number or leave it out");
		std::uint64_t value = 0;
		const number_status status =
			t.kind == token_kind::number && !t.long_run
				? parse_unsigned(t.spelling(), literal::c, max_declared_size, value)
				: number_status::not_a_number;
		if (status == number_status::out_of_range)
			fail(t.line, "array size " + describe(t) +
					     " is larger than a classic BPF program can be (at most " +
					     std::to_string(max_declared_size) + ")");
		if (status == number_status::not_a_number)
			fail(t.line, "expected the array size or ']', found " + describe(t));
		return value;
	}

	// The words, brackets and size of "static const struct sock_filter code[] =".
	void read_declaration()
	{
		bool sized = false;
		// Words are accepted in whatever order they come, without checking that they form a valid
		// C type. The loop also ends at the end of the input, which is not a word and fails below.
		while (!current_.is('=')) {
			skip_newlines();
			if (current_.is('='))
				break;
			if (is_macro_row(current_))
				macro_rows(current_);
			if (current_.is('[')) {
				if (sized)
					fail(current_.line, "a second array dimension: a program is a "
							    "one-dimensional array");
				sized = true;
				next();
				skip_newlines();
				if (!current_.is(']')) {
					// Left unset for "code[]", in which case the number of rows alone decides the
					// length.
					declared_size_ = array_size(current_);
					next();
					skip_newlines();
					if (!current_.is(']'))
						fail(current_.line,
						     "expected ']' after the array size, found " +
							     describe(current_));
				}
				next();
				continue;
			}
			if (current_.kind != token_kind::word && !current_.is('*'))
				fail(current_.line,
				     "not a classic BPF program: " + unexpected(current_) +
					     " in what should be a C array declaration '... = {'");
			next();
		}
		next();
		skip_newlines();
		if (!current_.is('{'))
			fail(current_.line,
			     "expected '{' after '=' in the array declaration, found " + describe(current_));
		next();
		in_declaration_ = true;
	}

	// "{ code, jt, jf, k }": C is free-form, so line ends may fall anywhere.
	bpf_insn read_row()
	{
		const std::uint64_t line = current_.line;
		if (is_macro_row(current_))
			macro_rows(current_);
		expect('{', "to start a row");
		bpf_insn insn{};
		std::size_t found = 0;
		// A trailing comma, as in "{ 6, 0, 0, 0, }", is accepted: after it the loop finds the '}'
		// and stops. "{}" gives no fields and fails the count check.
		for (skip_newlines(); !current_.is('}'); skip_newlines()) {
			if (found < fields_per_instruction)
				set_field(insn, found, field(found, current_, literal::c));
			else if (current_.kind != token_kind::number)
				fail(current_.line, unexpected(current_) + " in the row");
			++found;
			next();
			skip_newlines();
			if (current_.is(','))
				next();
			else if (!current_.is('}'))
				fail(current_.line,
				     "expected ',' or '}' in the row, found " + describe(current_));
		}
		check_field_count(found, line, true);
		next();
		return insn;
	}

	void add_row(const bpf_insn &insn, std::uint64_t line)
	{
		// Keeps the program within the declared size, so the resize at the end of read_rows() can
		// only add zero rows and never drop one.
		if (declared_size_ && program_.size() == *declared_size_)
			fail(line, "more rows than the array's size of " + std::to_string(*declared_size_));
		add(insn, line);
	}

	std::vector<bpf_insn> read_rows()
	{
		// Bare rows run to the end of the input, while those of a declaration stop at the array's
		// '}'. A comma after the last row is fine in both.
		const auto at_rows_end = [this] {
			return current_.kind == token_kind::end || (in_declaration_ && current_.is('}'));
		};
		for (skip_newlines(); !at_rows_end(); skip_newlines()) {
			const std::uint64_t line = current_.line;
			add_row(read_row(), line);
			// Taken before line ends are skipped, so a missing comma is reported on the line where
			// the row closes and not where the next one opens.
			const std::uint64_t row_end = current_.line;
			skip_newlines();
			if (current_.is(',')) {
				next();
				continue;
			}
			if (current_.is('{'))
				fail(row_end, "missing ',' after the row");
			break;
		}
		if (in_declaration_) {
			expect('}', "to close the array");
			// Nothing but comments and blank lines may follow the ';', so a second declaration in
			// the same input is an error. With "code[4]" and two rows, the last two instructions
			// are then filled in as zeros.
			skip_newlines();
			expect(';', "after the array's closing '}'");
		}
		skip_newlines();
		if (current_.kind != token_kind::end)
			fail(current_.line, unexpected(current_) + " after the rows");
		// As in C, the elements the initializer leaves out are zero.
		if (declared_size_)
			program_.resize(static_cast<std::size_t>(*declared_size_), bpf_insn{});
		return std::move(program_);
	}

	lexer lexer_;
	token current_;
	std::vector<bpf_insn> program_;
	std::uint64_t instruction_ = 0; // position in a one-line comma form, for messages
	bool in_declaration_ = false;
	std::optional<std::uint64_t> declared_size_;
};

constexpr std::size_t record_size = 8;

bool is_little(byte_order order)
{
	return order == byte_order::little ||
	       (order == byte_order::host && std::endian::native == std::endian::little);
}

// Counts the records whose code isa::find_form() recognizes in the given byte order; the bytes 28
// 00 are tried as 0x0028 or as 0x2800. A partial record at the end is ignored.
std::size_t known_codes(const std::vector<std::uint8_t> &records, bool little)
{
	std::size_t known = 0;
	for (std::size_t at = 0; at + record_size <= records.size(); at += record_size) {
		const std::uint8_t *r = &records[at];
		const auto code = static_cast<std::uint16_t>(little ? r[0] | r[1] << 8U : r[0] << 8U | r[1]);
		if (isa::find_form(code) != nullptr)
			++known;
	}
	return known;
}

std::uint32_t word(const std::uint8_t *bytes, bool little)
{
	std::uint32_t value = 0;
	// Takes the most significant byte first: the bytes 01 02 03 04 give 0x04030201 in
	// little-endian order and 0x01020304 in big-endian order.
	for (int i = 0; i < 4; ++i)
		value = value << 8U | bytes[little ? 3 - i : i];
	return value;
}

std::vector<bpf_insn> read_binary(std::FILE *input, std::string_view start, byte_order order)
{
	std::vector<std::uint8_t> records(start.begin(), start.end());
	std::array<std::uint8_t, std::size_t{1} << 16U> chunk{};
	for (;;) {
		const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
		// Checked before the chunk is appended, so an endless input stops here and does not keep
		// growing the vector.
		if (records.size() / record_size + got / record_size > max_instructions)
			fail_at_byte(max_instructions * record_size,
				     "too many instructions (at most " + std::to_string(max_instructions) +
					     ")");
		records.insert(records.end(), chunk.begin(),
			       chunk.begin() + static_cast<std::ptrdiff_t>(got));
		if (got < chunk.size())
			break;
	}
	// Must come before the size check, or a read that broke off inside a record would be blamed on
	// the input's length.
	if (std::ferror(input) != 0)
		fail_at_byte(records.size(), std::string("read error: ") + std::strerror(errno));
	// For 20 bytes, 4 are left over and the error points at offset 16, where the incomplete record
	// begins.
	if (const std::size_t left = records.size() % record_size; left != 0)
		fail_at_byte(records.size() - left,
			     "binary input of " + std::to_string(records.size()) +
				     " bytes is not a whole number of 8-byte instructions: " +
				     std::to_string(left) + (left == 1 ? " byte" : " bytes") + " left over");
	// `automatic` has to be resolved first, since is_little() would treat it as big-endian.
	const bool little = is_little(order == byte_order::automatic ? infer_byte_order(records) : order);
	std::vector<bpf_insn> insns(records.size() / record_size);
	for (std::size_t i = 0; i < insns.size(); ++i) {
		const std::uint8_t *r = &records[i * record_size];
		const auto code = static_cast<std::uint16_t>(little ? r[0] | r[1] << 8U : r[0] << 8U | r[1]);
		// jt and jf are single bytes and read the same in both orders; only the code and `k`
		// depend on it.
		insns[i] = bpf_insn{code, r[2], r[3], word(r + 4, little)};
	}
	return insns;
}

// Text never starts with a NUL or another control byte but blanks and line ends.
bool starts_binary(std::string_view start)
{
	return std::any_of(start.begin(), start.end(), [](char c) {
		const auto byte = static_cast<unsigned char>(c);
		return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f;
	});
}

} // namespace

byte_order infer_byte_order(const std::vector<std::uint8_t> &records)
{
	// The order under which more codes are recognized wins. A tie, which includes an empty input,
	// settles nothing and falls back to the host's order.
	const std::size_t little = known_codes(records, true);
	const std::size_t big = known_codes(records, false);
	if (little == big)
		return byte_order::host;
	return little > big ? byte_order::little : byte_order::big;
}

read_result read_program(std::FILE *input, const read_options &options)
{
	// Two bytes cover the 16-bit code of a first record. Any code below 0x100 has a zero byte in
	// either order, which text cannot contain. The bytes are handed on to the chosen reader
	// because a pipe could not be rewound.
	std::array<char, 2> first{};
	const std::size_t got = std::fread(first.data(), 1, first.size(), input);
	const std::string_view start(first.data(), got);
	try {
		// Empty input has no control byte, so it goes to the parser and is reported there as
		// having no program. The byte order option matters only on the binary path.
		if (starts_binary(start))
			return read_binary(input, start, options.order);
		return parser(input, options, start).run();
	} catch (parse_failure &failure) {
		// Only parse failures become a result; other exceptions, such as one from a failed
		// allocation, pass through to the caller.
		return std::move(failure.error);
	}
}

} // namespace bpf

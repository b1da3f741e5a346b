#include "program_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace bpf {
namespace {

// Longer than any sensible spelling of a 32-bit number, leading zeros and all.
constexpr std::size_t max_number_length = 64;

// bpf_dump reads the count as signed 32 bits.
constexpr std::uint64_t max_instructions = 0x7fffffff;

constexpr std::size_t fields_per_instruction = 4;

constexpr std::size_t word_digits = 8; // decimal digits read at once

struct field_spec {
	const char *name;
	std::uint64_t max;
};

constexpr std::array<field_spec, fields_per_instruction> fields{{
	{"code", 0xffff},
	{"jt", 0xff},
	{"jf", 0xff},
	{"k", 0xffffffff},
}};

// How numbers are spelled: plain decimal, or C integer literals (decimal,
// 0x hexadecimal and, as C reads a leading zero, octal).
enum class literal { decimal, c };

enum class token_kind { number, signed_number, word, punct, newline, end };

struct token {
	token_kind kind = token_kind::end;
	std::uint64_t line = 1;
	std::size_t length = 0; // the full length; at most max_number_length is kept
	std::array<char, max_number_length> text{};

	[[nodiscard]] std::string_view spelling() const
	{
		return {text.data(), std::min(length, max_number_length)};
	}
	[[nodiscard]] bool is(char punct) const { return kind == token_kind::punct && text[0] == punct; }
	[[nodiscard]] bool ends_line() const
	{
		return kind == token_kind::newline || kind == token_kind::end;
	}
};

struct parse_failure {
	read_error error;
};

[[noreturn]] void fail(std::uint64_t line, std::string reason)
{
	throw parse_failure{{line, std::move(reason)}};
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
		return "'" + std::string(t.spelling()) + (t.length > max_number_length ? "...'" : "'");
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

bool is_digit(int c)
{
	return c >= '0' && c <= '9';
}

bool is_word_char(int c)
{
	return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string hex_byte(int c)
{
	constexpr std::string_view digits = "0123456789abcdef";
	const auto byte = static_cast<unsigned>(c);
	return std::string("0x") + digits[(byte >> 4U) & 0xfU] + digits[byte & 0xfU];
}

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

bool is_blank(char c)
{
	return c == ' ' || c == '\t';
}

// Splits the input into tokens, one buffer of it at a time.
class lexer {
public:
	explicit lexer(std::FILE *input) : input_(input) {}

	void next(token &t)
	{
		for (;;) {
			const int c = peek();
			t.line = line_;
			if (c == end_of_input) {
				// The end of input after a final line feed belongs to that line.
				if (after_line_feed_)
					t.line = line_ - 1;
				t.kind = token_kind::end;
				return;
			}
			after_line_feed_ = c == '\n';
			if (is_blank(static_cast<char>(c))) {
				advance();
			} else if (c == '\r') {
				advance();
				if (peek() != '\n')
					fail(line_, "carriage return not followed by a line feed");
			} else if (c == '\n') {
				advance();
				t.kind = token_kind::newline;
				++line_;
				at_line_start_ = true;
				return;
			} else if (c == '#' && at_line_start_) {
				skip_comment();
			} else {
				at_line_start_ = false;
				read_token(c, t);
				return;
			}
		}
	}

	// The common case of the numbers and the comma form, read straight from
	// the buffer: "code jt jf k" in plain decimal, all in range, then
	// `terminator` (a line feed, after an optional carriage return, or a
	// comma).  Anything else consumes nothing and returns false, and the
	// general path reads it, and reports it if it is wrong.
	bool fast_instruction(char terminator, bpf_insn &insn, std::uint64_t &line)
	{
		ensure(fast_window);
		const char *p = buffer_.data() + next_;
		const char *const end = buffer_.data() + size_;
		std::array<std::uint32_t, fields_per_instruction> values{};
		for (std::size_t f = 0; f < fields_per_instruction; ++f) {
			// Blanks separate the fields; what follows the last is
			// checked below, so a number never runs into a word.
			if (f > 0 && (p == end || !is_blank(*p)))
				return false;
			while (p != end && is_blank(*p))
				++p;
			const digit_run run = read_digits(p, end);
			if (run.length == 0)
				return false;
			p += run.length;
			std::uint64_t value = run.value;
			if (run.length == word_digits) { // k takes up to ten digits
				const digit_run rest = read_digits(p, end);
				if (rest.length > 2)
					return false;
				value = value * powers_of_ten[rest.length] + rest.value;
				p += rest.length;
			}
			if (value > fields[f].max)
				return false;
			values[f] = static_cast<std::uint32_t>(value);
		}
		while (p != end && is_blank(*p))
			++p;
		if (terminator == '\n' && p != end && *p == '\r')
			++p;
		if (p == end || *p != terminator)
			return false;
		line = line_;
		if (terminator == '\n')
			++line_;
		at_line_start_ = after_line_feed_ = terminator == '\n';
		next_ = static_cast<std::size_t>(p + 1 - buffer_.data());
		insn = bpf_insn{static_cast<std::uint16_t>(values[0]), static_cast<std::uint8_t>(values[1]),
				static_cast<std::uint8_t>(values[2]), values[3]};
		return true;
	}

	// As many instructions as fast_instruction takes in a row, up to `most`,
	// appended to `out`; returns how many.
	std::size_t fast_run(char terminator, std::vector<bpf_insn> &out, std::size_t most)
	{
		std::size_t done = 0;
		bpf_insn insn{};
		std::uint64_t line = 0;
		while (done < most && fast_instruction(terminator, insn, line)) {
			out.push_back(insn);
			++done;
		}
		return done;
	}

private:
	static constexpr int end_of_input = -1;
	static constexpr std::size_t fast_window = 128; // longer lines take the general path
	static constexpr std::size_t buffer_capacity = std::size_t{1} << 16U;

	static constexpr std::array<std::uint64_t, 3> powers_of_ten{1, 10, 100};

	struct digit_run {
		std::size_t length; // 0 to word_digits
		std::uint64_t value;
	};

	// The decimal digits at p, up to eight and not past end, read as one
	// word: the buffer has a word of slack past its end, so the load stays
	// inside it, and bytes past `end` are never counted.
	static digit_run read_digits(const char *p, const char *end)
	{
		std::uint64_t word = 0;
		std::memcpy(&word, p, sizeof word);
		if constexpr (std::endian::native == std::endian::big)
			word = __builtin_bswap64(word); // first character in the low byte
		word ^= 0x3030303030303030U;            // digits become the bytes 0 to 9
		const std::uint64_t not_digit = ((word + 0x7676767676767676U) | word) & 0x8080808080808080U;
		// countr_zero of 0 is 64: eight digits.
		std::size_t length = static_cast<std::size_t>(std::countr_zero(not_digit)) / 8;
		length = std::min(length, static_cast<std::size_t>(end - p));
		if (length == 0)
			return {0, 0};
		// Shift out what follows the digits, so that zeros lead them.
		std::uint64_t v = word << (8 * (word_digits - length));
		v = (v & 0x0F0F0F0F0F0F0F0FU) * 2561 >> 8U;
		v = (v & 0x00FF00FF00FF00FFU) * 6553601 >> 16U;
		v = (v & 0x0000FFFF0000FFFFU) * 42949672960001U >> 32U;
		return {length, v};
	}

	int peek()
	{
		if (next_ == size_) {
			ensure(1);
			if (next_ == size_)
				return end_of_input;
		}
		return static_cast<unsigned char>(buffer_[next_]);
	}

	void advance() { ++next_; }

	// Makes at least `wanted` unread bytes contiguous in the buffer, unless
	// the input ends first.
	void ensure(std::size_t wanted)
	{
		if (size_ - next_ >= wanted || at_end_)
			return;
		const std::size_t kept = size_ - next_;
		std::memmove(buffer_.data(), buffer_.data() + next_, kept);
		next_ = 0;
		size_ = kept;
		// fread returns short only at the end of the input or on an error.
		const std::size_t room = buffer_capacity - size_;
		const std::size_t got = std::fread(buffer_.data() + size_, 1, room, input_);
		size_ += got;
		if (got < room) {
			at_end_ = true;
			if (std::ferror(input_) != 0)
				fail(line_, std::string("read error: ") + std::strerror(errno));
		}
	}

	static void check_text(int c, std::uint64_t line)
	{
		if (c == '\0')
			fail(line, "NUL byte: binary data, not text");
		if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
			fail(line, "control character " + hex_byte(c) + ": binary data, not text");
	}

	void skip_comment()
	{
		for (int c = peek(); c != end_of_input && c != '\n' && c != '\r'; c = peek()) {
			check_text(c, line_);
			advance();
		}
	}

	void read_token(int c, token &t)
	{
		check_text(c, line_);
		if (is_digit(c) || ((c == '+' || c == '-') && is_digit(peek_second()))) {
			t.kind = is_digit(c) ? token_kind::number : token_kind::signed_number;
			read_run(t);
		} else if (is_word_char(c)) {
			t.kind = token_kind::word;
			read_run(t);
		} else if (std::string_view("{},;=[]*").find(static_cast<char>(c)) !=
			   std::string_view::npos) {
			t.kind = token_kind::punct;
			t.text[0] = static_cast<char>(c);
			t.length = 1;
			advance();
		} else if (c >= 0x80) {
			fail(line_, "unexpected byte " + hex_byte(c));
		} else {
			fail(line_, std::string("unexpected character '") + static_cast<char>(c) + "'");
		}
	}

	int peek_second()
	{
		ensure(2);
		return next_ + 1 < size_ ? static_cast<unsigned char>(buffer_[next_ + 1]) : end_of_input;
	}

	// A sign, if any, then a run of letters, digits and underscores.
	void read_run(token &t)
	{
		t.length = 0;
		for (int c = peek(); c != end_of_input; c = peek()) {
			const bool sign = t.length == 0 && (c == '+' || c == '-');
			if (!sign && !is_word_char(c))
				break;
			if (t.length < max_number_length)
				t.text[t.length] = static_cast<char>(c);
			++t.length;
			advance();
		}
	}

	std::FILE *input_;
	std::array<char, buffer_capacity + sizeof(std::uint64_t)> buffer_{};
	std::size_t next_ = 0;
	std::size_t size_ = 0;
	bool at_end_ = false;
	std::uint64_t line_ = 1;
	bool at_line_start_ = true;
	bool after_line_feed_ = false;
};

enum class number_status { ok, not_a_number, out_of_range };

number_status parse_unsigned(std::string_view text, literal syntax, std::uint64_t max, std::uint64_t &value)
{
	unsigned base = 10;
	if (syntax == literal::c && text.size() > 1 && text[0] == '0') {
		if (text[1] == 'x' || text[1] == 'X') {
			base = 16;
			text.remove_prefix(2);
		} else {
			base = 8;
		}
	}
	if (text.empty())
		return number_status::not_a_number;
	value = 0;
	bool too_large = false;
	for (const char c : text) {
		unsigned digit = 0;
		if (c >= '0' && c <= '9')
			digit = static_cast<unsigned>(c - '0');
		else if (c >= 'a' && c <= 'f')
			digit = static_cast<unsigned>(c - 'a') + 10;
		else if (c >= 'A' && c <= 'F')
			digit = static_cast<unsigned>(c - 'A') + 10;
		else
			return number_status::not_a_number;
		if (digit >= base)
			return number_status::not_a_number;
		if (!too_large) {
			value = value * base + digit;
			too_large = value > max;
		}
	}
	return too_large ? number_status::out_of_range : number_status::ok;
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
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
		return 0;
	return std::min(static_cast<std::size_t>(st.st_size) / shortest_instruction + 1, most_reserved);
}

class parser {
public:
	explicit parser(std::FILE *input) : lexer_(input) { program_.reserve(instructions_that_fit(input)); }

	std::vector<bpf_insn> run()
	{
		next();
		skip_newlines();
		switch (current_.kind) {
		case token_kind::end:
			fail(current_.line, "empty input: no program");
		case token_kind::punct:
			if (current_.is('{'))
				return read_rows(false);
			break;
		case token_kind::word:
			read_declaration();
			return read_rows(true);
		case token_kind::number:
		case token_kind::signed_number:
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

	[[nodiscard]] static std::uint64_t count(const token &t)
	{
		if (t.kind == token_kind::signed_number)
			fail(t.line, t.text[0] == '-' ? "instruction count " + describe(t) + " is negative"
						      : "instruction count " + describe(t) + " has a sign");
		if (t.length > max_number_length)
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
		const auto prefix = [this, &spec] { return context() + spec.name + " "; };
		if (t.kind == token_kind::signed_number)
			fail(t.line, prefix() + describe(t) + " has a sign; fields are unsigned");
		if (t.kind != token_kind::number)
			fail(t.line,
			     context() + "expected a number for " + spec.name + ", found " + describe(t));
		if (t.length > max_number_length)
			fail(t.line, prefix() + "is too long to be a number (" + std::to_string(t.length) +
					     " characters)");
		std::uint64_t value = 0;
		switch (parse_unsigned(t.spelling(), syntax, spec.max, value)) {
		case number_status::ok:
			return static_cast<std::uint32_t>(value);
		case number_status::not_a_number:
			if (syntax == literal::c && t.text[0] == '0' && t.length > 1 && t.text[1] != 'x' &&
			    t.text[1] != 'X')
				fail(t.line,
				     prefix() + describe(t) +
					     " is not an octal number (in C a leading 0 means octal)");
			fail(t.line, prefix() + describe(t) + " is not a number");
		case number_status::out_of_range:
			break;
		}
		fail(t.line,
		     prefix() + describe(t) + " is out of range (0 to " + std::to_string(spec.max) + ")");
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

	void check_room(std::uint64_t claimed, std::uint64_t count_line, std::uint64_t line) const
	{
		if (program_.size() == claimed)
			fail(line, context() + "more instructions than the count of " +
					   std::to_string(claimed) + " on line " +
					   std::to_string(count_line));
	}

	std::vector<bpf_insn> read_counted()
	{
		const token count_token = current_;
		const std::uint64_t claimed = count(count_token);
		next();
		if (current_.is(','))
			return read_comma_form(claimed, count_token.line);
		if (current_.ends_line())
			return read_numbers(claimed, count_token.line);
		fail(count_token.line,
		     "expected the instruction count alone on the first line, or followed by "
		     "',' in the comma form; found " +
			     describe(current_) + " after it");
	}

	std::vector<bpf_insn> read_numbers(std::uint64_t claimed, std::uint64_t count_line)
	{
		for (;;) {
			if (current_.kind == token_kind::newline) {
				// The count bounds the run; an instruction past it takes
				// the general path, which reports it.
				const auto room =
					static_cast<std::size_t>(claimed - program_.size()); // claimed < 2^31
				if (lexer_.fast_run('\n', program_, room) == 0)
					next();
				continue;
			}
			if (current_.kind == token_kind::end)
				break;
			const std::uint64_t line = current_.line;
			check_room(claimed, count_line, line);
			const bpf_insn insn = read_blank_separated();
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
			instruction_ = program_.size() + 1;
			bpf_insn insn{};
			std::uint64_t line = 0;
			if (lexer_.fast_instruction(',', insn, line)) {
				check_room(claimed, count_line, line);
			} else {
				next();
				if (current_.ends_line())
					break;
				line = current_.line;
				check_room(claimed, count_line, line);
				insn = read_blank_separated();
			}
			add(insn, line);
		}
		instruction_ = 0;
		skip_newlines();
		if (current_.kind != token_kind::end)
			fail(current_.line, unexpected(current_) + " after the comma-form program");
		check_count_reached(claimed, count_line);
		return std::move(program_);
	}

	// The words, brackets and sizes of "static const struct sock_filter code[] =".
	void read_declaration()
	{
		while (!current_.is('=')) {
			skip_newlines();
			const bool part = current_.kind == token_kind::word ||
					  current_.kind == token_kind::number || current_.is('[') ||
					  current_.is(']') || current_.is('*');
			if (current_.is('='))
				break;
			if (!part)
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
	}

	// "{ code, jt, jf, k }": C is free-form, so line ends may fall anywhere.
	bpf_insn read_row()
	{
		const std::uint64_t line = current_.line;
		expect('{', "to start a row");
		bpf_insn insn{};
		std::size_t found = 0;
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

	std::vector<bpf_insn> read_rows(bool in_declaration)
	{
		const auto at_rows_end = [this, in_declaration] {
			return current_.kind == token_kind::end || (in_declaration && current_.is('}'));
		};
		for (skip_newlines(); !at_rows_end(); skip_newlines()) {
			const std::uint64_t line = current_.line;
			add(read_row(), line);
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
		if (in_declaration) {
			expect('}', "to close the array");
			skip_newlines();
			expect(';', "after the array's closing '}'");
		}
		skip_newlines();
		if (current_.kind != token_kind::end)
			fail(current_.line, unexpected(current_) + " after the rows");
		return std::move(program_);
	}

	lexer lexer_;
	token current_;
	std::vector<bpf_insn> program_;
	std::uint64_t instruction_ = 0; // position in a one-line comma form, for messages
};

} // namespace

read_result read_program(std::FILE *input)
{
	try {
		return parser(input).run();
	} catch (parse_failure &failure) {
		return std::move(failure.error);
	}
}

} // namespace bpf

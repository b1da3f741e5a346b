// Per-instruction costs: bpf_dump in each form against a bare loop of the
// same printf calls (the floor for this design), bpf_image over every form,
// and the tool's reader for each input shape, alone and followed by the dump.
//
// bpf_dump writes to standard output, so standard output goes to /dev/null
// and the report to the terminal's original descriptor.
#include "bpf_dump.h"
#include "bpf_isa.h"
#include "program_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

constexpr std::size_t program_length = 1 << 14;

// The fastest repetition: on a shared machine the others measure the neighbours.
double fastest(const std::vector<double> &runs)
{
	return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

// Every named form in turn, with varied operands; jump offsets stay small.
std::vector<bpf_insn> mixed_program()
{
	std::vector<bpf_insn> insns;
	insns.reserve(program_length);
	std::uint32_t k = 1;
	while (insns.size() < program_length) {
		for (const bpf::isa::form &form : bpf::isa::forms) {
			if (insns.size() == program_length)
				break;
			k = k * 1103515245U + 12345U;
			const bool jumps = bpf::isa::uses_jt_jf(form.kind);
			insns.push_back({form.code, static_cast<std::uint8_t>(jumps ? k % 7 : 0),
					 static_cast<std::uint8_t>(jumps ? k % 5 : 0), k >> (k % 24)});
		}
	}
	return insns;
}

const std::vector<bpf_insn> &program()
{
	static const std::vector<bpf_insn> insns = mixed_program();
	return insns;
}

void dump(benchmark::State &state)
{
	const bpf_program prog{static_cast<std::uint32_t>(program().size()), program().data()};
	const int level = static_cast<int>(state.range(0));
	for (auto _ : state)
		bpf_dump(&prog, level);
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(program().size()));
}
BENCHMARK(dump)->ComputeStatistics("min", fastest)->ArgName("level")->Arg(1)->Arg(2)->Arg(3);

// The same output calls bpf_dump makes, with nothing around them.
void printf_floor(benchmark::State &state)
{
	const std::vector<bpf_insn> &insns = program();
	const bool rows = state.range(0) == 2;
	for (auto _ : state) {
		if (rows) {
			for (const bpf_insn &i : insns)
				(void)std::printf("{ 0x%x, %d, %d, 0x%08x },\n", unsigned{i.code}, int{i.jt},
						  int{i.jf}, unsigned{i.k});
		} else {
			(void)std::printf("%d\n", static_cast<int>(insns.size()));
			for (const bpf_insn &i : insns)
				(void)std::printf("%u %u %u %u\n", unsigned{i.code}, unsigned{i.jt},
						  unsigned{i.jf}, unsigned{i.k});
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(insns.size()));
}
BENCHMARK(printf_floor)->ComputeStatistics("min", fastest)->ArgName("level")->Arg(2)->Arg(3);

void image(benchmark::State &state)
{
	const std::vector<bpf_insn> &insns = program();
	for (auto _ : state)
		for (std::size_t i = 0; i < insns.size(); ++i)
			benchmark::DoNotOptimize(bpf_image(&insns[i], static_cast<int>(i)));
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(insns.size()));
}
BENCHMARK(image)->ComputeStatistics("min", fastest);

std::string as_text(int shape)
{
	std::string text;
	const std::vector<bpf_insn> &insns = program();
	std::array<char, 64> line{};
	if (shape != 2)
		text += std::to_string(insns.size()) + (shape == 3 ? "\n" : "");
	for (const bpf_insn &i : insns) {
		const unsigned code = i.code;
		const unsigned jt = i.jt;
		const unsigned jf = i.jf;
		const unsigned k = i.k;
		if (shape == 2)
			(void)std::snprintf(line.data(), line.size(), "{ 0x%x, %u, %u, 0x%08x },\n", code, jt,
					    jf, k);
		else if (shape == 3)
			(void)std::snprintf(line.data(), line.size(), "%u %u %u %u\n", code, jt, jf, k);
		else
			(void)std::snprintf(line.data(), line.size(), ",%u %u %u %u", code, jt, jf, k);
		text += line.data();
	}
	if (shape == 4)
		text += ",\n";
	return text;
}

std::vector<bpf_insn> read_text(std::string &text)
{
	std::FILE *in = fmemopen(text.data(), text.size(), "r");
	bpf::read_result result = bpf::read_program(in);
	(void)std::fclose(in);
	return std::get<std::vector<bpf_insn>>(std::move(result));
}

// Input shapes: 2 C rows, 3 numbers, 4 the comma form.
void read(benchmark::State &state)
{
	std::string text = as_text(static_cast<int>(state.range(0)));
	for (auto _ : state)
		benchmark::DoNotOptimize(read_text(text));
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(program().size()));
	state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(read)->ComputeStatistics("min", fastest)->ArgName("shape")->Arg(2)->Arg(3)->Arg(4);

// What the tool does apart from starting: read the numbers, then dump.
void read_and_dump(benchmark::State &state)
{
	std::string text = as_text(3);
	const int level = static_cast<int>(state.range(0));
	for (auto _ : state) {
		const std::vector<bpf_insn> insns = read_text(text);
		const bpf_program prog{static_cast<std::uint32_t>(insns.size()), insns.data()};
		bpf_dump(&prog, level);
	}
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(program().size()));
}
BENCHMARK(read_and_dump)->ComputeStatistics("min", fastest)->ArgName("level")->Arg(1)->Arg(2)->Arg(3);

} // namespace

int main(int argc, char **argv)
{
	static std::array<char, std::size_t{1} << 16U> buffer;
	const int report_fd = dup(STDOUT_FILENO);
	const int null_fd = open("/dev/null", O_WRONLY);
	if (report_fd < 0 || null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
		return 1;
	(void)std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
	std::ofstream report("/dev/fd/" + std::to_string(report_fd));

	benchmark::Initialize(&argc, argv);
	benchmark::ConsoleReporter reporter;
	reporter.SetOutputStream(&report);
	reporter.SetErrorStream(&report);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}

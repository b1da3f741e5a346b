// Per-instruction costs: bpf_dump in each form against a bare loop of the
// same printf calls (the floor for this design), bpf_image over every form,
// and the tool's reader for each input shape, alone and followed by the dump.
//
// bpf_dump writes to standard output, so standard output goes to /dev/null
// and the report to the terminal's original descriptor.
#include "bpf_check.h"
#include "bpf_dump.h"
#include "bpf_isa.h"
#include "bpf_run.h"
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

// IPv4 TCP to port 22 on Ethernet: jumps stay inside, so copies of it in a
// row make a long program the kernel takes.
constexpr std::array<bpf_insn, 11> ssh_filter{{
	{0x28, 0, 0, 12},
	{0x15, 0, 8, 0x800},
	{0x30, 0, 0, 23},
	{0x15, 0, 6, 6},
	{0x28, 0, 0, 20},
	{0x45, 4, 0, 0x1fff},
	{0xb1, 0, 0, 14},
	{0x48, 0, 0, 16},
	{0x15, 0, 1, 22},
	{0x06, 0, 0, 262144},
	{0x06, 0, 0, 0},
}};

// An x86-64 allow-list of three calls, the rest failing with EPERM.
constexpr std::array<bpf_insn, 10> allow_list{{
	{0x20, 0, 0, 4},
	{0x15, 1, 0, 0xc000003e},
	{0x06, 0, 0, 0x80000000},
	{0x20, 0, 0, 0},
	{0x15, 3, 0, 0},
	{0x15, 2, 0, 1},
	{0x15, 1, 0, 60},
	{0x06, 0, 0, 0x00050001},
	{0x06, 0, 0, 0x7fff0000},
	{0x06, 0, 0, 0x7fff0000},
}};

// The checker over a program of the kernel's largest length, copies of a
// filter for the target in a row.
void check(benchmark::State &state)
{
	const int target = static_cast<int>(state.range(0));
	const auto *block = target == BPF_CHECK_SOCKET ? ssh_filter.data() : allow_list.data();
	const std::size_t block_size = target == BPF_CHECK_SOCKET ? ssh_filter.size() : allow_list.size();
	std::vector<bpf_insn> insns;
	while (insns.size() + block_size <= BPF_CHECK_MAX_INSNS)
		insns.insert(insns.end(), block, block + block_size);
	const bpf_program prog{static_cast<std::uint32_t>(insns.size()), insns.data()};
	if (bpf_check(&prog, target, nullptr, 0) != 0)
		state.SkipWithError("the kernel would refuse the benchmark's program");
	for (auto _ : state)
		benchmark::DoNotOptimize(bpf_check(&prog, target, nullptr, 0));
	state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(insns.size()));
}
BENCHMARK(check)
	->ComputeStatistics("min", fastest)
	->ArgName("target")
	->Arg(BPF_CHECK_SOCKET)
	->Arg(BPF_CHECK_SECCOMP);

// The runner on a packet the port 22 filter keeps, which runs ten of its
// instructions; the check it makes first is part of the cost.
void run_packet(benchmark::State &state)
{
	std::array<std::uint8_t, 64> bytes{};
	bytes[12] = 0x08;        // IPv4
	bytes[14] = 0x45;        // header of 20 bytes
	bytes[23] = 6;           // TCP
	bytes[14 + 20 + 3] = 22; // to port 22
	bpf_packet packet{};
	bpf_packet_init(&packet, bytes.data(), bytes.size());
	const bpf_program prog{static_cast<std::uint32_t>(ssh_filter.size()), ssh_filter.data()};
	std::uint32_t result = 0;
	for (auto _ : state) {
		(void)bpf_run_packet(&prog, &packet, &result, nullptr, nullptr);
		benchmark::DoNotOptimize(result);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(run_packet)->ComputeStatistics("min", fastest);

// The runner on a call the allow-list allows last: eight instructions run.
void run_seccomp(benchmark::State &state)
{
	bpf_seccomp_data call{};
	call.nr = 60;
	call.arch = 0xc000003e;
	const bpf_program prog{static_cast<std::uint32_t>(allow_list.size()), allow_list.data()};
	std::uint32_t result = 0;
	for (auto _ : state) {
		(void)bpf_run_seccomp(&prog, &call, &result, nullptr, nullptr);
		benchmark::DoNotOptimize(result);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(run_seccomp)->ComputeStatistics("min", fastest);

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

#include "recording_image.h"

#include <cstdio>
#include <utility>

namespace {

std::vector<image_call> calls;
std::function<std::string()> output_probe;

// One buffer, overwritten on every call, as the contract allows.
char shared_text[64];

} // namespace

std::vector<image_call> &image_calls()
{
	return calls;
}

void set_output_probe(std::function<std::string()> probe)
{
	output_probe = std::move(probe);
}

void reset_image_calls()
{
	calls.clear();
	output_probe = nullptr;
}

std::string recorded_text(int index, const bpf_insn &insn)
{
	return "image " + std::to_string(index) + " code=" + std::to_string(insn.code) +
	       " k=" + std::to_string(insn.k);
}

extern "C" const char *bpf_image(const struct bpf_insn *insn, int index)
{
	calls.push_back({insn, index, output_probe ? output_probe() : std::string{}});
	const std::string text = recorded_text(index, *insn);
	(void)std::snprintf(shared_text, sizeof shared_text, "%s", text.c_str());
	return shared_text;
}

/*
 * Logs each bpf_image() call in one recorder that lives as long as the process and is shared by
 * all the functions here. Calls and probe carry over between tests until reset_image_calls()
 * clears both. The logged insn pointers are the caller's own, valid only while its program lives.
 */
#include "recording_image.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

struct recorder {
	std::vector<image_call> calls;
	std::function<std::string()> output_probe;
	std::array<char, 64> shared_text{}; // one buffer, overwritten on every call, as the contract allows
};

recorder &the_recorder()
{
	static recorder instance;
	return instance;
}

} // namespace

std::vector<image_call> &image_calls()
{
	return the_recorder().calls;
}

void set_output_probe(std::function<std::string()> probe)
{
	the_recorder().output_probe = std::move(probe);
}

void reset_image_calls()
{
	the_recorder().calls.clear();
	the_recorder().output_probe = nullptr;
}

std::string recorded_text(int index, const bpf_insn &insn)
{
	return "image " + std::to_string(index) + " code=" + std::to_string(insn.code) +
	       " k=" + std::to_string(insn.k);
}

extern "C" const char *bpf_image(const struct bpf_insn *insn, int index)
{
	recorder &r = the_recorder();
	r.calls.push_back({insn, index, r.output_probe ? r.output_probe() : std::string{}});
	// The longest text, with a negative ten-digit index, is 41 characters, so the 64-byte buffer
	// does not cut it.
	const std::string text = recorded_text(index, *insn);
	(void)std::snprintf(r.shared_text.data(), r.shared_text.size(), "%s", text.c_str());
	return r.shared_text.data();
}

// A bpf_image() that records its calls, linked in place of the companion.
#ifndef RECORDING_IMAGE_H
#define RECORDING_IMAGE_H

#include "bpf_dump.h"

#include <functional>
#include <string>
#include <vector>

struct image_call {
	const bpf_insn *insn;
	int index;
	std::string written_before; // standard output as it stood at the call
};

// Every call since the last reset.
std::vector<image_call> &image_calls();

// Called on each call to see what standard output holds; empty by default.
void set_output_probe(std::function<std::string()> probe);

void reset_image_calls();

// The text the double returns for an instruction, so tests can expect it.
std::string recorded_text(int index, const bpf_insn &insn);

#endif

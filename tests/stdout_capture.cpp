/*
 * Points standard output's descriptor at a temporary file and puts the saved one back on
 * destruction, flushing before each switch so that buffered text does not land on the wrong side.
 */
#include "stdout_capture.h"

#include <array>
#include <stdexcept>
#include <unistd.h>

stdout_capture::stdout_capture() : file_(std::tmpfile())
{
	if (file_ == nullptr || std::fflush(stdout) != 0)
		throw std::runtime_error("stdout_capture: cannot set up");
	saved_fd_ = dup(STDOUT_FILENO);
	if (saved_fd_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0)
		throw std::runtime_error("stdout_capture: cannot redirect");
}

stdout_capture::~stdout_capture()
{
	(void)std::fflush(stdout);
	(void)dup2(saved_fd_, STDOUT_FILENO);
	(void)close(saved_fd_);
	(void)std::fclose(file_);
}

std::string stdout_capture::file_contents() const
{
	std::string contents;
	std::array<char, 4096> chunk{};
	off_t offset = 0;
	for (;;) {
		// pread takes its own offset and leaves the file position alone, so text() can be called
		// between writes.
		const ssize_t got = pread(fileno(file_), chunk.data(), chunk.size(), offset);
		if (got <= 0)
			break;
		contents.append(chunk.data(), static_cast<std::size_t>(got));
		offset += got;
	}
	return contents;
}

std::string stdout_capture::text() const
{
	(void)std::fflush(stdout);
	return file_contents();
}

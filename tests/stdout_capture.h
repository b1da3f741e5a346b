// Sends the process's standard output to a temporary file for the lifetime
// of the object, so that a test can read exactly what was written.
#ifndef STDOUT_CAPTURE_H
#define STDOUT_CAPTURE_H

#include <cstdio>
#include <string>

class stdout_capture {
public:
	stdout_capture();
	~stdout_capture();
	stdout_capture(const stdout_capture &) = delete;
	stdout_capture &operator=(const stdout_capture &) = delete;
	stdout_capture(stdout_capture &&) = delete;
	stdout_capture &operator=(stdout_capture &&) = delete;

	// What has reached the file so far; the stream's buffer is not flushed.
	[[nodiscard]] std::string file_contents() const;

	// Flushes standard output, then returns everything written to it.
	[[nodiscard]] std::string text() const;

private:
	std::FILE *file_;
	int saved_fd_ = -1;
};

#endif

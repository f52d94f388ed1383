#pragma once
// Runs a desktop helper program (grim, wl-copy, swaymsg) from its argument list, never through
// a shell. Any thread.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pictavo {

struct ProgramResult {
  int exit_status = 0;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

// Starts `argv[0]` found on PATH with `input` as its standard input and waits for it to exit.
// Its output goes to memory files rather than pipes: a program that forks and serves in the
// background (wl-copy) keeps its copies open, and a pipe would never reach its end. Fails
// only when the program cannot be started or its output cannot be read.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::string_view input = {});

// The first line of a program's error output, for messages that stay one line.
std::string first_line(std::string_view text);

}  // namespace pictavo

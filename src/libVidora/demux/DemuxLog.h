// Log lines of the demultiplexers, each built in a function of its own.
// A log line holds a 4 KiB buffer on the stack: written inline, every parsing
// function that may log carries that buffer in its frame (several, one per
// line), and under the address sanitizer each call poisons and clears the
// shadow of all of them whether it logs or not. The parsers run per block
// and per packet, so the buffers stay out of their frames.
#pragma once
#include "LogSender.h"

#define DEMUX_LOG(expr) [&]() __attribute__((noinline, cold)) { VLOG(expr); }()

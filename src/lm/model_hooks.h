// Counters that let tests see what the engine did, without timing anything.
#pragma once

#include <cstdint>

namespace orv::lm {

// How many times the llama.cpp backend was initialised in this process (0 or 1).
std::uint64_t backend_init_count();

// How many decodes (one per context made for a token list) ran in this process.
std::uint64_t decode_count();

}  // namespace orv::lm

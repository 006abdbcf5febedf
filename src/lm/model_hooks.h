// Counters that let tests see what the engine did, without timing anything. Test
// builds only; read from any thread.
#pragma once

#include <cstdint>

#ifdef ORVELLA_TEST_BUILD
namespace orv::lm {

// How many times the llama.cpp backend was initialised in this process (0 or 1).
std::uint64_t backend_init_count();

// How many decodes (one per context made for a token list) ran in this process.
std::uint64_t decode_count();

// How many model files were read whole to check their digest before use.
std::uint64_t model_check_count();

}  // namespace orv::lm
#endif

// The randomized-input pass: every parser of disk bytes gets inputs made from a valid base by
// random mutations, under the sanitizers. A run takes the fixed seeds of seeds.txt, then fresh
// seeds for a few seconds; each seed is printed before it runs, so a failure names its seed.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// splitmix64: small, fast and the same everywhere, so a seed replays exactly.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n - 1 (0 for n = 0).
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  bool OneIn(uint64_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

using Bytes = std::vector<uint8_t>;
// Makes a valid (or nearly valid) input for a parser; may vary it with the generator.
using MakeInput = Bytes (*)(Rng& rng);
// Hands the input to the parser. The bytes lie in a heap block of exactly that size.
using ParseInput = void (*)(uint8_t* data, size_t size, Rng& rng);

// Bit flips, special values in fields of 1, 2, 4 and 8 bytes, copied chunks, and now and then a
// shorter input.
void Mutate(Bytes& bytes, Rng& rng);

// A field that a size, a count, an offset, a shift or a divisor is read from: its offset, its width
// in bytes and the first value past the volume it describes (0: none).
struct Field {
  size_t offset;
  unsigned width;
  uint64_t beyond;
};
// Writes targeted values into one to three of the fields: 0, 1, the largest of the width, the value
// past the volume and its neighbours, a power of two, now and then random bytes.
void MutateFields(Bytes& bytes, Rng& rng, const std::vector<Field>& fields);
void RunRandomInput(const char* name, MakeInput make, ParseInput parse);

// One line per parser: RANDOM_INPUT_TARGET(Name, MakeFunction, ParseFunction);
#define RANDOM_INPUT_TARGET(name, make, parse) \
  TEST(RandomInput, name) { RunRandomInput(#name, make, parse); }

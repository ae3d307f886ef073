#include "randominput.h"

#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

// Sizes read from damaged input may ask for more memory than there is: the engine must take the
// null that Windows gives then, so the sanitizer's allocator gives it too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr int kInputsPerSeed = 200;
constexpr unsigned kHangSeconds = 30;  // for one seed's inputs; ctest's timeout is the backstop

// What the watchdog names when a seed's inputs do not finish, and what a sanitizer's report ends with.
char g_hang_line[160];
char g_failing_line[256];

void OnHang(int) {
  (void)!write(2, g_hang_line, strlen(g_hang_line));
  (void)!write(2, g_failing_line, strlen(g_failing_line));
  _exit(3);
}

void OnSanitizerDeath() { (void)!write(2, g_failing_line, strlen(g_failing_line)); }

std::vector<uint64_t> FixedSeeds() {
  std::vector<uint64_t> seeds;
  std::ifstream in(ZERK_SEED_LIST);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    seeds.push_back(std::stoull(line, nullptr, 0));
  }
  return seeds;
}

double FreshSeconds() {
  const char* text = getenv("ZERK_RANDOM_SECONDS");
  return text ? atof(text) : 2.0;
}

// The file in which a run keeps its fresh seeds for a replay (tests/README.md, "Fresh seeds"): named
// after the ctest name, in the folder ZERK_SEED_DIR names; empty outside the test command.
std::string SeedFile(const char* name) {
  const char* folder = getenv("ZERK_SEED_DIR");
  if (!folder || !*folder) return std::string();
  return std::string(folder) + "/" ZERK_SEED_TEST_PREFIX "RandomInput." + name;
}

void RunSeed(const char* name, MakeInput make, ParseInput parse, uint64_t seed, const char* kind) {
  const unsigned long long shown = static_cast<unsigned long long>(seed);
  fprintf(stderr, "%s: %s seed %llu\n", name, kind, shown);
  snprintf(g_hang_line, sizeof g_hang_line, "%s: HANG at seed %llu\n", name, shown);
  snprintf(g_failing_line, sizeof g_failing_line,
           "%s: failing seed %llu (ZERK_RANDOM_SEED=%llu replays it; keep it in seeds.txt once fixed)\n", name, shown,
           shown);
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  const int partsBefore = result->total_part_count();
  alarm(kHangSeconds);
  Rng rng(seed);
  for (int i = 0; i < kInputsPerSeed; ++i) {
    Bytes input = make(rng);
    if (i > 0) Mutate(input, rng);  // the first input of a seed is the base itself
    // An exact heap block, so that AddressSanitizer sees the first byte past the end.
    uint8_t* block = static_cast<uint8_t*>(malloc(input.size() ? input.size() : 1));
    if (!input.empty()) memcpy(block, input.data(), input.size());
    parse(block, input.size(), rng);
    free(block);
  }
  alarm(0);
  for (int i = partsBefore; i < result->total_part_count(); ++i)
    if (result->GetTestPartResult(i).failed()) {
      fputs(g_failing_line, stderr);
      break;
    }
}

uint64_t Interesting(Rng& rng, size_t size) {
  switch (rng.Below(10)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return ~uint64_t(0);
    case 3: return 0x7FFFFFFFFFFFFFFFull >> (8 * rng.Below(8));
    case 4: return uint64_t(1) << rng.Below(64);
    case 5: return size;
    case 6: return size - 1;
    case 7: return rng.Below(64);
    case 8: return 0x80;
    default: return rng.Next();
  }
}

}  // namespace

void Mutate(Bytes& bytes, Rng& rng) {
  const int count = 1 + int(rng.Below(8));
  for (int m = 0; m < count && !bytes.empty(); ++m) {
    const size_t at = size_t(rng.Below(bytes.size()));
    switch (rng.Below(6)) {
      case 0:
        bytes[at] ^= uint8_t(1u << rng.Below(8));
        break;
      case 1:
        bytes[at] = uint8_t(rng.Next());
        break;
      case 2:
      case 3: {
        const size_t width = size_t(1) << rng.Below(4);
        const uint64_t value = Interesting(rng, bytes.size());
        for (size_t i = 0; i < width && at + i < bytes.size(); ++i) bytes[at + i] = uint8_t(value >> (8 * i));
        break;
      }
      case 4: {
        const size_t from = size_t(rng.Below(bytes.size()));
        const size_t length = size_t(rng.Below(64));
        for (size_t i = 0; i < length && at + i < bytes.size() && from + i < bytes.size(); ++i)
          bytes[at + i] = bytes[from + i];
        break;
      }
      default:
        if (rng.OneIn(4)) bytes.resize(size_t(rng.Below(bytes.size())));
        break;
    }
  }
}

void RunRandomInput(const char* name, MakeInput make, ParseInput parse) {
  signal(SIGALRM, OnHang);
  __sanitizer_set_death_callback(OnSanitizerDeath);
  if (const char* one = getenv("ZERK_RANDOM_SEED")) {  // replays one printed seed
    RunSeed(name, make, parse, strtoull(one, nullptr, 0), "given");
    return;
  }
  const std::vector<uint64_t> fixed = FixedSeeds();
  ASSERT_FALSE(fixed.empty()) << "no seeds in " << ZERK_SEED_LIST;
  for (uint64_t seed : fixed) RunSeed(name, make, parse, seed, "fixed");

  // A second run of a failed test takes the fresh seeds of the first, all of them, however long
  // they take: the failure is decided on the seeds that found it.
  const std::string seedFile = SeedFile(name);
  struct stat seen;
  if (!seedFile.empty() && stat(seedFile.c_str(), &seen) == 0) {
    std::ifstream in(seedFile);
    std::string line;
    int replayed = 0;
    while (std::getline(in, line))
      if (!line.empty()) {
        RunSeed(name, make, parse, std::stoull(line), "replayed fresh");
        ++replayed;
      }
    fprintf(stderr, "%s: %zu fixed and %d replayed fresh seeds, %d inputs each\n", name, fixed.size(), replayed,
            kInputsPerSeed);
    return;
  }
  // Each fresh seed is kept before it runs, so that a crash or a hang leaves it in the file.
  FILE* kept = seedFile.empty() ? nullptr : fopen(seedFile.c_str(), "w");
  ASSERT_TRUE(seedFile.empty() || kept) << "cannot write " << seedFile;
  std::random_device device;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(FreshSeconds());
  int fresh = 0;
  while (std::chrono::steady_clock::now() < end) {
    const uint64_t seed = (uint64_t(device()) << 32) | device();
    if (kept) {
      fprintf(kept, "%llu\n", static_cast<unsigned long long>(seed));
      fflush(kept);
    }
    RunSeed(name, make, parse, seed, "fresh");
    ++fresh;
  }
  if (kept) fclose(kept);
  fprintf(stderr, "%s: %zu fixed and %d fresh seeds, %d inputs each\n", name, fixed.size(), fresh, kInputsPerSeed);
}

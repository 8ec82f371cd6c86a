// Throughput of the three body encoders on 64 MiB of random bytes and of
// text. With VINTREL_BENCH_DATA set to a folder, the two inputs are also
// written there (random.bin, text.txt) so that other encoders can be timed
// on the same bytes (see reference_encoders.sh).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "encoders/base64.h"
#include "encoders/quoted_printable.h"
#include "encoders/uuencode.h"

namespace {

// 67,108,864 bytes, a multiple of 8; make_random fills the buffer in 8-byte steps and would write
// past its end with a size that is not.
constexpr size_t input_size = 64 << 20;

// One SplitMix64 step: the state advances by a fixed constant and a copy of it is mixed by shifts
// and multiplications. The same starting state gives the same sequence, so separate runs measure
// equal input.
uint64_t next_random(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void save_input(const char* name, const std::vector<char>& data) {
  const char* folder = getenv("VINTREL_BENCH_DATA");
  // Saving is optional: without the variable, or when the file cannot be opened, the benchmarks
  // run all the same. The folder must already exist, as fopen does not create it.
  if (folder == nullptr) {
    return;
  }
  std::string path = std::string(folder) + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return;
  }
  fwrite(data.data(), 1, data.size(), file);
  fclose(file);
}

std::vector<char> make_random() {
  std::vector<char> data(input_size);
  uint64_t state = 1;
  for (size_t i = 0; i < input_size; i += 8) {
    uint64_t r = next_random(&state);
    // Copies the number in the machine's own byte order, so random.bin differs between
    // little-endian and big-endian machines.
    memcpy(&data[i], &r, 8);
  }
  save_input("random.bin", data);
  return data;
}

// English-like words in lines of at most 68 characters ended with CR LF,
// as a mail body typed or generated on Windows would be.
std::vector<char> make_text() {
  static const char* const words[] = {
      "the",      "of",      "and",    "to",       "in",     "message",
      "server",   "mail",    "a",      "is",       "that",   "for",
      "report",   "with",    "data",   "as",       "on",     "sent",
      "by",       "be",      "this",   "from",     "at",     "or",
      "customer", "order",   "number", "received", "please", "thank",
      "you",      "invoice", "total",  "12.50",    "2024",   "line",
      "form",     "address", "name",   "subject",  "reply",  "query",
      "result",   "page",    "will",   "not",      "can",    "has"};
  constexpr size_t word_count = sizeof words / sizeof words[0];
  std::vector<char> data;
  // The last pass can overshoot input_size by a line end and a word, at most 10 bytes with this
  // list; the spare 80 keep the vector from reallocating.
  data.reserve(input_size + 80);
  uint64_t state = 2;
  size_t column = 0;
  while (data.size() < input_size) {
    const char* word = words[next_random(&state) % word_count];
    size_t length = strlen(word);
    // The 1 counts the space before the word. At column 59 an 8-letter word ends at 68 and stays;
    // at column 60 it would reach 69 and moves to a new line. No word here is long enough to break
    // an empty line.
    if (column + 1 + length > 68) {
      data.push_back('\r');
      data.push_back('\n');
      column = 0;
    } else if (column > 0) {
      data.push_back(' ');
      ++column;
    }
    data.insert(data.end(), word, word + length);
    column += length;
  }
  // Cuts the overshoot, so the text may end inside a word and without a line end.
  data.resize(input_size);
  save_input("text.txt", data);
  return data;
}

const std::vector<char>& random_input() {
  // Built on the first call and kept for the whole process. The benchmarks fetch their input
  // before the timed loop, so building it is not measured.
  static const std::vector<char> data = make_random();
  return data;
}

const std::vector<char>& text_input() {
  static const std::vector<char> data = make_text();
  return data;
}

const std::vector<char>& input_for(const benchmark::State& state) {
  return state.range(0) == 0 ? random_input() : text_input();
}

// Must follow the timed loop, when state.iterations() holds the number of passes made.
void report(benchmark::State& state, size_t size) {
  state.SetLabel(state.range(0) == 0 ? "random" : "text");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  // The library multiplies this per-pass value by the passes and divides by the time. One pass is
  // about 67.1 MB of 1,000,000 bytes, so 100 ms a pass shows as about 671 MB/s.
  state.counters["MB"] =
      benchmark::Counter(static_cast<double>(size) / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
}

void bm_quoted_printable(benchmark::State& state) {
  const std::vector<char>& in = input_for(state);
  // Allocated once outside the loop, so the timing covers encoding and not the allocator.
  std::vector<char> out(qp_encoded_bound(in.size()));
  for (auto _ : state) {
    char* end = qp_encode_block(in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(end);
  }
  report(state, in.size());
}

// The byte-at-a-time form, appending each result at a kept end pointer.
void bm_quoted_printable_by_char(benchmark::State& state) {
  const std::vector<char>& in = input_for(state);
  std::vector<char> out(qp_encoded_bound(in.size()));
  for (auto _ : state) {
    char* end = out.data();
    // Carried from one character to the next within a pass and set back to 0 for each new pass, so
    // every pass encodes the same body from its start.
    int column = 0;
    char scratch[8];
    for (char c : in) {
      int length =
          qp_encode_char(static_cast<unsigned char>(c), &column, scratch);
      memcpy(end, scratch, static_cast<size_t>(length));
      end += length;
    }
    *end = '\0';
    benchmark::DoNotOptimize(end);
  }
  report(state, in.size());
}

void bm_base64(benchmark::State& state) {
  const std::vector<char>& in = input_for(state);
  std::vector<char> out(base64_encoded_size(in.size()));
  for (auto _ : state) {
    char* end = base64_encode_block(in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(end);
  }
  report(state, in.size());
}

void bm_uuencode(benchmark::State& state) {
  const std::vector<char>& in = input_for(state);
  // The size depends on the file name as well, so the name here must equal the one given to
  // uuencode_block below.
  std::vector<char> out(uuencode_encoded_size(in.size(), "body.bin"));
  for (auto _ : state) {
    char* end = uuencode_block(in.data(), in.size(), "body.bin", out.data());
    benchmark::DoNotOptimize(end);
  }
  report(state, in.size());
}

// Argument 0 is the random input, 1 the text. Rates are taken from wall
// time, as the reference encoders' are.
BENCHMARK(bm_quoted_printable)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_quoted_printable_by_char)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_base64)->Arg(0)->Arg(1)->UseRealTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(bm_uuencode)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Parses one file several times with the Ziri grammar and prints the best
// throughput in MB/s, by the clock and by the processor time the parse took
// (the second holds steady on a busy machine). Usage: parse_bench FILE [ROUNDS]
// Trees are allocated with mimalloc, as in vesk; most of a parse's time on a
// machine with costly page faults goes to touching fresh memory, so run.sh
// asks mimalloc for large pages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <mimalloc.h>

#include "front/front.h"

namespace {

const vesk::AllocatorHooks kHeapHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* { return std::malloc(length ? length : 1); },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void* block, uint64_t, uint8_t, uintptr_t) { std::free(block); },
};

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parse_bench FILE [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();

  vesk::use_mimalloc_for_trees();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  vesk::AllocatorRef heap{nullptr, &kHeapHooks};
  double best = 1e300;
  double best_cpu = 1e300;
  bool errors = false;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    double cpu_start = cpu_seconds();
    vesk::ParsedSource parsed = vesk::parse_zuze_source(heap, parser, text, false);
    double cpu_end = cpu_seconds();
    auto end = std::chrono::steady_clock::now();
    if (!parsed.parsed) {
      std::fprintf(stderr, "no tree\n");
      return 1;
    }
    errors = ts_node_has_error(ts_tree_root_node(parsed.tree));
    vesk::release_parsed_source(heap, parsed, text);
    best = std::min(best, std::chrono::duration<double>(end - start).count());
    best_cpu = std::min(best_cpu, cpu_end - cpu_start);
  }
  ts_parser_delete(parser);
  double megabytes = static_cast<double>(text.size()) / 1e6;
  std::printf("parse: %.2f MB in %.3f s = %.1f MB/s (processor time %.3f s = %.1f MB/s)%s\n", megabytes, best,
              megabytes / best, best_cpu, megabytes / best_cpu, errors ? " (tree has errors)" : "");
  return 0;
}

// Times the lowering of one file against one plain parse of its bytes.
// Usage: lowering_bench FILE [ROUNDS]
// A round parses the text once (the plain parse) and then lowers that parse
// as the loader would for a file that was not rewritten yet: the block
// rewrite for a ".vesk" file, then the within/using, catch and not lifts,
// each applied pass re-parsed whole. Prints the best time of each, by the
// processor clock (steady on a busy machine), and the ratio lowering / parse.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "front/front.h"
#include "front/vantra/vantra.h"
#include "platform/arena.h"
#include "platform/runtime_allocators.h"

namespace {

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lowering_bench FILE [ROUNDS]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  const bool verbatim = path.size() > 4 && path.ends_with(".vesk");

  vesk::use_mimalloc_for_trees();
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  double best_parse = 1e300;
  double best_lowering = 1e300;
  uint64_t grown = 0;
  bool errors_before = false;
  bool errors_after = false;
  vesk::LiftStats first{};
  vesk::LiftStats last{};
  for (int round = 0; round < rounds; ++round) {
    vesk::Arena arena = vesk::make_arena(vesk::system_heap_allocator());
    vesk::AllocatorRef allocator = vesk::arena_allocator(arena);
    double start = cpu_seconds();
    vesk::ParsedSource parsed = vesk::parse_zuze_source(allocator, parser, text, verbatim);
    double parsed_at = cpu_seconds();
    if (!parsed.parsed) {
      std::fprintf(stderr, "no tree\n");
      return 1;
    }
    errors_before = ts_node_has_error(ts_tree_root_node(parsed.tree));
    vesk::LiftStats before = vesk::lift_stats();
    vesk::ErrorCode error =
        vesk::lower_dialect_file(allocator, parser, &parsed, parsed.text, path, vesk::PositionTable{}, false);
    double lowered_at = cpu_seconds();
    if (error != vesk::ErrorCode::Ok) {
      std::fprintf(stderr, "lowering failed\n");
      return 1;
    }
    vesk::LiftStats after = vesk::lift_stats();
    if (round == 0) {
      first = before;
      last = after;
    }
    errors_after = ts_node_has_error(ts_tree_root_node(parsed.tree));
    grown = parsed.text.size() - text.size();
    ts_tree_delete(parsed.tree);
    vesk::arena_deinit(arena);
    best_parse = std::min(best_parse, parsed_at - start);
    best_lowering = std::min(best_lowering, lowered_at - parsed_at);
  }
  ts_parser_delete(parser);
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  std::printf("file: %.2f MB%s, lowered text %llu bytes longer%s\n", megabytes,
              errors_before ? " (first parse has errors)" : "", static_cast<unsigned long long>(grown),
              errors_after ? " (lowered tree has errors)" : "");
  std::printf("lifted in one lowering: %u not site(s), %u catch e, %u within/using block(s)\n",
              last.not_sites - first.not_sites, last.catch_bound - first.catch_bound,
              last.within_using_blocks - first.within_using_blocks);
  std::printf("plain parse: %.3f s (%.1f MB/s)\n", best_parse, megabytes / best_parse);
  std::printf("lowering:    %.3f s (of it re-parsing %.3f s in the first round)\n", best_lowering,
              double(last.reparse_nanoseconds - first.reparse_nanoseconds) / 1e9);
  std::printf("ratio lowering / plain parse: %.2f (target: 2.00 or less)\n", best_lowering / best_parse);
  return 0;
}

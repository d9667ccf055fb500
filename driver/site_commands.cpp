// The site reports: `attrs` (attribute declarations and bare uses),
// `shadows` (bare names of globals, with `--bare` the write sites of bare
// globals) and `migrate` (bare names refused under Rule A).
//
// Each loads its Vantra files as written (the common path turns the front
// end's lowering off for them), compiles what its report reads, writes the
// site lines on the report writer and its tables and counts on standard
// error. A compile that fails ends the command with the compile-failure
// report and status 1 before anything is printed; a failed write ends it
// with the writer's error.
#include <string_view>

#include "compiler/compiler.h"
#include "compiler/unit_files.h"
#include "driver/commands.h"
#include "front/load_targets.h"
#include "reports/attr_sites.h"
#include "reports/bare_globals.h"

namespace vesk {

namespace {

// The thread's unit-file table holds the loaded program's files while a
// report compiles them (a ".vesk" name makes a file strict), and is emptied
// when the command ends.
class UnitFilesScope {
 public:
  // Runs on every return from a command, early ones included, so that the thread's table does not
  // go on pointing at the array that fill took from the allocator.
  ~UnitFilesScope() { unit_file_table() = UnitFileTable{}; }

  // Builds the whole array first and publishes it at the end; when the allocation fails, the table
  // is left as it was. The array is not released here, as it belongs to the allocator's memory.
  ErrorCode fill(AllocatorRef allocator, const LoadedProgram& program) {
    const uint32_t count = program.files.count;
    // An empty program still asks for room for one entry, so a null result can be read as a failed
    // allocation and not as a request for zero bytes.
    auto* files = static_cast<UnitFile*>(allocator.alloc(uint64_t(count ? count : 1) * sizeof(UnitFile), 3));
    if (files == nullptr) return ErrorCode::OutOfMemory;
    for (uint32_t i = 0; i < count; ++i) {
      files[i] = UnitFile{program.files[i].root.source, program.paths[i]};
      // The positions list may be shorter than the file list. With 3 files and 2 position entries,
      // the third file keeps the defaults of UnitFile.
      if (i < program.positions.count) {
        files[i].positions = program.positions[i].items;
        files[i].position_count = program.positions[i].count;
      }
    }
    unit_file_table() = UnitFileTable{files, count};
    return ErrorCode::Ok;
  }
};

// The end of a report whose compile failed: its report, status 1.
ErrorCode compile_failed(CommandContext& context, ErrorCode error) {
  print_compile_failure(error);
  context.exit_status = 1;
  // Ok means that the command has dealt with the failure itself: callers return this value
  // directly, and the failure shows in the exit status alone.
  return ErrorCode::Ok;
}

// Arguments before index 3 are not looked at; from there on the option may stand at any place, and
// other arguments are passed over without complaint.
bool has_bare_option(const CommandContext& context) {
  for (uint32_t i = 3; i < context.count; ++i) {
    if (std::string_view(context.args[i]) == "--bare") return true;
  }
  return false;
}

// The first tally with an equal name decides. The labels are string literals, so the view stays
// valid after the result is gone, and report_second_pass can compare them by content.
std::string_view bare_kind_label(const ShadowsResult& result, std::string_view name) {
  for (uint64_t i = 0; i < result.bare_tally_count; ++i) {
    const BareTally& tally = result.bare_tallies[i];
    if (!names_equal(tally.name, name)) continue;
    switch (bare_kind(tally)) {
      case BareKind::Reader: return "reader";
      case BareKind::Scratch: return "scratch";
      case BareKind::None: return "none";
    }
  }
  // A name without a tally gets the same label as one whose tally is of kind None.
  return "none";
}

// A linear search, run once for each first-pass site, so the cost grows with sites times names.
bool names_constant_or_flag(const ShadowsResult& result, std::string_view name) {
  for (uint64_t i = 0; i < result.name_tally_count; ++i) {
    const NameTally& tally = result.name_tallies[i];
    if (name_kind(tally) == NameKind::ConstantOrFlag && names_equal(tally.name, name)) return true;
  }
  return false;
}

// The first pass's tables, its site lines (without `--bare`) and counts.
ErrorCode report_first_pass(CommandContext& context, const ShadowsResult& result, uint64_t loop_variables,
                            bool bare) {
  const LoadedProgram& program = *context.program;
  // Indexed by the numeric value of NameKind: a kind numbered 3 or higher would write past the
  // end, so the array must grow with the enumeration.
  uint64_t kinds[3] = {0, 0, 0};
  for (uint64_t i = 0; i < result.name_tally_count; ++i) ++kinds[uint32_t(name_kind(result.name_tallies[i]))];
  // Two walks over the same tallies, one per table. Scratch names get no rows and appear below as
  // a count.
  for (NameKind shown : {NameKind::ConstantOrFlag, NameKind::Reported}) {
    if (shown == NameKind::ConstantOrFlag) {
      print_prefix_table_header();
    } else {
      print_report_table_header();
    }
    for (uint64_t i = 0; i < result.name_tally_count; ++i) {
      const NameTally& tally = result.name_tallies[i];
      if (name_kind(tally) == shown) {
        print_prefix_table_row(tally.name, tally.funcs, tally.read_first, tally.example_function);
      }
    }
  }
  uint64_t sites = 0;
  for (uint64_t i = 0; i < result.first_sites.count; ++i) {
    const SiteRecord& site = result.first_sites.items[i];
    if (!names_constant_or_flag(result, site.site_text)) continue;
    std::string_view file = site_file_name(program, site.file_source);
    // A site whose file has no name is neither printed nor counted.
    if (file.empty()) continue;
    // With `--bare` the line is held back but the site is still counted, so the total is the same
    // with and without the option.
    if (!bare) VESK_TRY(print_site_line(*context.report, file, site.offset, site.site_text));
    ++sites;
  }
  print_scratch_names_header(kinds[uint32_t(NameKind::Scratch)]);
  print_constants_and_flags_count(kinds[uint32_t(NameKind::ConstantOrFlag)], sites);
  print_scratch_read_first_header(kinds[uint32_t(NameKind::Reported)]);
  print_loop_variables_header(loop_variables);
  return ErrorCode::Ok;
}

// The second pass's table and counts, and with `--bare` its write sites.
ErrorCode report_second_pass(CommandContext& context, const ShadowsResult& result, bool bare) {
  const LoadedProgram& program = *context.program;
  uint64_t reader_names = 0, scratch_names = 0, read_first = 0;
  for (uint64_t i = 0; i < result.bare_tally_count; ++i) {
    const BareTally& tally = result.bare_tallies[i];
    // Summed over all tallies, whatever their kind, unlike the name counts below.
    read_first += tally.fn_reads;
    BareKind kind = bare_kind(tally);
    reader_names += kind == BareKind::Reader;
    scratch_names += kind == BareKind::Scratch;
  }
  // These totals take in write sites whose file has no name, which the printing loop below skips,
  // and leave out those labelled none, which that loop would print. The number of lines and the
  // totals can therefore differ.
  uint64_t reader_sites = 0, scratch_sites = 0;
  for (uint64_t i = 0; i < result.second_sites.count; ++i) {
    const SiteRecord& site = result.second_sites.items[i];
    if (!site.is_write) continue;
    std::string_view label = bare_kind_label(result, site.site_text);
    reader_sites += label == "reader";
    scratch_sites += label == "scratch";
  }
  print_bare_table_header();
  for (uint64_t i = 0; i < result.bare_tally_count; ++i) {
    const BareTally& tally = result.bare_tallies[i];
    if (bare_kind(tally) != BareKind::Reader) continue;
    std::string_view file = site_file_name(program, tally.example_file);
    std::string_view base = file.empty() ? std::string_view("?") : path_base_name(file);
    print_bare_table_row(tally.name, tally.writers, tally.fn_reads, tally.lam_reads, tally.top_reads, base,
                         site_line(tally.example_file, tally.example_offset), tally.example_function);
  }
  print_bare_top_level_header(result.bare_global_count);
  // Readers and scratch together, then each apart: 2 reader names and 3 scratch names give 5 here,
  // then 2 and 3.
  print_bare_globals_count(reader_names + scratch_names, reader_sites + scratch_sites);
  print_written_for_reader_count(reader_names, reader_sites);
  print_scratch_count(scratch_names, scratch_sites);
  print_read_first_count(read_first);
  // The table and counts above are printed either way; without the option this pass adds nothing
  // to the report writer.
  if (!bare) return ErrorCode::Ok;
  for (uint64_t i = 0; i < result.second_sites.count; ++i) {
    const SiteRecord& site = result.second_sites.items[i];
    if (!site.is_write) continue;
    std::string_view file = site_file_name(program, site.file_source);
    if (file.empty()) continue;
    VESK_TRY(print_migrate_site(*context.report, file, site_line(site.file_source, site.offset), site.site_text,
                                site.function_name, bare_kind_label(result, site.site_text)));
  }
  return ErrorCode::Ok;
}

}  // namespace

// The unit table must be filled before the sites are collected, since the compile reads it. The
// scope object is a local of the command, so the table stays filled until the return.
ErrorCode attrs_command(CommandContext& context) {
  const LoadedProgram& program = *context.program;
  UnitFilesScope units;
  VESK_TRY(units.fill(context.allocator, program));
  SiteArray sites;
  ErrorCode error = collect_attr_sites(program.files.items, program.files.count, context.allocator, &sites);
  if (error != ErrorCode::Ok) return compile_failed(context, error);
  uint64_t count = 0;
  for (uint64_t i = 0; i < sites.count; ++i) {
    const SiteRecord& site = sites.items[i];
    std::string_view file = site_file_name(program, site.file_source);
    if (file.empty()) continue;
    VESK_TRY(print_site_line(*context.report, file, site.offset, site.site_text));
    ++count;
  }
  // Flushed before the count is printed, so a failed flush ends the command without a total for
  // lines that were not written.
  VESK_TRY(writer_flush(*context.report));
  print_attrs_count(count);
  context.exit_status = 0;
  return ErrorCode::Ok;
}

// One classification feeds both passes. Their tables go to standard error before the flush, so a
// write that fails late can leave them already shown.
ErrorCode shadows_command(CommandContext& context) {
  const LoadedProgram& program = *context.program;
  const bool bare = has_bare_option(context);
  UnitFilesScope units;
  VESK_TRY(units.fill(context.allocator, program));
  uint64_t loop_variables = 0;
  ShadowsResult result =
      classify_bare_globals(program.files.items, program.files.count, context.allocator, loop_variables);
  if (result.error != ErrorCode::Ok) return compile_failed(context, result.error);
  VESK_TRY(report_first_pass(context, result, loop_variables, bare));
  VESK_TRY(report_second_pass(context, result, bare));
  VESK_TRY(writer_flush(*context.report));
  context.exit_status = 0;
  return ErrorCode::Ok;
}

// The sites are the refusals that the compile gathers. They come apart from its error, so a
// program with refused names still gets its report and status 0.
ErrorCode migrate_command(CommandContext& context) {
  const LoadedProgram& program = *context.program;
  UnitFilesScope units;
  VESK_TRY(units.fill(context.allocator, program));
  const uint32_t count = program.files.count;
  auto* roots = static_cast<SourceNode*>(context.allocator.alloc(uint64_t(count ? count : 1) * sizeof(SourceNode), 3));
  if (roots == nullptr) return ErrorCode::OutOfMemory;
  // Copied out of the larger file records because the compile takes a plain array of roots, in the
  // same order as the unit table.
  for (uint32_t i = 0; i < count; ++i) roots[i] = program.files[i].root;
  ReportCompileResult compiled;
  ErrorCode error = compile_for_report(compiled, context.allocator, roots, count);
  if (error != ErrorCode::Ok) return compile_failed(context, error);
  uint64_t sites = 0;
  VESK_TRY(print_migrate_sites(*context.report, program, compiled.refusals, compiled.refusal_count, &sites));
  VESK_TRY(writer_flush(*context.report));
  print_migrate_count(sites);
  context.exit_status = 0;
  return ErrorCode::Ok;
}

}  // namespace vesk

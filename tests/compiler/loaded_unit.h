// A test helper: a program written to a folder of its own and loaded from
// its first file as the commands load it, with the thread's unit files
// filled from it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/unit_files.h"
#include "front/load_program.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "test_arena.h"

namespace vesk {

struct SourceFile {
  std::string name;
  std::string text;
};

// The files written to a folder of their own and loaded from the first, as
// the command loads a program; the thread's unit files are filled from them.
struct LoadedUnit {
  test::TestHeap heap;
  TSParser* parser = nullptr;
  LoadedProgram program;
  std::filesystem::path folder;
  std::vector<UnitFile> unit;
  std::vector<SourceNode> roots;
  ErrorCode loaded = ErrorCode::Ok;

  explicit LoadedUnit(const std::vector<SourceFile>& files) {
    install_vantra_front_end();
    static int serial = 0;
    folder = std::filesystem::temp_directory_path() /
             ("vesk_loaded_unit_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(folder);
    for (const SourceFile& f : files) std::ofstream(folder / f.name, std::ios::binary) << f.text;
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    loaded = load_program(heap.ref(), parser, (folder / files[0].name).string(), program, true, nullptr, 0);
    for (uint64_t i = 0; i < program.files.count; ++i) {
      const PositionTable& map = program.positions[i];
      unit.push_back(UnitFile{program.files[i].root.source, program.paths[i], map.items, map.count});
      roots.push_back(program.files[i].root);
    }
    unit_file_table() = UnitFileTable{unit.data(), uint32_t(unit.size())};
  }
  ~LoadedUnit() {
    unit_file_table() = UnitFileTable{};
    release_loaded_trees(program);
    ts_parser_delete(parser);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  uint32_t count() const { return uint32_t(roots.size()); }
  // The index of the loaded file whose path ends in `name`.
  int file_named(const std::string& name) const {
    for (uint64_t i = 0; i < program.paths.count; ++i) {
      std::string_view p = program.paths[i];
      if (p.size() >= name.size() && p.substr(p.size() - name.size()) == name) return int(i);
    }
    return -1;
  }
};

}  // namespace vesk

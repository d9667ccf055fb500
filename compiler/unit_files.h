// The compile unit's files, per thread: each file's source text and name.
//
// The driver fills the calling thread's table after loading a program and
// empties it when the compile-time memory is released; the compiler reads it
// to know each instruction's file index and whether a file follows the
// strict rules (its name ends in ".vesk"). A file is found by the pointer of
// its source text.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/program_records.h"
#include "front/parse_source.h"

namespace vesk {

struct UnitFile {
  std::string_view source;
  std::string_view name;
  // The text the loader inserted, relative to the file as read (lifts and
  // the dialect's rewrite), ascending by position.
  const PositionEntry* positions = nullptr;
  uint64_t position_count = 0;
};

struct UnitFileTable {
  const UnitFile* files = nullptr;  // owned by whoever filled the table
  uint32_t count = 0;
};

// The calling thread's table.
UnitFileTable& unit_file_table();

// The index of the file whose source text starts at `source`, or -1.
int32_t unit_file_index(const char* source);

// Whether a file name marks a strict (Vantra) file: at least five bytes,
// ending in ".vesk".
bool is_strict_file_name(std::string_view name);

// Whether the strict rules apply to the node: its file (the re-read
// context's file while a re-read piece is compiled) is named "*.vesk";
// eval text and text of no unit file follow the main file's dialect.
bool is_strict_file_node(const ProgramBuilder& b, const SourceNode& node);
// The same for a source text.
bool is_strict_text(const ProgramBuilder& b, Text source);

}  // namespace vesk

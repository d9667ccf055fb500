// Joining texts into one text of the builder's memory, for messages.
#pragma once

#include <initializer_list>

#include "compiler/program_records.h"

namespace vesk {

// The parts one after another, in memory of `a`; the empty text when that
// memory cannot be had.
Text join_texts(AllocatorRef a, std::initializer_list<Text> parts);

}  // namespace vesk

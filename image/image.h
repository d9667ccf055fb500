// Compiled images and the per-user cache.
//
// A run that had to compile its program stores the compiled tables in the
// cache folder as an image (".veski"); a later run of the same main file, by
// the same build, with every source and every load resolution unchanged,
// loads the image and runs at once. Kept libraries (".veskp" prefix files)
// share the encoding and the cache services.
//
// Trade-off: an image is read with one read into one block and its arrays are
// used in place, so starting from an image costs one read, one hash over the
// body and a validation pass; the price is that the whole file stays in
// memory for the run.
//
//   encoding.h    the byte encoding: buffer, writers, checked readers, notes
//   cache.h       cache folder, build identity, names, fingerprints,
//                 freshness, temporary-file writes
//   image_file.h  the image: header, tables, writer, reader with its
//                 validation, notes, and the trimming of the cache folder
//   code_check.h  the bounds of operands that index without a table
//   file_block.h  blocks that hold a whole file read at once
//
// The driver's side (the lookup before loading, the run from an image, the
// write before the top level runs) is driver/image_run.h.
#pragma once

#include "image/cache.h"
#include "image/code_check.h"
#include "image/encoding.h"
#include "image/file_block.h"
#include "image/image_file.h"

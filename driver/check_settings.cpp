// The settings of `vesk check`: options, substitutions, the natives list and
// the reported files.
#include "driver/check_settings.h"

#include "front/load_targets.h"
#include "platform/files.h"
#include "platform/stderr_lock.h"
#include "platform/writer.h"

namespace vesk {

namespace {

// The prefix is eight characters long with its own "=" at index 7, which is the position the
// search in `split_subst_argument` has to tell from a real separator.
constexpr std::string_view kSubstPrefix = "--subst=";

bool is_name_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Appends the comma-separated pieces of `text` to `out`, empty ones dropped.
bool append_comma_pieces(AllocatorRef allocator, std::string_view text, ArenaList<std::string_view>& out) {
  // Each pass takes the text up to the next comma and then drops that comma too, so "a,,b" gives
  // "a" and "b". Without a comma the piece is the whole rest, and the loop has to stop there
  // because nothing is removed from `text`.
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view piece = text.substr(0, comma);
    if (!piece.empty() && !out.push(allocator, piece)) return false;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return true;
}

// Writes `lead`, `text` and a line end on standard error under one take of
// the lock.
void write_stderr_message(std::string_view lead, std::string_view text) {
  StderrLock lock;
  writer_write(lock.writer(), lead);
  writer_write(lock.writer(), text);
  writer_write_byte(lock.writer(), '\n');
}

}  // namespace

ErrorCode read_check_options(AllocatorRef allocator, const char* const* args, uint32_t count, uint32_t first,
                             CheckOptions* out) {
  *out = CheckOptions{};
  for (uint32_t i = first; i < count; ++i) {
    std::string_view arg = args[i];
    if (arg == "--advise") {
      out->advise = true;
    } else if (arg == "--closed") {
      out->closed = true;
    } else if (arg == "--facts") {
      out->facts = true;
    } else if (arg == "--all") {
      out->all = true;
    } else if (arg.starts_with("--natives=")) {
      // Set apart from the path so that a bare "--natives=" still counts as given;
      // `read_natives_list` then answers unreadable for its empty path.
      out->natives_given = true;
      out->natives_path = arg.substr(std::string_view("--natives=").size());
    } else if (arg.starts_with("--listeners=")) {
      if (!append_comma_pieces(allocator, arg.substr(std::string_view("--listeners=").size()), out->listener_names))
        return ErrorCode::OutOfMemory;
    } else if (arg.starts_with("--validators=")) {
      if (!append_comma_pieces(allocator, arg.substr(std::string_view("--validators=").size()), out->validator_names))
        return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

bool split_subst_argument(std::string_view argument, std::string_view* file, std::string_view* text_file) {
  if (!argument.starts_with(kSubstPrefix)) return false;
  // Searching from the right lets the file's name hold "=": "--subst=a=b=c" gives the file "a=b"
  // and the text file "c". A text file's name therefore cannot contain one.
  size_t equals = argument.rfind('=');
  // For "--subst=x" the last "=" is at 7, below 8, so the argument is refused. "--subst==x" finds
  // it at 8 and passes with an empty file.
  if (equals < kSubstPrefix.size()) return false;  // only the prefix's own "="
  *file = argument.substr(kSubstPrefix.size(), equals - kSubstPrefix.size());
  *text_file = argument.substr(equals + 1);
  return true;
}

SubstReading read_check_substitutions(AllocatorRef allocator, const char* const* args, uint32_t count, uint32_t first,
                                      CheckSubstitutions* out) {
  SubstReading reading;
  for (uint32_t i = first; i < count; ++i) {
    std::string_view arg = args[i];
    // Other arguments are skipped first, so a false answer from the split below can only mean that
    // the separator is missing.
    if (!arg.starts_with(kSubstPrefix)) continue;
    std::string_view file;
    std::string_view text_file;
    if (!split_subst_argument(arg, &file, &text_file)) {
      reading.bad = true;
      reading.bad_argument = arg;
      return reading;
    }
    std::string_view key;
    if ((reading.error = real_or_given_path(allocator, file, &key)) != ErrorCode::Ok) return reading;
    // The two lists are paired by index, so both grow together. If the second push fails, `keys`
    // is one longer than `files`, and the lists must not be used after that error.
    if (!out->keys.push(allocator, key) || !out->files.push(allocator, text_file)) {
      reading.error = ErrorCode::OutOfMemory;
      return reading;
    }
  }
  return reading;
}

void report_bad_subst(std::string_view argument) {
  write_stderr_message("vesk check: --subst wants <file>=<text file>, got ", argument);
}

NativesReading read_natives_list(AllocatorRef allocator, std::string_view path) {
  NativesReading reading;
  if (path.empty()) {
    reading.unreadable = true;
    return reading;
  }
  FileText read = read_whole_file(allocator, path, kMaxNativesListBytes);
  // Running out of memory stays an error that ends the command, while any other read failure
  // becomes `unreadable`, which `run_check` reports with status 2.
  if (read.error == ErrorCode::OutOfMemory) {
    reading.error = read.error;
  } else if (read.error != ErrorCode::Ok) {
    reading.unreadable = true;
  } else {
    reading.error = split_native_names(allocator, read.text, &reading.names);
  }
  return reading;
}

ErrorCode split_native_names(AllocatorRef allocator, std::string_view text, ArenaList<std::string_view>* out) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_name_separator(text[at])) ++at;
    size_t start = at;
    while (at < text.size() && !is_name_separator(text[at])) ++at;
    // Trailing separators leave `start` at the end of the text with nothing after it; the length
    // test keeps that empty piece out.
    if (at > start && !out->push(allocator, text.substr(start, at - start))) return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

void report_unreadable_natives(std::string_view path) {
  write_stderr_message("vesk check: cannot read the natives list ", path);
}

bool path_in_folder(std::string_view real, std::string_view folder) {
  // The size test comes first because it makes the index `folder.size()` valid. The "/" test keeps
  // siblings apart: "/a/bc/f" begins with "/a/b" but has "c" at that position.
  return real.size() > folder.size() && real.starts_with(folder) && real[folder.size()] == '/';
}

ErrorCode decide_reported_files(AllocatorRef allocator, std::string_view main_path, const std::string_view* paths,
                                uint32_t count, uint32_t start_index, bool all, ReportedFiles* out) {
  *out = ReportedFiles{};
  // The main file's folder; without one every file is reported.
  std::string_view folder;
  // Kept apart from `folder` because an empty folder is a valid answer: a main file "/m" has its
  // slash at 0, and then every path beginning with "/" lies in the folder.
  bool folder_known = false;
  if (!all) {
    std::string_view main_real;
    ErrorCode error = real_path(allocator, main_path, &main_real);
    if (error == ErrorCode::OutOfMemory) return error;
    // A main file whose real path cannot be found is treated like one without a slash:
    // `folder_known` stays false and no file is left out on account of its folder.
    size_t slash = error == ErrorCode::Ok ? main_real.rfind('/') : std::string_view::npos;
    if (slash != std::string_view::npos) {
      folder = main_real.substr(0, slash);
      folder_known = true;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    bool reported = true;
    if (all) {
      // Tested before any path lookup, so the kept library's entries never reach `real_path`.
      reported = true;
    } else if (i < start_index) {
      reported = false;
    } else if (folder_known) {
      std::string_view real;
      ErrorCode error = real_path(allocator, paths[i], &real);
      if (error == ErrorCode::OutOfMemory) return error;
      reported = error != ErrorCode::Ok || path_in_folder(real, folder);
    }
    // One flag is pushed for every file, left out or not, because `gather_findings` indexes the
    // list by load position.
    if (!out->reported.push(allocator, reported ? 1 : 0)) return ErrorCode::OutOfMemory;
    if (!reported) ++out->outside_count;
  }
  return ErrorCode::Ok;
}

}  // namespace vesk

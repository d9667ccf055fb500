// The court: declared languages of a file, the scan that rewrites their
// literals and blanks `of` annotations, the verdict memo and the court's
// children.
#include "forge/court.h"

#include <wyhash/wyhash.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "compiler/text_map.h"
#include "forge/forge.h"
#include "forge/forge_child.h"
#include "forge/forge_text.h"
#include "front/front_end_hooks.h"
#include "front/load_targets.h"
#include "front/source_scan.h"
#include "image/cache.h"
#include "platform/arena.h"
#include "platform/arena_list.h"
#include "platform/files.h"
#include "platform/page_allocator.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

// Passed to read_whole_file for each loaded file. A file that cannot be read, for whatever reason
// but lack of memory, is skipped as one that declares no language.
constexpr uint64_t kDeclarationReadLimit = 4194304;
constexpr uint64_t kCourtOutputLimit = 4194304;
constexpr uint64_t kLiteralNameSeed = 0x6c69746572616c73;  // any fixed value: it only names literal files

// Verdicts carry their cause as a view, not a copy. These constants live as long as the process,
// so the memo of a failed load can keep them without copying.
constexpr std::string_view kNotForged = "the language's court was not forged";
constexpr std::string_view kNoSelf = "this vesk cannot name itself to run the court";
constexpr std::string_view kNotGiven = "the literal could not be given to its court";
constexpr std::string_view kNotRun = "the court could not be run on this literal";
constexpr std::string_view kUnreadable = "the court answered nothing that can be read";
constexpr std::string_view kNoVerdict = "the court answered no verdict";
constexpr std::string_view kRefusedFallback = "refused";
// The messages below end in "; written" like the one Scan::literal builds, because the note
// carries the excerpt of the source separately, beside the message.
constexpr std::string_view kLiteralRefusalFallback = "the court refuses this literal; written";
constexpr std::string_view kOfOffHeader = "`of` stands on a definition's header, for a parameter or for its answer; written";
constexpr std::string_view kOfUnknown = "`of` names a language this file loads; written";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The word starting at `at` (possibly empty).
std::string_view word_at(std::string_view text, uint64_t at) {
  uint64_t end = at;
  while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(at, end - at);
}

// Null means the real child process is run. The slot is read and written without a lock, so set it
// before any load can reach run_court.
CourtRunFunction& court_runner() {
  static CourtRunFunction run = nullptr;
  return run;
}

// ---- The verdict memo ----------------------------------------------------------

// Verdicts of courts' answers, keyed by court folder, language and literal
// text (each followed by a zero byte but the last). Value 0: accepted; k:
// the cause `causes[k - 1]`. Everything lives in an arena of the process.
struct VerdictMemo {
  Arena arena = make_arena(page_allocator());
  TextMap map;
  ArenaList<std::string_view> causes;
  // Literals whose court could not be run, kept for the one load they
  // failed in (its number): other files of that load share the failure, the
  // next load runs the court again. Their causes are constant texts.
  uint64_t unsettled_load = 0;
  std::unordered_map<std::string, LiteralVerdict> unsettled;
  // Courts (folder, zero byte, language) that ran past their deadline in
  // that load: the load's other literals of theirs are not waited for again.
  std::unordered_set<std::string> stopped;
};

// Allocated once and not deleted, so no destructor runs at exit and the causes handed out as views
// into its arena stay readable by late users.
VerdictMemo& verdict_memo() {
  static VerdictMemo* memo = new VerdictMemo();
  return *memo;
}

// The memo's key for a literal, in `allocator`; false without memory.
bool memo_key(AllocatorRef allocator, const DeclaredLanguage& language, std::string_view literal,
              std::string_view* out) {
  ByteBuffer key{allocator};
  // The separators need the explicit length 1: as a plain C string "\0" would read as empty, and
  // folder "ab" with language "c" would then share a key with folder "a" and language "bc".
  bool ok = byte_buffer_append(key, language.court.court_folder) && byte_buffer_append(key, "\0", 1) &&
            byte_buffer_append(key, language.language) && byte_buffer_append(key, "\0", 1) &&
            byte_buffer_append(key, literal);
  // Released on failure only. On success the returned view points into the buffer's memory, which
  // stays with the caller's allocator.
  if (!ok) {
    byte_buffer_release(key);
    return false;
  }
  *out = key.view();
  return true;
}

// The value counts from one, so 2 reads causes[1]. The cause given out is a view into the memo's
// arena and remains usable after the lock is dropped.
bool find_memorised(std::string_view key, LiteralVerdict* out) {
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  VerdictMemo& memo = verdict_memo();
  const uint32_t* value = memo.map.find(key);
  if (!value) return false;
  *out = *value == 0 ? LiteralVerdict{} : LiteralVerdict{true, memo.causes[*value - 1]};
  return true;
}

// Keeps a verdict of a court's answer; nothing is kept when memory runs out.
void memorise(std::string_view key, const LiteralVerdict& verdict) {
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  VerdictMemo& memo = verdict_memo();
  AllocatorRef keep = arena_allocator(memo.arena);
  std::string_view kept_key;
  // The caller's key and cause belong to the allocator of one load, while the memo outlives it, so
  // both are copied into the memo's arena first.
  if (!copy_text(keep, key, &kept_key)) return;
  uint32_t value = 0;
  if (verdict.refused) {
    std::string_view cause;
    if (!copy_text(keep, verdict.cause, &cause) || !memo.causes.push(keep, cause)) return;
    // Read after the push, so the first refusal gets 1 and zero stays free to mean accepted. A
    // failed push returns before the map is touched, so no key can point at a cause that is
    // absent.
    value = memo.causes.count;
  }
  memo.map.put(keep, kept_key, value);
}

bool find_unsettled(std::string_view key, LiteralVerdict* out) {
  const uint64_t load = current_load_number();
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  VerdictMemo& memo = verdict_memo();
  // Load number 0 keeps nothing. A record left by another load is ignored here and not cleared;
  // enter_load does that at the next write.
  if (load == 0 || memo.unsettled_load != load) return false;
  try {
    auto found = memo.unsettled.find(std::string(key));
    if (found == memo.unsettled.end()) return false;
    *out = found->second;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The memo's record of this load, emptied when a new load begins (under
// the lock).
void enter_load(VerdictMemo& memo, uint64_t load) {
  if (memo.unsettled_load == load) return;
  memo.unsettled.clear();
  memo.stopped.clear();
  memo.unsettled_load = load;
}

// The key of a court: its folder, a zero byte, its language.
std::string court_key(const DeclaredLanguage& language) {
  std::string key(language.court.court_folder);
  key.push_back('\0');
  key.append(language.language);
  return key;
}

bool court_stopped_in_this_load(const DeclaredLanguage& language) {
  const uint64_t load = current_load_number();
  if (load == 0) return false;
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  VerdictMemo& memo = verdict_memo();
  try {
    return memo.unsettled_load == load && memo.stopped.count(court_key(language)) != 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The note is written before the lock is taken and also when there is no load number. In a
// numbered load, judge_with_court then refuses the court's further literals without a child, which
// keeps them from each waiting out the deadline.
void note_court_stopped(const DeclaredLanguage& language) {
  try {
    write_stderr_line("note: the court of " + std::string(language.language) + " ran past " +
                      deadline_text(language_child_deadline_ms()) + " and was stopped");
    const uint64_t load = current_load_number();
    if (load == 0) return;
    std::lock_guard<std::mutex> hold(declared_languages_lock());
    VerdictMemo& memo = verdict_memo();
    enter_load(memo, load);
    memo.stopped.insert(court_key(language));
  } catch (const std::bad_alloc&) {
    // Not kept: the load's next literal of this court waits for it again.
  }
}

// Takes verdicts that did not come from an answer. Their causes are constants or empty, which is
// why the verdict can be stored as it is, unlike in memorise.
void keep_unsettled(std::string_view key, const LiteralVerdict& verdict) {
  const uint64_t load = current_load_number();
  if (load == 0) return;
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  VerdictMemo& memo = verdict_memo();
  try {
    enter_load(memo, load);
    memo.unsettled.insert_or_assign(std::string(key), verdict);
  } catch (const std::bad_alloc&) {
    // Not kept: the next file of this load runs the court again.
  }
}

// The cause is not copied: it must outlive the verdict and everything that reads it.
LiteralVerdict refused_with(std::string_view cause) { return LiteralVerdict{true, cause}; }

// Lack of memory: the literal is refused (it cannot be judged), with no cause.
LiteralVerdict refused_for_memory() { return LiteralVerdict{true, {}}; }

// Judges by running the court; `*answered` tells whether the verdict comes
// from the court's answer (only those are memorised).
LiteralVerdict run_court(AllocatorRef allocator, const DeclaredLanguage& language, std::string_view literal,
                         bool* answered) {
  *answered = false;
  std::string exe = executable_path();
  if (exe.empty()) return refused_with(kNoSelf);
  const std::string_view folder = language.court.court_folder;
  std::string_view literal_name, literal_path, court_name, court_path;
  // The literal's file name is derived from its text, so judging the same literal again reuses one
  // file in the court's folder and does not add another.
  if (literal_file_name(allocator, language.language, literal, &literal_name) != ErrorCode::Ok ||
      join_path(allocator, {folder, literal_name}, &literal_path) != ErrorCode::Ok ||
      court_file_name(allocator, language.language, &court_name) != ErrorCode::Ok ||
      join_path(allocator, {folder, court_name}, &court_path) != ErrorCode::Ok)
    return refused_for_memory();
  ByteBuffer content{allocator};
  if (!byte_buffer_append(content, literal) || !byte_buffer_append(content, "\n", 1)) return refused_for_memory();
  // Written atomically because another run judging the same literal uses the same path and must
  // not read half a file.
  ErrorCode written = write_file_atomically(literal_path, content.data, content.length);
  byte_buffer_release(content);
  if (written == ErrorCode::OutOfMemory) return refused_for_memory();
  if (written != ErrorCode::Ok) return refused_with(kNotGiven);

  // The child needs C strings, so each view is copied with a terminator. The copies are checked
  // together below, before anything is started; the constant "diagnose" needs no check.
  const char* argv[5] = {terminated_copy(allocator, exe), terminated_copy(allocator, court_path), "diagnose",
                         terminated_copy(allocator, literal_path), nullptr};
  const char* home = terminated_copy(allocator, language.court.forge_home);
  if (!argv[0] || !argv[1] || !argv[3] || !home) return refused_for_memory();
  ByteBuffer out{allocator}, err{allocator};
  // An empty home becomes null, not an empty path, so no working folder is asked for.
  const char* working = language.court.forge_home.empty() ? nullptr : home;
  LanguageChildRun ran = LanguageChildRun::Failed;
  if (CourtRunFunction fake = court_runner()) {
    // The replacement runner answers only yes or no, so it can report a failure but not a timeout,
    // and note_court_stopped is not reached through it.
    ran = fake(argv, working, kCourtOutputLimit, out, err) ? LanguageChildRun::Ran : LanguageChildRun::Failed;
  } else {
    ran = run_language_child_outcome(argv, working, kCourtOutputLimit, out, err);
  }
  byte_buffer_release(err);
  if (ran != LanguageChildRun::Ran) {
    byte_buffer_release(out);
    if (ran == LanguageChildRun::TimedOut) note_court_stopped(language);
    return refused_with(kNotRun);
  }
  // read_court_answer copies the code and message into the allocator, so the output buffer can be
  // released right after it.
  CourtVerdict verdict = read_court_answer(allocator, out.view());
  byte_buffer_release(out);
  // An answer that cannot be read is no verdict of the court (it may have
  // crashed, or read a court program cut short): it is not memorised, and no
  // image keeps what was compiled from it.
  *answered = verdict.kind != VerdictKind::NoMemory && verdict.kind != VerdictKind::Unreadable;
  switch (verdict.kind) {
    case VerdictKind::Accepted: return LiteralVerdict{};
    case VerdictKind::Unreadable: return refused_with(kUnreadable);
    // Readable JSON without a list of diagnostics still counts as an answer: this refusal is
    // memorised, unlike the unreadable case above.
    case VerdictKind::NoVerdict: return refused_with(kNoVerdict);
    case VerdictKind::NoMemory: return refused_for_memory();
    case VerdictKind::Refused: break;
  }
  std::string_view cause;
  // A code "E7" with the message "bad tag" becomes "E7: bad tag". The text lives in the load's
  // allocator, and memorise makes its own copy.
  if (join_code_and_message(allocator, verdict.code, verdict.message, &cause) != ErrorCode::Ok) {
    // The court's words were lost with the memory: refused, and judged again.
    *answered = false;
    cause = kRefusedFallback;
  }
  return refused_with(cause);
}

// ---- Declared languages of a file ------------------------------------------------

// The file name a load line names, or empty: "load", blanks, then a quoted
// name of at least one byte closed on the line.
std::string_view load_line_name(std::string_view line) {
  // Blanks after the word are optional: load"a.vesk" is read as well as load "a.vesk", and both
  // give a.vesk. For "loader 'x'" the rest starts with "er", which is no quote, so the line names
  // nothing.
  line = trim_white(line);
  if (line.substr(0, 4) != "load") return {};
  uint64_t at = 4;
  while (at < line.size() && is_blank(line[at])) ++at;
  std::string_view rest = line.substr(at);
  // Three bytes are the least that can hold a name: two quotes and one byte between them. It also
  // keeps the index and the search within the text.
  if (rest.size() < 3 || !is_quote(rest[0])) return {};
  uint64_t close = rest.find(rest[0], 1);
  if (close == std::string_view::npos) return {};
  return rest.substr(1, close - 1);
}

// `forge`: have each declaration forged; without it a language has no court
// (only its name is wanted).
ErrorCode find_declared_languages(AllocatorRef allocator, std::string_view text, std::string_view folder,
                                  bool is_main, bool forge, ArenaList<DeclaredLanguage>* out) {
  // Each line is looked at on its own, in source order, and that order is kept in the list: where
  // two loaded files declare the same word, Scan::language_named picks the later one.
  uint64_t start = 0;
  while (start < text.size()) {
    uint64_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = load_line_name(text.substr(start, end - start));
    // Moved on before any of the skips below, so each of them goes to the next line. After a last
    // line without a line feed, start passes the size and the loop ends.
    start = end + 1;
    if (name.empty()) continue;
    std::string_view path;
    ErrorCode error = resolve_load_target(allocator, name, folder, is_main, &path);
    if (error == ErrorCode::OutOfMemory) return error;
    // A target that does not resolve is not reported here; it just adds no language. The size test
    // comes first so that the suffix can be cut without going below zero.
    if (error != ErrorCode::Ok || path.size() < 5 || path.substr(path.size() - 5) != ".vesk") continue;
    FileText read = read_whole_file(allocator, path, kDeclarationReadLimit);
    if (read.error == ErrorCode::OutOfMemory) return read.error;
    if (read.error != ErrorCode::Ok || !starts_with_declaration(read.text)) continue;
    std::string_view language = declared_language_word(read.text);
    if (language.empty()) continue;
    ForgeOutcome forged;
    // Without forging, the outcome keeps its defaults. An error from the forge ends the search and
    // is the whole file's result, unlike an unreadable file.
    if (forge && (error = front_end_hooks().forge_declaration(allocator, path, read.text, &forged)) != ErrorCode::Ok)
      return error;
    DeclaredLanguage declared{language, ForgedCourt{forged.forge_home, forged.court_folder}};
    if (!out->push(allocator, declared)) return ErrorCode::OutOfMemory;
  }
  return ErrorCode::Ok;
}

// ---- The scan ---------------------------------------------------------------------

struct Scan {
  AllocatorRef allocator;
  std::string_view text;
  const DeclaredLanguage* languages;
  uint64_t language_count;
  LiteralJudge judge;
  void* judge_context;
  ByteBuffer out;
  CourtScan* result;
  uint64_t copied = 0;  // bytes of `text` before this are in `out`
  uint32_t line = 0;
  uint64_t line_start = 0;
  std::string_view previous_word = {};
  bool ok = true;

  // Appends the source up to `at`, then `insert`; the source resumes at `resume`.
  void write(uint64_t at, std::string_view insert, uint64_t resume) {
    ok = ok && byte_buffer_append(out, text.data() + copied, at - copied) && byte_buffer_append(out, insert);
    copied = resume;
  }
  // The position is an offset in the source, not in the output. Two marks may share one position;
  // their lengths then add up in the order they were pushed.
  void mark(uint64_t position, uint64_t length) {
    ok = ok && result->marks.push(allocator, PositionEntry{uint32_t(position), uint32_t(length)});
  }
  void refuse(std::string_view message, std::string_view written) {
    // The first refusal of a file is the one reported. It takes the current zero-based line, so
    // callers must refuse before they count the lines inside a literal.
    if (result->refused) return;
    result->refused = true;
    result->note = FileNote{message, written, line};
  }
  // Counts the line feeds of text[from, to).
  void count_lines(uint64_t from, uint64_t to) {
    for (uint64_t k = from; k < to; ++k) {
      if (text[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
  }
  // The last declared language named `word`, or null.
  const DeclaredLanguage* language_named(std::string_view word) const {
    const DeclaredLanguage* found = nullptr;
    for (uint64_t k = 0; k < language_count; ++k)
      if (languages[k].language == word) found = &languages[k];
    return found;
  }
  // Whether the current line is a definition header whose prefix ends at or
  // before `word_start`.
  bool on_header(uint64_t word_start) const {
    uint64_t at = line_start;
    while (at < text.size() && is_blank(text[at])) ++at;
    std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "def ") return word_start >= at + 4;
    if (rest.substr(0, 5) == "func ") return word_start >= at + 5;
    return false;
  }

  // Returns where the scan goes on.
  uint64_t literal(const DeclaredLanguage& language, uint64_t word_start, uint64_t open);
  uint64_t of_rules(uint64_t word_start, uint64_t word_end);
  void run();
};

// Turns Foo"abc" into VeskLang("Foo").Judge("abc"): 10 bytes go in before the name, 9 before the
// opening quote and 1 after the closing one, each with its mark. The literal itself is copied as
// written.
uint64_t Scan::literal(const DeclaredLanguage& language, uint64_t word_start, uint64_t open) {
  // The literal ends at the next quote of the same kind. No escape is looked for, and the body may
  // run over several lines.
  uint64_t close = text.find(text[open], open + 1);
  if (close == std::string_view::npos) close = text.size() - 1;
  std::string_view body = text.substr(open + 1, close - open - 1);
  // After a refusal no further literal is judged, which spares a child process each, but the
  // rewriting goes on so that the text and its marks cover the whole file.
  if (!result->refused) {
    LiteralVerdict verdict = judge(judge_context, allocator, language, body);
    if (verdict.refused) {
      std::string_view message = kLiteralRefusalFallback;
      if (!verdict.cause.empty()) {
        ByteBuffer made{allocator};
        if (byte_buffer_append(made, "the court of ") && byte_buffer_append(made, language.language) &&
            byte_buffer_append(made, " refuses this literal -- ") && byte_buffer_append(made, verdict.cause) &&
            byte_buffer_append(made, "; written")) {
          // The buffer is kept because the note views it. If it could not be built, the constant
          // message stands and the refusal is still reported.
          message = made.view();
        } else {
          byte_buffer_release(made);
        }
      }
      uint64_t written_end = close + 1;
      // The excerpt runs from the opening quote through the closing one, but stops before the
      // first line feed, so a literal of many lines is quoted by its first.
      uint64_t feed = text.find('\n', open + 1);
      if (feed != std::string_view::npos && feed < written_end) written_end = feed;
      if (written_end > text.size()) written_end = text.size();
      refuse(message, text.substr(open, written_end - open));
    }
  }
  write(word_start, "VeskLang(\"", word_start);
  mark(word_start, 10);
  write(open, "\").Judge(", open);
  mark(open, 9);
  uint64_t after = close + 1;
  write(after, ")", after);
  mark(after, 1);
  // Comes after the refusal above, so that the note names the line where the literal opens and not
  // the one where it ends.
  count_lines(open + 1, close);
  previous_word = language.language;
  return after;
}

// Returns where the scan resumes, or 0 when the word is to be treated as an ordinary one. Zero
// cannot be a real position here, since the word itself has at least two bytes.
uint64_t Scan::of_rules(uint64_t word_start, uint64_t word_end) {
  std::string_view word = text.substr(word_start, word_end - word_start);
  if (word != "of" || previous_word.empty()) return 0;
  uint64_t name_start = word_end;
  while (name_start < text.size() && is_blank(text[name_start])) ++name_start;
  std::string_view name = word_at(text, name_start);
  uint64_t name_end = name_start + name.size();
  const DeclaredLanguage* language = name.empty() ? nullptr : language_named(name);
  bool header = on_header(word_start);
  // A declared language after "of" outside a header is refused but left in the text. The same
  // words with an unknown name are ordinary code and pass the next test untouched.
  if (language && !header) {
    refuse(kOfOffHeader, word);
    return 0;
  }
  if (!language && (name.empty() || !header)) return 0;
  // Blank "of", its blanks and the name.
  std::string_view spaces;
  // Exactly as many blanks as the bytes replaced, so nothing after them shifts and no mark is
  // needed: in "def f(x of Foo)" bytes 8 to 13 become six spaces.
  char* blank = static_cast<char*>(allocator.alloc(name_end - word_start, 0));
  if (!blank) {
    ok = false;
    return word_end;
  }
  std::memset(blank, ' ', name_end - word_start);
  spaces = std::string_view(blank, name_end - word_start);
  if (language) {
    int64_t depth = 0;
    // Open parentheses before the word tell the two uses apart. In "def f(x of Foo)" the depth is
    // 1 and the annotation goes to x; in "def f(x) of Foo" it is 0 and the parameter is left
    // empty, which stands for the answer.
    for (uint64_t k = line_start; k < word_start; ++k) depth += text[k] == '(' ? 1 : text[k] == ')' ? -1 : 0;
    OfAnnotation annotation;
    annotation.parameter = std::string(depth > 0 ? previous_word : std::string_view{});
    annotation.language = std::string(name);
    annotation.line_index = line;
    result->annotations.push_back(std::move(annotation));
    write(word_start, spaces, name_end);
    return name_end;
  }
  // Reached only on a header whose name is no declared language. "def f(x of Bar)" has its
  // annotation blanked and " # Bar" added at the end of the line, marked as 3 and 3 inserted
  // bytes.
  refuse(kOfUnknown, name);
  write(word_start, spaces, name_end);
  uint64_t line_end = text.find('\n', name_end);
  if (line_end == std::string_view::npos) line_end = text.size();
  write(line_end, " # ", line_end);
  mark(line_end, 3);
  write(line_end, name, line_end);
  mark(line_end, name.size());
  // Resumes at the line feed or the end of the text, so nothing else on this line is rewritten or
  // judged; copied already stands there.
  return line_end;
}

void Scan::run() {
  uint64_t i = 0;
  const uint64_t n = text.size();
  while (i < n && ok) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
      // An "of" needs a word before it, and a word from the line above must not count as one.
      previous_word = {};
      ++i;
    } else if (is_quote(c)) {
      // A plain string is stepped over whole, so language names and "of" inside it are left alone.
      // Without a closing quote the rest of the text is skipped.
      uint64_t close = text.find(c, i + 1);
      uint64_t end = close == std::string_view::npos ? n : close + 1;
      count_lines(i + 1, end);
      i = end;
    } else if (c == '#') {
      uint64_t feed = text.find('\n', i);
      // Stops on the line feed, not after it, so that the branch above counts the line and clears
      // the previous word.
      i = feed == std::string_view::npos ? n : feed;
    } else if (!is_word_byte(static_cast<unsigned char>(c))) {
      ++i;
    } else if (i > 0 && (is_word_byte(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '$' ||
                         text[i - 1] == '.')) {
      // No word starts here. After "$" or "." the scan goes on byte by byte, and the test for a
      // preceding word byte keeps the tail of such a name, as "oo" in ".Foo", from being taken for
      // a word.
      ++i;
    } else {
      std::string_view word = word_at(text, i);
      const uint64_t end = i + word.size();
      const DeclaredLanguage* language = language_named(word);
      // A call spelled out on a language, Foo.Judge(, gets its name wrapped as VeskLang("Foo")
      // with 10 and 2 inserted bytes. Its argument is no literal of the language's own form, so no
      // court is asked.
      if (language && text.substr(end, 7) == ".Judge(") {
        write(i, "VeskLang(\"", i);
        mark(i, 10);
        write(end, "\")", end);
        mark(end, 2);
        previous_word = word;
        // The test for a byte after the quote matters to Scan::literal: without one, an unclosed
        // quote at the very end would give a body of negative length.
        i = end;
      } else if (language && end + 1 < n && is_quote(text[end])) {
        i = literal(*language, i, end);
      } else if (uint64_t next = of_rules(i, end); next != 0) {
        i = next;
      } else {
        previous_word = word;
        i = end;
      }
    }
  }
  // Copies what follows the last change; for a text without changes this is the whole copy.
  write(n, {}, n);
}

// ---- The production judge -------------------------------------------------------

}  // namespace

// Looks in the cheapest places first: the lasting memo, this load's failures, then its stopped
// courts, and only then starts a child. The lock is held by each lookup and not across the run, so
// two threads may judge the same new literal at once.
LiteralVerdict judge_with_court(void*, AllocatorRef allocator, const DeclaredLanguage& language,
                                std::string_view literal) {
  if (language.court.court_folder.empty()) return refused_with(kNotForged);
  std::string_view key;
  if (!memo_key(allocator, language, literal, &key)) return refused_for_memory();
  LiteralVerdict verdict;
  if (find_memorised(key, &verdict)) return verdict;
  if (find_unsettled(key, &verdict)) {
    // Reusing a failure must be noted as well, because this compile then rests on a verdict that
    // was not settled either.
    note_declared_languages_unsettled();
    return verdict;
  }
  // Another literal may have stopped this court, so its own key is not found above. It is refused
  // without waiting for the deadline again.
  if (court_stopped_in_this_load(language)) {
    note_declared_languages_unsettled();
    return refused_with(kNotRun);
  }
  bool answered = false;
  verdict = run_court(allocator, language, literal, &answered);
  if (answered) {
    memorise(key, verdict);
  } else {
    // Judged again by the next load: no image or kept library may keep it.
    note_declared_languages_unsettled();
    keep_unsettled(key, verdict);
  }
  return verdict;
}

// Memoised causes are views into the arena emptied here, so no verdict obtained earlier may be
// read afterwards. The map and the list are reset with it because their storage lies in the same
// arena.
void forget_verdicts_for_testing() {
  std::lock_guard<std::mutex> hold(declared_languages_lock());
  VerdictMemo& memo = verdict_memo();
  arena_deinit(memo.arena);
  memo.map = TextMap{};
  memo.causes = ArenaList<std::string_view>{};
  memo.unsettled.clear();
  memo.stopped.clear();
  memo.unsettled_load = 0;
}

// Null brings back the real child process.
void set_court_runner(CourtRunFunction run) { court_runner() = run; }

ErrorCode court_file_name(AllocatorRef allocator, std::string_view language, std::string_view* out) {
  ByteBuffer name{allocator};
  if (!byte_buffer_append(name, language) || !byte_buffer_append(name, "_court.vesk")) {
    byte_buffer_release(name);
    return ErrorCode::OutOfMemory;
  }
  *out = name.view();
  return ErrorCode::Ok;
}

ErrorCode literal_file_name(AllocatorRef allocator, std::string_view language, std::string_view literal,
                            std::string_view* out) {
  // The hash only names a file; the memo compares by the full literal text in its key.
  uint64_t hash = wyhash(literal.data(), literal.size(), kLiteralNameSeed, _wyp);
  char hex[16];
  // Filled from the last digit to the first, 4 bits a step, so the name has a fixed width: a hash
  // of 0x2f gives fourteen zeros and then 2f.
  for (int k = 15; k >= 0; --k, hash >>= 4) hex[k] = "0123456789abcdef"[hash & 15];
  ByteBuffer name{allocator};
  if (!byte_buffer_append(name, "literal-") || !byte_buffer_append(name, hex, 16) ||
      !byte_buffer_append(name, ".", 1) || !byte_buffer_append(name, language)) {
    byte_buffer_release(name);
    return ErrorCode::OutOfMemory;
  }
  *out = name.view();
  return ErrorCode::Ok;
}

ErrorCode join_code_and_message(AllocatorRef allocator, std::string_view code, std::string_view message,
                                std::string_view* out) {
  ByteBuffer joined{allocator};
  if (!byte_buffer_append(joined, code) || !byte_buffer_append(joined, ": ") || !byte_buffer_append(joined, message)) {
    byte_buffer_release(joined);
    return ErrorCode::OutOfMemory;
  }
  *out = joined.view();
  return ErrorCode::Ok;
}

// The pointer given out refers into the object and is valid only while that object lives
// unchanged.
bool find_answer_member(const nlohmann::json& object, std::string_view key, const nlohmann::json** out) {
  auto found = object.find(key);
  if (found == object.end()) return false;
  *out = &*found;
  return true;
}

namespace {
CourtVerdict verdict_of(VerdictKind kind) {
  CourtVerdict verdict;
  verdict.kind = kind;
  return verdict;
}
}  // namespace

// The kinds of failure are kept apart because run_court treats them differently: empty or broken
// output is not memorised, while JSON of the wrong shape is.
CourtVerdict read_court_answer(AllocatorRef allocator, std::string_view output) {
  output = trim_white(output);
  if (output.empty()) return verdict_of(VerdictKind::Unreadable);
  try {
    // Exceptions of the parser are turned off, so bad syntax comes back as a discarded value.
    // Running out of memory still throws and is caught below.
    nlohmann::json root = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    if (root.is_discarded()) return verdict_of(VerdictKind::Unreadable);
    const nlohmann::json* diagnostics = nullptr;
    if (!root.is_object() || !find_answer_member(root, "diagnostics", &diagnostics) || !diagnostics->is_array())
      return verdict_of(VerdictKind::NoVerdict);
    // The first element of severity "error" decides. Other severities and malformed elements are
    // passed over, so an empty list, or one with warnings alone, means accepted.
    for (const nlohmann::json& element : *diagnostics) {
      const nlohmann::json* severity = nullptr;
      if (!element.is_object() || !find_answer_member(element, "severity", &severity) || !severity->is_string() ||
          severity->get_ref<const std::string&>() != "error")
        continue;
      const nlohmann::json* code = nullptr;
      const nlohmann::json* message = nullptr;
      // An error with no usable code still refuses, shown as "?", with an empty message where that
      // is absent too.
      std::string_view code_text = "?", message_text;
      if (find_answer_member(element, "code", &code) && code->is_string()) code_text = code->get_ref<const std::string&>();
      if (find_answer_member(element, "message", &message) && message->is_string())
        message_text = message->get_ref<const std::string&>();
      CourtVerdict verdict = verdict_of(VerdictKind::Refused);
      // The views point into the parsed document, which is destroyed on return, hence the copies.
      if (!copy_text(allocator, code_text, &verdict.code) || !copy_text(allocator, message_text, &verdict.message))
        return verdict_of(VerdictKind::NoMemory);
      return verdict;
    }
    return verdict_of(VerdictKind::Accepted);
  } catch (const std::bad_alloc&) {
    return verdict_of(VerdictKind::NoMemory);
  }
}

// The judge is a parameter so that one scan serves both the load, which asks the court, and the
// reading of annotations, which accepts everything.
ErrorCode scan_court_text(AllocatorRef allocator, std::string_view text, const DeclaredLanguage* languages,
                          uint64_t language_count, LiteralJudge judge, void* judge_context, CourtScan* out) {
  Scan scan{allocator, text, languages, language_count, judge, judge_context, ByteBuffer{allocator}, out};
  scan.run();
  if (!scan.ok) {
    byte_buffer_release(scan.out);
    return ErrorCode::OutOfMemory;
  }
  // The buffer is not released on success: the result views it, and its memory belongs to the
  // allocator.
  out->text = scan.out.view();
  return ErrorCode::Ok;
}

namespace {

ErrorCode judge_file_literals(AllocatorRef allocator, std::string_view path, std::string_view text,
                              std::string_view folder, bool is_main, CourtOutcome* out) {
  // Set before anything can fail, so that the early returns below leave the caller with the source
  // as it was.
  CourtOutcome unchanged;
  unchanged.text = text;
  *out = unchanged;
  ArenaList<DeclaredLanguage> languages;
  ErrorCode error = find_declared_languages(allocator, text, folder, is_main, true, &languages);
  {
    // Replaces the path's annotations with none before any return, so a file that lost them does
    // not keep those of an earlier load. The block ends before the scan because the judge takes
    // the same mutex, which cannot be locked twice by one thread.
    std::lock_guard<std::mutex> hold(declared_languages_lock());
    put_of_annotations(path, {});
  }
  if (error != ErrorCode::Ok) return error;
  if (languages.count == 0) return ErrorCode::Ok;
  CourtScan scan;
  error = scan_court_text(allocator, text, languages.items, languages.count, judge_with_court, nullptr, &scan);
  if (error != ErrorCode::Ok) return error;
  out->text = scan.text;
  out->marks = PositionTable{scan.marks.items, scan.marks.count};
  out->message = scan.note.message;
  out->written = scan.note.written;
  out->line_index = scan.note.line_index;
  out->refused = scan.refused;
  if (!scan.annotations.empty()) {
    std::lock_guard<std::mutex> hold(declared_languages_lock());
    put_of_annotations(path, std::move(scan.annotations));
  }
  return ErrorCode::Ok;
}

// Every literal passes: nothing is judged.
LiteralVerdict accept_unjudged(void*, AllocatorRef, const DeclaredLanguage&, std::string_view) { return {}; }

// Reads annotations without forging or judging. It leaves the shared annotation map alone and
// returns records in the allocator. Since each literal is accepted, a refusal here can come only
// from the "of" rules.
ErrorCode read_file_of_annotations(AllocatorRef allocator, std::string_view text, std::string_view folder,
                                   bool is_main, OfReading* out) {
  *out = OfReading{};
  out->text = text;
  ArenaList<DeclaredLanguage> languages;
  if (ErrorCode error = find_declared_languages(allocator, text, folder, is_main, false, &languages);
      error != ErrorCode::Ok) {
    return error;
  }
  out->language_count = static_cast<uint32_t>(languages.count);
  if (languages.count == 0) return ErrorCode::Ok;
  CourtScan scan;
  if (ErrorCode error = scan_court_text(allocator, text, languages.items, languages.count, accept_unjudged, nullptr,
                                        &scan);
      error != ErrorCode::Ok) {
    return error;
  }
  out->text = scan.text;
  // True when bytes were inserted. Blanking a known annotation keeps the length and leaves no
  // mark, so by itself it does not count as rewriting.
  out->rewritten = scan.marks.count > 0;
  out->refused = scan.refused;
  out->note = scan.note;
  if (scan.annotations.empty()) return ErrorCode::Ok;
  auto* records = static_cast<OfRecord*>(allocator.alloc(sizeof(OfRecord) * scan.annotations.size(), 3));
  if (records == nullptr) return ErrorCode::OutOfMemory;
  for (size_t k = 0; k < scan.annotations.size(); ++k) {
    const OfAnnotation& a = scan.annotations[k];
    std::string_view parameter;
    std::string_view language;
    // The annotations hold standard strings that end with the scan, so the records need copies in
    // the caller's allocator.
    if (!copy_text(allocator, a.parameter, &parameter) || !copy_text(allocator, a.language, &language)) {
      return ErrorCode::OutOfMemory;
    }
    records[k] = OfRecord{parameter, language, a.line_index};
  }
  out->records = records;
  out->record_count = static_cast<uint32_t>(scan.annotations.size());
  return ErrorCode::Ok;
}

}  // namespace

ErrorCode read_of_annotations(AllocatorRef allocator, std::string_view text, std::string_view folder, bool is_main,
                              OfReading* out) {
  // The annotation strings and their list can throw when memory runs out; this turns it into the
  // error code that the rest of the front end passes on.
  try {
    return read_file_of_annotations(allocator, text, folder, is_main, out);
  } catch (const std::bad_alloc&) {
    return ErrorCode::OutOfMemory;
  }
}

ErrorCode judge_literals(AllocatorRef allocator, std::string_view path, std::string_view text,
                         std::string_view folder, bool is_main, CourtOutcome* out) {
  // The `of` rules and the annotation map grow standard containers: their
  // lack of memory is the load's, on whatever thread it runs.
  try {
    return judge_file_literals(allocator, path, text, folder, is_main, out);
  } catch (const std::bad_alloc&) {
    // The result may be partly filled by then, so callers must look at the error before they use
    // it.
    return ErrorCode::OutOfMemory;
  }
}

}  // namespace vesk

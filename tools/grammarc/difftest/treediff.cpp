// Parses the same inputs with two builds of one grammar (the reference parser and ours,
// each a shared object exporting tree_sitter_<lang>) and compares the trees node by node:
// type, byte span, field, MISSING and ERROR. Mutated copies of every input are compared
// too: their trees are counted, and whether both parsers see an error must agree.
//
//   vesk-grammarc-treediff --lang NAME --ref REF.so --ours OURS.so [--mutations N]
//                          [--strict] [--quiet] FILE...
//   vesk-grammarc-treediff --lang NAME --dump LIB.so FILE
//   vesk-grammarc-treediff --lang NAME --sexp LIB.so FILE   (named nodes as an S-expression)
// With --strict the exit status is 1 when a valid input's trees differ or has_error
// disagrees on any input.
#include <dlfcn.h>
#include <tree_sitter/api.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using LanguageFn = const TSLanguage* (*)();

// Loads one parser library and calls its language function; either failure ends the program with
// status 2. The handle stays open on purpose, since the returned language lives inside the
// library. RTLD_LOCAL keeps the two builds apart although both export the same symbol.
const TSLanguage* load_language(const std::string& path, const std::string& lang) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cerr << "treediff: cannot load " << path << ": " << dlerror() << "\n";
    std::exit(2);
  }
  auto fn = reinterpret_cast<LanguageFn>(dlsym(handle, ("tree_sitter_" + lang).c_str()));
  if (!fn) {
    std::cerr << "treediff: " << path << " has no tree_sitter_" << lang << "\n";
    std::exit(2);
  }
  return fn();
}

// Writes one line per node, parents before children, indented two spaces per level, such as "
// left: (identifier) 0-3". Named nodes get parentheses and anonymous ones quotes. The field name
// comes from the caller because it belongs to the link from the parent. Comparing trees is then
// plain string comparison, so anything not printed here goes unnoticed.
void dump_node(TSNode node, const char* field, int depth, std::string& out) {
  out.append(size_t(depth) * 2, ' ');
  if (field) out += std::string(field) + ": ";
  if (ts_node_is_missing(node)) out += "MISSING ";
  if (ts_node_is_extra(node)) out += "extra ";
  out += ts_node_is_named(node) ? "(" : "\"";
  out += ts_node_type(node);
  out += ts_node_is_named(node) ? ")" : "\"";
  out += " " + std::to_string(ts_node_start_byte(node)) + "-" + std::to_string(ts_node_end_byte(node)) + "\n";
  uint32_t n = ts_node_child_count(node);
  for (uint32_t i = 0; i < n; i++)
    dump_node(ts_node_child(node, i), ts_node_field_name_for_child(node, i), depth + 1, out);
}

struct Result {
  std::string dump;
  bool has_error = false;
};

// Sets the language on every call because one parser alternates between both builds. The null old
// tree makes each parse start afresh, and the dump is taken before the tree is deleted.
Result parse(TSParser* parser, const TSLanguage* lang, const std::string& text) {
  ts_parser_set_language(parser, lang);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
  Result r;
  // A missing tree counts as an error with a fixed dump, so two parsers that both return none
  // compare as identical.
  if (!tree) {
    r.dump = "(no tree)";
    r.has_error = true;
    return r;
  }
  TSNode root = ts_tree_root_node(tree);
  r.has_error = ts_node_has_error(root);
  dump_node(root, nullptr, 0, r.dump);
  ts_tree_delete(tree);
  return r;
}

std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  int line = 1;
  for (;; line++) {
    bool ea = !std::getline(ia, la), eb = !std::getline(ib, lb);
    if (ea && eb) return "";
    if (ea || eb || la != lb)
      return "line " + std::to_string(line) + ": ref `" + (ea ? "<end>" : la) + "` ours `" + (eb ? "<end>" : lb) + "`";
  }
}

// A small deterministic generator, so failures reproduce.
struct Rng {
  // Xorshift state. It must not start at zero, since shifts and xors would keep it there forever.
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  // Returns a value from 0 to n - 1, or 0 when n is 0, which avoids a division by zero.
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// Makes one random edit: delete one to three bytes, insert a byte, insert a copied run of up to
// eight bytes, or overwrite a byte. New bytes come from the text itself, so they tend to suit the
// language. Edits work on bytes and may split a multibyte character; an overwrite may also leave
// the text unchanged.
std::string mutate(const std::string& text, Rng& rng) {
  std::string out = text;
  if (out.empty()) return "x";
  uint32_t pos = rng.below(uint32_t(out.size()));
  switch (rng.below(4)) {
    // erase stops at the end of the string: in "abc", position 2 with length 3 leaves "ab".
    case 0: out.erase(pos, 1 + rng.below(3)); break;
    case 1: out.insert(out.begin() + pos, text[rng.below(uint32_t(text.size()))]); break;
    case 2: {
      uint32_t from = rng.below(uint32_t(text.size()));
      out.insert(pos, text.substr(from, 1 + rng.below(8)));
      break;
    }
    default: out[pos] = text[rng.below(uint32_t(text.size()))]; break;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string lang, ref_path, ours_path, dump_path;
  bool sexp = false;
  int mutations = 0;
  bool strict = false, quiet = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the argument loop past it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "treediff: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--lang") lang = value();
    else if (a == "--ref") ref_path = value();
    else if (a == "--ours") ours_path = value();
    else if (a == "--dump") dump_path = value();
    else if (a == "--sexp") dump_path = value(), sexp = true;
    else if (a == "--mutations") mutations = std::stoi(value());
    else if (a == "--strict") strict = true;
    else if (a == "--quiet") quiet = true;
    else files.push_back(a);
  }
  // Dump mode needs a single library; comparison needs both.
  if (lang.empty() || (dump_path.empty() && (ref_path.empty() || ours_path.empty()))) {
    std::cerr << "usage: vesk-grammarc-treediff --lang NAME (--ref REF.so --ours OURS.so | --dump LIB.so) FILE...\n";
    return 2;
  }
  TSParser* parser = ts_parser_new();
  auto read = [](const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
  };
  if (!dump_path.empty()) {
    const TSLanguage* l = load_language(dump_path, lang);
    for (const std::string& f : files) {
      std::string text;
      if (!read(f, &text)) {
        std::cerr << "treediff: cannot read " << f << "\n";
        return 2;
      }
      if (sexp) {
        ts_parser_set_language(parser, l);
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
        char* str = ts_node_string(ts_tree_root_node(tree));
        std::cout << str << "\n";
        // ts_node_string allocates the string and leaves freeing it to the caller.
        free(str);
        ts_tree_delete(tree);
      } else {
        std::cout << parse(parser, l, text).dump;
      }
    }
    ts_parser_delete(parser);
    return 0;
  }
  const TSLanguage* ref = load_language(ref_path, lang);
  const TSLanguage* ours = load_language(ours_path, lang);
  // Each file lands in exactly one of identical, differ and error_files, so these add up to the
  // number of files.
  int identical = 0, differ = 0, error_files = 0, error_agree = 0;
  int mut_total = 0, mut_identical = 0, mut_error_agree = 0;
  bool failed = false;
  for (size_t fi = 0; fi < files.size(); fi++) {
    std::string text;
    if (!read(files[fi], &text)) {
      std::cerr << "treediff: cannot read " << files[fi] << "\n";
      return 2;
    }
    Result a = parse(parser, ref, text), b = parse(parser, ours, text);
    // The reference decides whether an input is valid. When it reports an error, only has_error is
    // compared, not the trees. When only our parser reports one, the file goes through the dump
    // comparison below.
    if (a.has_error) {
      error_files++;
      if (a.has_error == b.has_error) {
        error_agree++;
      } else {
        failed = true;
        if (!quiet) std::cout << "DIFF(has_error) " << files[fi] << "\n";
      }
    } else if (a.dump == b.dump) {
      identical++;
    } else {
      differ++;
      failed = true;
      if (!quiet) std::cout << "DIFF " << files[fi] << ": " << first_difference(a.dump, b.dump) << "\n";
    }
    // Seeded from the file's position on the command line, so the same file order repeats the same
    // mutations. Raising --mutations keeps the earlier ones and adds more.
    Rng rng{0x9E3779B97F4A7C15ull ^ (fi * 7919 + 1)};
    for (int m = 0; m < mutations; m++) {
      // Each mutation starts from the original text, so edits do not pile up.
      std::string mutated = mutate(text, rng);
      Result ma = parse(parser, ref, mutated), mb = parse(parser, ours, mutated);
      mut_total++;
      // Differing trees on mutated input only lower this count; just a has_error mismatch marks
      // the run as failed.
      if (ma.dump == mb.dump) mut_identical++;
      if (ma.has_error == mb.has_error) {
        mut_error_agree++;
      } else {
        failed = true;
        if (!quiet) std::cout << "DIFF(has_error) " << files[fi] << " mutation " << m << "\n";
        if (const char* dir = std::getenv("TREEDIFF_SAVE")) {  // keep the input for a closer look
          std::ofstream(std::string(dir) + "/mutation-" + std::to_string(fi) + "-" + std::to_string(m)) << mutated;
        }
      }
    }
  }
  std::cout << "files " << files.size() << ": identical " << identical << ", differ " << differ
            << ", with errors " << error_files << " (has_error agrees " << error_agree << ")";
  if (mutations > 0)
    std::cout << "; mutations " << mut_total << ": identical " << mut_identical << ", has_error agrees "
              << mut_error_agree;
  std::cout << "\n";
  ts_parser_delete(parser);
  // Without --strict, differences still give status 0; status 2 is kept for usage, loading and
  // reading errors.
  return strict && failed ? 1 : 0;
}

// Character sets, the regular-expression reader and the token NFA.
#include "tools/grammarc/nfa.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

namespace vesk::grammarc {

// --- CharSet ----------------------------------------------------------------------------

void CharSet::add(int32_t lo, int32_t hi) {
  // Sets hold characters 1 to kMaxChar, and negated() counts from 1 to match. A range lying wholly
  // outside those limits adds nothing.
  if (lo < 1) lo = 1;
  if (hi > kMaxChar) hi = kMaxChar;
  if (lo > hi) return;
  // The first range that touches or follows [lo, hi], and the first one past it.
  auto first = std::lower_bound(ranges_.begin(), ranges_.end(), lo,
                                [](const Range& r, int32_t v) { return r.second + 1 < v; });
  // From here [lo, hi] grows over each range it overlaps or touches. With {[1,3], [5,7], [10,12]},
  // adding 4 starts at [1,3], takes in [5,7] because 5 <= 4 + 1, and stops at 10, leaving [1,7]
  // and [10,12]. Joining touching ranges keeps the list sorted with a gap between neighbours,
  // which the other methods rely on.
  auto last = first;
  while (last != ranges_.end() && last->first <= hi + 1) {
    lo = std::min(lo, last->first);
    hi = std::max(hi, last->second);
    ++last;
  }
  if (first == last) {
    ranges_.insert(first, Range(lo, hi));
  } else {
    *first = Range(lo, hi);
    ranges_.erase(first + 1, last);
  }
}

void CharSet::add(const CharSet& other) {
  if (other.ranges_.empty()) return;
  if (ranges_.empty()) {
    ranges_ = other.ranges_;
    return;
  }
  // Both lists are sorted, so one merge pass and one joining pass suffice, where adding range by
  // range could shift the vector's tail on each insertion.
  std::vector<Range> merged;
  merged.reserve(ranges_.size() + other.ranges_.size());
  std::merge(ranges_.begin(), ranges_.end(), other.ranges_.begin(), other.ranges_.end(), std::back_inserter(merged));
  std::vector<Range> out;
  out.reserve(merged.size());
  for (const Range& r : merged) {
    // The max matters when a range lies inside the one before it: after [1,9], [2,3] must not
    // shorten the end to 3.
    if (!out.empty() && r.first <= out.back().second + 1) out.back().second = std::max(out.back().second, r.second);
    else out.push_back(r);
  }
  ranges_ = std::move(out);
}

CharSet CharSet::negated() const {
  CharSet out;
  // `next` is the first character not yet accounted for, and each gap before a range goes to the
  // output. {[5,9]} gives [1,4] and [10, kMaxChar]; a set that ends at kMaxChar gets no tail.
  int32_t next = 1;
  for (const auto& r : ranges_) {
    if (r.first > next) out.ranges_.emplace_back(next, r.first - 1);
    next = r.second + 1;
  }
  if (next <= kMaxChar) out.ranges_.emplace_back(next, kMaxChar);
  return out;
}

CharSet CharSet::intersect(const CharSet& other) const {
  CharSet out;
  size_t i = 0, j = 0;
  while (i < ranges_.size() && j < other.ranges_.size()) {
    int32_t lo = std::max(ranges_[i].first, other.ranges_[j].first);
    int32_t hi = std::min(ranges_[i].second, other.ranges_[j].second);
    if (lo <= hi) out.ranges_.emplace_back(lo, hi);
    // The range that ends first can't overlap anything further in the other list, so it is the one
    // to leave behind. [1,10] against [2,3] and [5,20] yields [2,3], then [5,10].
    if (ranges_[i].second < other.ranges_[j].second) i++; else j++;
  }
  return out;
}

bool CharSet::contains(int32_t c) const {
  // The second half of the key is larger than any range end, so the search lands on the first
  // range starting after c. The one before it is then the sole candidate to hold c.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(c, kMaxChar + 1));
  if (it == ranges_.begin()) return false;
  --it;
  return c >= it->first && c <= it->second;
}

std::vector<int32_t> utf8_decode(const std::string& text) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int32_t cp;
    int len;
    // The lead byte gives the length and the top bits; each following byte adds six more. The
    // bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9. The bytes are not validated.
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    for (int k = 1; k < len && i + size_t(k) < text.size(); k++) cp = (cp << 6) | (text[i + size_t(k)] & 0x3F);
    out.push_back(cp);
    i += size_t(len);
  }
  return out;
}

// --- Regular expressions ----------------------------------------------------------------
namespace {

// Unicode properties come from the machine's Node.js, which knows the current tables.
CharSet unicode_property(const std::string& name) {
  // Each lookup starts a process that tests every code point, so a name is resolved once per run.
  // Failures throw before the emplace and are not cached.
  static std::map<std::string, CharSet> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  // The name is pasted into a JavaScript string literal below, so quotes, backslashes and other
  // punctuation must be turned away first.
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '=')
      throw GrammarError("invalid unicode property '" + name + "'");
  // The script prints inclusive ranges as a flat list, "start end start end", leaving out the
  // surrogates D800 to DFFF.
  std::string script =
      "const re=new RegExp('^\\\\p{" + name + "}$','u');let o=[],s=-1;"
      "for(let c=0;c<=0x10FFFF;c++){const m=(c<0xD800||c>0xDFFF)&&re.test(String.fromCodePoint(c));"
      "if(m&&s<0)s=c;if(!m&&s>=0){o.push(s,c-1);s=-1;}}if(s>=0)o.push(s,0x10FFFF);console.log(o.join(' '));";
  int fds[2];
  if (pipe(fds) != 0) throw GrammarError("cannot create a pipe for node");
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe. If node can't be started, _exit(127) ends the
    // child without flushing stdio buffers copied from the parent, and the status check below
    // reports the failure.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("node", "node", "-e", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent holds its own write end open, read() would never see end of file and the loop
  // would hang.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block on its write and not exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw GrammarError("cannot resolve unicode property '" + name + "' (node failed)");
  CharSet set;
  std::istringstream in(out);
  int32_t lo, hi;
  while (in >> lo >> hi) set.add(lo, hi);
  cache.emplace(name, set);
  return set;
}

// These classes cover ASCII alone. An upper-case letter builds the same set as its lower-case form
// and is complemented at the end.
CharSet perl_class(char c) {
  CharSet s;
  switch (c) {
    case 'd': case 'D': s.add('0', '9'); break;
    case 'w': case 'W': s.add('a', 'z'); s.add('A', 'Z'); s.add('0', '9'); s.add('_'); break;
    case 's': case 'S': s.add('\t', '\r'); s.add(' '); break;
  }
  return (c >= 'A' && c <= 'Z') ? s.negated() : s;
}

// Recursive descent over code points: alternation() calls sequence(), which calls quantified(),
// then atom(), which returns to alternation() for a group. They share the cursor pos_, and each
// leaves it just past what it read. Of the flags, only 'i' has an effect.
class RegexParser {
 public:
  RegexParser(const std::string& pattern, const std::string& flags)
      : text_(utf8_decode(pattern)), source_(pattern), ignore_case_(flags.find('i') != std::string::npos) {}

  RegexNode parse() {
    RegexNode n = alternation();
    // alternation() stops at the end or at a ')' it did not open, so leftover text means a stray
    // parenthesis.
    if (pos_ < text_.size()) fail("unmatched ')'");
    return n;
  }

 private:
  [[noreturn]] void fail(const std::string& why) {
    throw GrammarError("invalid regular expression /" + source_ + "/: " + why);
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // The -1 at the end equals no character, so callers can compare the result without a bounds
  // check.
  int32_t peek() const { return at_end() ? -1 : text_[pos_]; }

  RegexNode alternation() {
    std::vector<RegexNode> options{sequence()};
    while (peek() == '|') {
      pos_++;
      options.push_back(sequence());
    }
    if (options.size() == 1) return std::move(options[0]);
    RegexNode n;
    n.kind = RegexNode::Alt;
    n.members = std::move(options);
    return n;
  }

  RegexNode sequence() {
    // A sequence may stay empty, as after the bar in "a|"; regex() then returns its continuation
    // unchanged, so that branch matches the empty string.
    RegexNode n;
    n.kind = RegexNode::Seq;
    while (!at_end() && peek() != '|' && peek() != ')') n.members.push_back(quantified());
    return n;
  }

  int read_int() {
    int v = 0;
    bool any = false;
    while (!at_end() && peek() >= '0' && peek() <= '9') v = v * 10 + (text_[pos_++] - '0'), any = true;
    if (!any) fail("expected a number in a repetition count");
    return v;
  }

  RegexNode quantified() {
    RegexNode atom_node = atom();
    // The loop lets quantifiers stack: a{2}{3} repeats the pair three times, six in all.
    for (;;) {
      int32_t c = peek();
      int lo, hi;  // hi < 0: unbounded
      if (c == '*') lo = 0, hi = -1, pos_++;
      else if (c == '+') lo = 1, hi = -1, pos_++;
      else if (c == '?') lo = 0, hi = 1, pos_++;
      else if (c == '{' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9') {
        // A '{' gets here only with a digit after it. Otherwise the atom is returned and the next
        // atom() reads the brace as a literal.
        pos_++;
        lo = read_int();
        hi = lo;
        if (peek() == ',') {
          pos_++;
          // {2} leaves hi at 2, {2,5} reads 5, and {2,} sets -1 for no upper bound.
          hi = peek() == '}' ? -1 : read_int();
        }
        if (peek() != '}') fail("unterminated repetition count");
        pos_++;
      } else {
        return atom_node;
      }
      if (peek() == '?') pos_++;  // lazy quantifiers match the same language
      atom_node = repeat(atom_node, lo, hi);
    }
  }

  static RegexNode repeat(const RegexNode& a, int lo, int hi) {
    // Counts are unrolled into copies of the node, so large ones make large automata. a{2,4}
    // becomes a, a, then two optional a's; a{2,} becomes a followed by a Repeat1 of a; a* becomes
    // an optional Repeat1.
    RegexNode seq;
    seq.kind = RegexNode::Seq;
    for (int i = 0; i < lo; i++) seq.members.push_back(a);
    if (hi < 0) {
      RegexNode rep;
      rep.kind = RegexNode::Repeat1;
      rep.members.push_back(a);
      if (lo > 0) {
        // The last required copy turns into the loop, which itself demands one match, so the
        // minimum stays at lo.
        seq.members.back() = rep;
      } else {
        RegexNode opt;
        opt.kind = RegexNode::Alt;
        opt.members = {rep, RegexNode{}};
        seq.members.push_back(opt);
      }
    } else {
      for (int i = lo; i < hi; i++) {
        RegexNode opt;
        opt.kind = RegexNode::Alt;
        opt.members = {a, RegexNode{}};
        seq.members.push_back(opt);
      }
    }
    return seq;
  }

  RegexNode chars(CharSet s) {
    if (ignore_case_) {
      // Counterparts are collected apart because adding to s would change the ranges being walked.
      // Only ASCII letters are folded, 32 apart: [a-c] gains A to C.
      CharSet extra;
      for (const auto& [lo, hi] : s.ranges()) {
        for (int32_t c = std::max(lo, int32_t('A')); c <= std::min(hi, int32_t('Z')); c++) extra.add(c + 32);
        for (int32_t c = std::max(lo, int32_t('a')); c <= std::min(hi, int32_t('z')); c++) extra.add(c - 32);
      }
      s.add(extra);
    }
    RegexNode n;
    n.kind = RegexNode::Chars;
    n.chars = std::move(s);
    return n;
  }

  int32_t hex(int digits) {
    int32_t v = 0;
    for (int i = 0; i < digits; i++) {
      // peek() gives -1 at the end of the pattern, which is no digit, so an escape cut short fails
      // here too.
      int32_t c = peek();
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) fail("bad hexadecimal escape");
      v = v * 16 + d;
      pos_++;
    }
    return v;
  }

  // Reads an escape after '\'; returns a set (class escapes) or a single character.
  CharSet escape(bool* single, int32_t* ch) {
    // The caller has already consumed the backslash. It must look at *single before using a
    // result: when true the returned set is empty and *ch holds the character, when false *ch is
    // not written.
    if (at_end()) fail("trailing backslash");
    int32_t c = text_[pos_++];
    *single = true;
    switch (c) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
        *single = false;
        return perl_class(char(c));
      case 'p': case 'P': {
        if (peek() != '{') fail("expected '{' after \\p");
        pos_++;
        std::string name;
        while (!at_end() && peek() != '}') name += char(text_[pos_++]);
        if (at_end()) fail("unterminated \\p{");
        pos_++;
        *single = false;
        CharSet s = unicode_property(name);
        return c == 'P' ? s.negated() : s;
      }
      case 'n': *ch = '\n'; break;
      case 'r': *ch = '\r'; break;
      case 't': *ch = '\t'; break;
      case 'f': *ch = '\f'; break;
      case 'v': *ch = '\v'; break;
      case '0': *ch = 0; break;
      case 'x': *ch = hex(2); break;
      case 'u':
        if (peek() == '{') {
          pos_++;
          int32_t v = 0;
          while (!at_end() && peek() != '}') v = v * 16 + hex(1);
          pos_++;
          *ch = v;
        } else {
          *ch = hex(4);
        }
        break;
      // The low five bits of the letter give the control character: \cJ is 74 % 32 = 10, a
      // newline, and \cj gives the same.
      case 'c': *ch = peek() % 32, pos_++; break;
      default: *ch = c; break;
    }
    return {};
  }

  RegexNode atom() {
    // No bounds check is needed, since sequence() calls quantified() only when a character remains
    // that is neither '|' nor ')'.
    int32_t c = text_[pos_++];
    switch (c) {
      case '(': {
        if (peek() == '?') {
          pos_++;
          if (peek() != ':') fail("only (?: groups are supported");
          pos_++;
        }
        RegexNode n = alternation();
        if (peek() != ')') fail("missing ')'");
        pos_++;
        return n;
      }
      case '[': return chars(char_class());
      case '.': {
        CharSet s = CharSet::range(1, kMaxChar);
        return chars(CharSet::range('\n', '\n').negated().intersect(s));
      }
      // Anchors consume no input and put no condition on the position.
      case '^': case '$': return RegexNode{};
      case '\\': {
        bool single;
        int32_t ch = 0;
        CharSet s = escape(&single, &ch);
        if (single) s = CharSet::range(ch, ch);
        return chars(s);
      }
      case '*': case '+': case '?': fail("nothing to repeat");
      default: return chars(CharSet::range(c, c));
    }
  }

  CharSet char_class() {
    bool negate = false;
    if (peek() == '^') negate = true, pos_++;
    CharSet set;
    // A ']' directly after '[' or '[^' is a literal, so []a] holds ']' and 'a'.
    bool first = true;
    while (!at_end() && (peek() != ']' || first)) {
      first = false;
      int32_t lo;
      if (peek() == '\\') {
        pos_++;
        bool single;
        CharSet s = escape(&single, &lo);
        if (!single) {
          set.add(s);
          // A class escape can't start a range: in [\d-z] the '-' is read on the next round as a
          // plain character.
          continue;
        }
      } else {
        lo = text_[pos_++];
      }
      // A '-' just before the closing bracket is a literal: [a-] adds 'a' here, then '-' on the
      // next round.
      if (peek() == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] != ']') {
        pos_++;
        int32_t hi;
        if (peek() == '\\') {
          pos_++;
          bool single;
          CharSet s = escape(&single, &hi);
          if (!single) {  // [a-\d]: a literal '-'
            set.add(lo), set.add('-'), set.add(s);
            continue;
          }
        } else {
          hi = text_[pos_++];
        }
        if (hi < lo) fail("range out of order in character class");
        set.add(lo, hi);
      } else {
        set.add(lo);
      }
    }
    if (at_end()) fail("unterminated character class");
    pos_++;
    return negate ? set.negated() : set;
  }

  // Decoded code points, so one step of pos_ is one character even outside ASCII; source_ keeps
  // the original text for error messages.
  std::vector<int32_t> text_;
  std::string source_;
  bool ignore_case_;
  size_t pos_ = 0;
};

// --- NFA construction (backwards: each piece is built in front of its continuation) --------

struct NfaBuilder {
  Nfa& nfa;
  // The token whose states are being built; push() records it as their owner, so it must be set
  // before any state is pushed.
  uint32_t token = 0;
  bool is_separator = false;
  // The top is the precedence given to new Advance states. The bottom 0 stays in place because
  // each push in rule() has its own pop.
  std::vector<int> prec_stack{0};

  uint32_t push(NfaState s) {
    // The two vectors grow together, so owner[i] is the token of states[i]. States are referred to
    // by index, which stays valid when the vector reallocates.
    nfa.states.push_back(std::move(s));
    nfa.owner.push_back(token);
    return uint32_t(nfa.states.size() - 1);
  }
  uint32_t advance(const CharSet& chars, uint32_t next) {
    NfaState s;
    s.kind = NfaState::Advance;
    s.chars = chars;
    s.next = next;
    s.is_separator = is_separator;
    s.precedence = prec_stack.back();
    return push(std::move(s));
  }
  uint32_t split(uint32_t a, uint32_t b) {
    NfaState s;
    s.kind = NfaState::Split;
    s.next = a;
    s.alt = b;
    return push(std::move(s));
  }

  uint32_t regex(const RegexNode& n, uint32_t next) {
    switch (n.kind) {
      case RegexNode::Blank: return next;
      case RegexNode::Chars: return n.chars.empty() ? next : advance(n.chars, next);
      case RegexNode::Seq:
        // Members are built last to first, as each needs the start of the one after it. For "ab",
        // b is pushed first and leads to `next`, then a leads to b, and a's state is returned.
        for (size_t i = n.members.size(); i-- > 0;) next = regex(n.members[i], next);
        return next;
      case RegexNode::Alt: {
        std::vector<uint32_t> starts;
        for (const RegexNode& m : n.members) starts.push_back(regex(m, next));
        uint32_t start = starts.back();
        // Options chain from the back: three starts s0, s1, s2 become split(s0, split(s1, s2)).
        for (size_t i = starts.size() - 1; i-- > 0;) start = split(starts[i], start);
        return start;
      }
      case RegexNode::Repeat1: {
        // The body needs the loop state as its continuation and the loop needs the body's start,
        // so the split is pushed with a placeholder 0 and patched once the body exists.
        uint32_t loop = split(0, next);
        uint32_t start = regex(n.members[0], loop);
        nfa.states[loop].next = start;
        return start;
      }
    }
    return next;
  }

  uint32_t rule(const Rule& r, uint32_t next) {
    switch (r.kind) {
      case RuleKind::Blank: return next;
      case RuleKind::String: {
        std::vector<int32_t> cps = utf8_decode(r.text);
        for (size_t i = cps.size(); i-- > 0;) next = advance(CharSet::range(cps[i], cps[i]), next);
        return next;
      }
      case RuleKind::Pattern: return regex(parse_regex(r.text, r.flags), next);
      case RuleKind::Seq:
        for (size_t i = r.members.size(); i-- > 0;) next = rule(r.members[i], next);
        return next;
      case RuleKind::Choice: {
        std::vector<uint32_t> starts;
        for (const Rule& m : r.members) starts.push_back(rule(m, next));
        uint32_t start = starts.back();
        for (size_t i = starts.size() - 1; i-- > 0;) start = split(starts[i], start);
        return start;
      }
      case RuleKind::Repeat1: {
        uint32_t loop = split(0, next);
        uint32_t start = rule(r.content(), loop);
        nfa.states[loop].next = start;
        return start;
      }
      case RuleKind::Metadata: {
        // An inner integer precedence overrides an outer one for its own content, and the pop
        // restores the outer for pieces built afterwards. Other metadata doesn't affect the
        // states.
        bool has_prec = r.prec.kind == Precedence::Integer;
        if (has_prec) prec_stack.push_back(r.prec.value);
        uint32_t start = rule(r.content(), next);
        if (has_prec) prec_stack.pop_back();
        return start;
      }
      case RuleKind::Reserved: return rule(r.content(), next);
      case RuleKind::Symbol:
        throw GrammarError("a token cannot refer to another rule");
    }
    return next;
  }
};

}  // namespace

RegexNode parse_regex(const std::string& pattern, const std::string& flags) {
  return RegexParser(pattern, flags).parse();
}

Nfa build_nfa(const PreparedGrammar& grammar) {
  Nfa nfa;
  NfaBuilder b{nfa};
  // Separators are optional and repeatable: one or more of any of them, or blank.
  Rule separator_rule = Rule::blank();
  if (!grammar.separators.empty())
    separator_rule = Rule::choice({Rule::repeat1(Rule::choice(grammar.separators)), Rule::blank()});
  for (uint32_t i = 0; i < grammar.tokens.size(); i++) {
    const LexicalVariable& v = grammar.tokens[i];
    b.token = i;
    NfaState accept;
    accept.kind = NfaState::Accept;
    accept.token = i;
    // Only an integer precedence on the outermost metadata reaches the accept state; nested ones
    // affect just the Advance states inside them.
    if (v.rule.kind == RuleKind::Metadata && v.rule.prec.kind == Precedence::Integer)
      accept.precedence = v.rule.prec.value;
    uint32_t end = b.push(std::move(accept));
    // The previous token may have left this set while building its separators, and content states
    // must not carry the mark.
    b.is_separator = false;
    b.prec_stack = {0};
    uint32_t content = b.rule(v.rule, end);
    nfa.content_start.push_back(content);
    uint32_t start = content;
    // For an immediate token, start equals content_start, so nothing may be skipped before it.
    // Other tokens get their own copy of the separator states in front of the content.
    if (!v.is_immediate) {
      b.is_separator = true;
      start = b.rule(separator_rule, content);
    }
    nfa.start.push_back(start);
  }
  return nfa;
}

}  // namespace vesk::grammarc

#include "workbench/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "host/text.h"

namespace zolmo::workbench {

namespace {

// A sequence as the matcher sees it: lines as numbers standing for equal texts, or the
// code points of one line.
using Symbols = std::vector<std::uint32_t>;

struct Match {
  int i;
  int j;
  int size;
  friend auto operator<=>(const Match&, const Match&) = default;
};

// The slices a[alo:ahi] and b[blo:bhi].
struct Range {
  int alo, ahi, blo, bhi;
};

struct Opcode {
  char tag;  // 'r'eplace, 'd'elete, 'i'nsert, 'e'qual
  Range range;
};

double calculate_ratio(int matches, std::size_t length) {
  return length ? 2.0 * matches / static_cast<double>(length) : 1.0;
}

// difflib.SequenceMatcher with its automatic junk heuristic: in a second sequence of 200
// elements or more, an element that makes up more than 1% of it (plus one) takes no part
// in finding matches, which makes long texts fast and decides how they pair up.
class SequenceMatcher {
 public:
  using JunkTest = bool (*)(std::uint32_t);
  explicit SequenceMatcher(JunkTest isjunk) : isjunk_(isjunk) {}

  void set_seqs(const Symbols& a, const Symbols& b) {
    set_seq1(a);
    set_seq2(b);
  }
  void set_seq1(const Symbols& a) {
    a_ = &a;
    blocks_.reset();
  }
  void set_seq2(const Symbols& b) {
    b_ = &b;
    blocks_.reset();
    full_b_count_.reset();
    chain_b();
  }

  std::vector<Opcode> opcodes() {
    std::vector<Opcode> answer;
    int i = 0, j = 0;
    for (const Match& block : matching_blocks()) {
      char tag = i < block.i && j < block.j ? 'r' : i < block.i ? 'd' : j < block.j ? 'i' : 0;
      if (tag) answer.push_back({tag, {i, block.i, j, block.j}});
      i = block.i + block.size;
      j = block.j + block.size;
      if (block.size) answer.push_back({'e', {block.i, i, block.j, j}});
    }
    return answer;
  }

  double ratio() {
    int matches = 0;
    for (const Match& block : matching_blocks()) matches += block.size;
    return calculate_ratio(matches, a_->size() + b_->size());
  }

  // An upper bound of ratio(): the elements the two have in common, in any order.
  double quick_ratio() {
    if (!full_b_count_) {
      full_b_count_.emplace();
      for (std::uint32_t element : *b_) ++(*full_b_count_)[element];
    }
    std::unordered_map<std::uint32_t, int> avail;
    int matches = 0;
    for (std::uint32_t element : *a_) {
      auto known = avail.find(element);
      int numb = known != avail.end() ? known->second : count_in_b(element);
      avail[element] = numb - 1;
      if (numb > 0) ++matches;
    }
    return calculate_ratio(matches, a_->size() + b_->size());
  }

  double real_quick_ratio() const {
    std::size_t la = a_->size(), lb = b_->size();
    return calculate_ratio(static_cast<int>(std::min(la, lb)), la + lb);
  }

 private:
  int count_in_b(std::uint32_t element) const {
    auto found = full_b_count_->find(element);
    return found == full_b_count_->end() ? 0 : found->second;
  }

  void chain_b() {
    const Symbols& b = *b_;
    b2j_.clear();
    bjunk_.clear();
    for (int i = 0; i < static_cast<int>(b.size()); ++i) b2j_[b[i]].push_back(i);
    if (isjunk_) {
      for (const auto& [element, indices] : b2j_) {
        if (isjunk_(element)) bjunk_.insert(element);
      }
      for (std::uint32_t element : bjunk_) b2j_.erase(element);
    }
    std::size_t n = b.size();
    if (n >= 200) {
      std::size_t ntest = n / 100 + 1;
      std::erase_if(b2j_, [ntest](const auto& entry) { return entry.second.size() > ntest; });
    }
    run_length_.assign(n + 1, 0);
    next_run_length_.assign(n + 1, 0);
  }

  bool is_b_junk(std::uint32_t element) const { return bjunk_.contains(element); }

  // The longest block of a[alo:ahi] equal to b[blo:bhi] that has no junk element, the
  // earliest in a and then in b among the longest, widened by the equal junk around it.
  Match find_longest_match(int alo, int ahi, int blo, int bhi) {
    const Symbols& a = *a_;
    const Symbols& b = *b_;
    int besti = alo, bestj = blo, bestsize = 0;
    // run_length_[j + 1]: the length of the match ending at a[i - 1] and b[j] (zero once
    // the row is done, so that only the entries in `touched` need clearing).
    std::vector<int> touched, next_touched;
    for (int i = alo; i < ahi; ++i) {
      auto found = b2j_.find(a[i]);
      if (found != b2j_.end()) {
        for (int j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          int k = next_run_length_[j + 1] = run_length_[j] + 1;
          next_touched.push_back(j + 1);
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      for (int t : touched) run_length_[t] = 0;
      std::swap(run_length_, next_run_length_);
      std::swap(touched, next_touched);
      next_touched.clear();
    }
    for (int t : touched) run_length_[t] = 0;

    auto extend = [&](bool junk) {
      while (besti > alo && bestj > blo && is_b_junk(b[bestj - 1]) == junk && a[besti - 1] == b[bestj - 1]) {
        --besti;
        --bestj;
        ++bestsize;
      }
      while (besti + bestsize < ahi && bestj + bestsize < bhi && is_b_junk(b[bestj + bestsize]) == junk &&
             a[besti + bestsize] == b[bestj + bestsize]) {
        ++bestsize;
      }
    };
    extend(false);
    extend(true);
    return {besti, bestj, bestsize};
  }

  const std::vector<Match>& matching_blocks() {
    if (blocks_) return *blocks_;
    int la = static_cast<int>(a_->size()), lb = static_cast<int>(b_->size());
    std::vector<Match> found;
    std::vector<Range> queue{{0, la, 0, lb}};
    while (!queue.empty()) {
      Range range = queue.back();
      queue.pop_back();
      Match x = find_longest_match(range.alo, range.ahi, range.blo, range.bhi);
      if (!x.size) continue;
      found.push_back(x);
      if (range.alo < x.i && range.blo < x.j) queue.push_back({range.alo, x.i, range.blo, x.j});
      if (x.i + x.size < range.ahi && x.j + x.size < range.bhi) {
        queue.push_back({x.i + x.size, range.ahi, x.j + x.size, range.bhi});
      }
    }
    std::sort(found.begin(), found.end());
    blocks_.emplace();
    Match run{0, 0, 0};
    for (const Match& block : found) {
      if (run.i + run.size == block.i && run.j + run.size == block.j) {
        run.size += block.size;
      } else {
        if (run.size) blocks_->push_back(run);
        run = block;
      }
    }
    if (run.size) blocks_->push_back(run);
    blocks_->push_back({la, lb, 0});
    return *blocks_;
  }

  JunkTest isjunk_;
  const Symbols* a_ = nullptr;
  const Symbols* b_ = nullptr;
  std::unordered_map<std::uint32_t, std::vector<int>> b2j_;
  std::unordered_set<std::uint32_t> bjunk_;
  std::optional<std::vector<Match>> blocks_;
  std::optional<std::unordered_map<std::uint32_t, int>> full_b_count_;
  std::vector<int> run_length_;
  std::vector<int> next_run_length_;
};

bool is_character_junk(std::uint32_t c) { return c == ' ' || c == '\t'; }

// difflib.Differ.compare with its "fancy" replacement: inside a block of changed lines the
// most similar pair of a removed and an added line is shown as a pair, and the lines before
// and after it are treated the same way. Worked through with a stack of pending steps
// rather than recursion, so that a long block cannot exhaust the call stack.
class Differ {
 public:
  Differ(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) : a_(a), b_(b) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    auto number_lines = [&numbers](const std::vector<std::string_view>& lines, Symbols& out) {
      for (std::string_view line : lines) out.push_back(numbers.try_emplace(line, numbers.size()).first->second);
    };
    number_lines(a_, a_lines_);
    number_lines(b_, b_lines_);
    a_chars_.resize(a_.size());
    b_chars_.resize(b_.size());
  }

  std::vector<std::string> compare() {
    SequenceMatcher cruncher(nullptr);
    cruncher.set_seqs(a_lines_, b_lines_);
    for (const auto& [tag, range] : cruncher.opcodes()) {
      switch (tag) {
        case 'r': replace_block(range); break;
        case 'd': dump("- ", a_, range.alo, range.ahi); break;
        case 'i': dump("+ ", b_, range.blo, range.bhi); break;
        default: dump("  ", a_, range.alo, range.ahi); break;
      }
    }
    return std::move(rows_);
  }

 private:
  struct Pair {
    int i, j;
    bool identical;
  };

  void dump(const char* tag, const std::vector<std::string_view>& lines, int lo, int hi) {
    for (int i = lo; i < hi; ++i) rows_.push_back(tag + std::string(lines[i]));
  }

  // The shorter side first; the removed lines first when both are as long.
  void plain_replace(const Range& block) {
    if (block.bhi - block.blo < block.ahi - block.alo) {
      dump("+ ", b_, block.blo, block.bhi);
      dump("- ", a_, block.alo, block.ahi);
    } else {
      dump("- ", a_, block.alo, block.ahi);
      dump("+ ", b_, block.blo, block.bhi);
    }
  }

  void replace_block(const Range& whole) {
    std::vector<std::variant<Range, Pair>> pending{whole};
    while (!pending.empty()) {
      auto step = pending.back();
      pending.pop_back();
      if (const Pair* pair = std::get_if<Pair>(&step)) {
        if (pair->identical) {
          rows_.push_back("  " + std::string(a_[pair->i]));
        } else {
          rows_.push_back("- " + std::string(a_[pair->i]));
          rows_.push_back("+ " + std::string(b_[pair->j]));
        }
        continue;
      }
      const Range& block = std::get<Range>(step);
      if (block.alo >= block.ahi) {
        dump("+ ", b_, block.blo, block.bhi);
      } else if (block.blo >= block.bhi) {
        dump("- ", a_, block.alo, block.ahi);
      } else if (std::optional<Pair> pair = synch_pair(block)) {
        pending.push_back(Range{pair->i + 1, block.ahi, pair->j + 1, block.bhi});
        pending.push_back(*pair);
        pending.push_back(Range{block.alo, pair->i, block.blo, pair->j});
      } else {
        plain_replace(block);
      }
    }
  }

  // The pair of lines the block synchronises on: the most similar non-identical pair with
  // a similarity of at least 0.75, else the first identical pair (only lines the matcher
  // took for junk are identical here), else none.
  std::optional<Pair> synch_pair(const Range& block) {
    double best_ratio = 0.74;
    const double cutoff = 0.75;
    int best_i = -1, best_j = -1;
    std::optional<Pair> identical;
    SequenceMatcher cruncher(is_character_junk);
    for (int j = block.blo; j < block.bhi; ++j) {
      cruncher.set_seq2(chars(b_, b_chars_, j));
      for (int i = block.alo; i < block.ahi; ++i) {
        if (a_lines_[i] == b_lines_[j]) {
          if (!identical) identical = Pair{i, j, true};
          continue;
        }
        cruncher.set_seq1(chars(a_, a_chars_, i));
        if (cruncher.real_quick_ratio() > best_ratio && cruncher.quick_ratio() > best_ratio &&
            cruncher.ratio() > best_ratio) {
          best_ratio = cruncher.ratio();
          best_i = i;
          best_j = j;
        }
      }
    }
    if (best_ratio < cutoff) return identical;
    return Pair{best_i, best_j, false};
  }

  const Symbols& chars(const std::vector<std::string_view>& lines, std::vector<std::optional<Symbols>>& cache,
                       int index) {
    std::optional<Symbols>& decoded = cache[index];
    if (!decoded) {
      std::u32string text = host::decode_utf8(lines[index]);
      decoded.emplace(text.begin(), text.end());
    }
    return *decoded;
  }

  const std::vector<std::string_view>& a_;
  const std::vector<std::string_view>& b_;
  Symbols a_lines_;
  Symbols b_lines_;
  std::vector<std::optional<Symbols>> a_chars_;
  std::vector<std::optional<Symbols>> b_chars_;
  std::vector<std::string> rows_;
};

}  // namespace

std::vector<std::string> ndiff_rows(const std::vector<std::string_view>& original,
                                    const std::vector<std::string_view>& revised) {
  return Differ(original, revised).compare();
}

}  // namespace zolmo::workbench

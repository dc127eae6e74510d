// RE2 first, PCRE2 for what RE2 refuses.
//
// PCRE2 limits. PCRE2 resets its match counter at every start position, so
// the match limit bounds the work of one attempt, not of the whole search:
//  - match limit 1,000,000 calls of the internal match function: a few
//    milliseconds of work, far above what any sensible pattern needs at one
//    position (the same order as the backtracking limit of the engine this
//    system first shipped with), far below what (a+)+$ needs on a 30-byte
//    subject;
//  - depth limit 1,000,000 nested backtracking points, so that a repeated
//    group can run over a long subject; the heap limit is what bounds the
//    memory of those frames;
//  - heap limit 64 MiB for the backtracking frames of one match, so that no
//    client pattern can take the process's memory (PCRE2's default is 20 GB);
//  - a time budget of kPcreTimeBudget per operation, checked from a callout
//    every 256 pattern items. The counters above restart at every start
//    position, so a pattern that costs O(n) per position (such as (?=x*y))
//    runs O(n^2) over a long subject without reaching them. A budget that runs
//    out is a LimitHit like the others: the caller answers unsupported and the
//    host evaluates the pattern itself, so the answer does not depend on the
//    timing, only who computes it.
// No JIT: the JIT ignores the depth limit and callouts would cost more.
//
// Each operation (one test, one captures, one find-all) takes its own PCRE2
// match context and match data, so that a CompiledRegex can be used from
// several threads at once like any const object.
#include "core/regexutil.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <chrono>
#include <utility>

namespace orvandel::core {

namespace regex_detail {

using Clock = std::chrono::steady_clock;

struct PcreCodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct PcreMatchContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct PcreMatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// The state of one matching operation over one subject.
struct MatchSession {
  // The time budget, read by the callout.
  Clock::time_point deadline;
  std::uint32_t callouts = 0;
  // PCRE2 only (null for RE2).
  std::unique_ptr<pcre2_match_context, PcreMatchContextFree> context;
  std::unique_ptr<pcre2_match_data, PcreMatchDataFree> data;
  // The subject's UTF-8 was verified by an earlier search of this session.
  bool subject_checked = false;
};

// A match as byte offsets; a group that took no part has no offsets.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};
struct RawMatch {
  Span whole;
  std::vector<std::optional<Span>> groups;
};

}  // namespace regex_detail

using regex_detail::Clock;
using regex_detail::MatchSession;
using regex_detail::PcreCodeFree;
using regex_detail::RawMatch;
using regex_detail::Span;

struct CompiledRegex::Impl {
  Engine engine = Engine::Linear;
  std::string compiled_pattern;
  int captures = 0;
  std::unique_ptr<RE2> re2;
  std::unique_ptr<pcre2_code, PcreCodeFree> pcre;

  // None when PCRE2 cannot allocate its match state.
  std::optional<MatchSession> start_session() const;
  // The leftmost match starting at or after byte `start`; none for no match.
  std::expected<std::optional<RawMatch>, RegexError> search(MatchSession& session,
                                                            std::string_view subject,
                                                            std::size_t start,
                                                            bool want_groups) const;
};

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte offset of the code point after the one at `pos` (pos + 1 at the
// end of the subject or in the middle of invalid bytes).
std::size_t next_boundary(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && is_continuation(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

int budget_callout(pcre2_callout_block*, void* data) {
  auto* session = static_cast<MatchSession*>(data);
  // Reading the clock costs more than a callout: look every 256 calls.
  if ((++session->callouts & 0xFF) == 0 && Clock::now() > session->deadline) {
    return PCRE2_ERROR_MATCHLIMIT;
  }
  return 0;
}

std::expected<std::optional<RawMatch>, RegexError> re2_search(const RE2& re, int captures,
                                                              std::string_view subject,
                                                              std::size_t start,
                                                              bool want_groups) {
  const int n = want_groups ? captures + 1 : 1;
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(n));
  const re2::StringPiece text(subject.data(), subject.size());
  if (!re.Match(text, start, subject.size(), RE2::UNANCHORED, pieces.data(), n)) {
    return std::optional<RawMatch>();
  }
  const auto span_of = [&](const re2::StringPiece& p) {
    const auto s = static_cast<std::size_t>(p.data() - subject.data());
    return Span{s, s + p.size()};
  };
  RawMatch m{span_of(pieces[0]), {}};
  for (int g = 1; g < n; ++g) {
    if (pieces[g].data() == nullptr) m.groups.emplace_back();
    else m.groups.emplace_back(span_of(pieces[g]));
  }
  return std::optional<RawMatch>(std::move(m));
}

std::expected<std::optional<RawMatch>, RegexError> pcre_search(const pcre2_code* code,
                                                               int captures,
                                                               MatchSession& session,
                                                               std::string_view subject,
                                                               std::size_t start,
                                                               bool want_groups) {
  // Later searches of one session run over the same, already checked subject.
  const std::uint32_t options = session.subject_checked ? PCRE2_NO_UTF_CHECK : 0;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, options, session.data.get(), session.context.get());
  if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) {
    session.subject_checked = true;
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RawMatch>();
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
      rc == PCRE2_ERROR_HEAPLIMIT) {
    return std::unexpected(RegexError::LimitHit);
  }
  if (rc < 0) return std::unexpected(RegexError::EngineError);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(session.data.get());
  // \K can put the reported start after the end; such a match has no text.
  if (ov[0] > ov[1] || ov[1] > subject.size()) return std::unexpected(RegexError::EngineError);
  RawMatch m{Span{ov[0], ov[1]}, {}};
  if (want_groups) {
    // Groups above rc - 1 took no part; the ovector holds them unset too.
    const auto slots = static_cast<int>(pcre2_get_ovector_count(session.data.get()));
    for (int g = 1; g <= captures; ++g) {
      if (g >= slots || ov[2 * g] == PCRE2_UNSET || ov[2 * g] > ov[2 * g + 1]) {
        m.groups.emplace_back();
      } else {
        m.groups.emplace_back(Span{ov[2 * g], ov[2 * g + 1]});
      }
    }
  }
  return std::optional<RawMatch>(std::move(m));
}

// Counts code points incrementally along a subject, so that find-all stays
// linear.
class CodePointCounter {
 public:
  explicit CodePointCounter(std::string_view s) : s_(s) {}
  std::int64_t at(std::size_t byte_offset) {
    // Offsets only grow within one walk; a smaller one restarts the count.
    if (byte_offset < pos_) {
      pos_ = 0;
      count_ = 0;
    }
    for (; pos_ < byte_offset && pos_ < s_.size(); ++pos_) {
      if (!is_continuation(static_cast<unsigned char>(s_[pos_]))) ++count_;
    }
    return count_;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::int64_t count_ = 0;
};

RegexMatch to_match(const RawMatch& raw, std::string_view subject, CodePointCounter& counter) {
  RegexMatch out;
  out.match = std::string(subject.substr(raw.whole.start, raw.whole.end - raw.whole.start));
  out.idx = counter.at(raw.whole.start);
  for (const auto& g : raw.groups) {
    if (g) out.captures.emplace_back(std::string(subject.substr(g->start, g->end - g->start)));
    else out.captures.emplace_back();
  }
  return out;
}

void read_flags(std::string_view letters, RegexFlags& flags) {
  for (char c : letters) {
    switch (c) {
      case 'i': flags.case_insensitive = true; break;
      case 'm': flags.multi_line = true; break;
      case 's': flags.dot_all = true; break;
      case 'x': flags.extended = true; break;
      default: break;  // other letters mean nothing here
    }
  }
}

std::unique_ptr<CompiledRegex::Impl> compile_linear(std::string_view pattern,
                                                    const RegexFlags& flags) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!flags.case_insensitive);
  options.set_dot_nl(flags.dot_all);
  // Outside POSIX mode RE2 has no multi-line option, only the inline flag,
  // which adds no group.
  std::string text = flags.multi_line ? "(?m)" : "";
  text.append(pattern);
  auto re = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!re->ok()) return nullptr;
  auto impl = std::make_unique<CompiledRegex::Impl>();
  impl->engine = CompiledRegex::Engine::Linear;
  impl->captures = re->NumberOfCapturingGroups();
  impl->compiled_pattern = std::move(text);
  impl->re2 = std::move(re);
  return impl;
}

std::unique_ptr<CompiledRegex::Impl> compile_backtracking(std::string_view pattern,
                                                          const RegexFlags& flags) {
  std::string letters;
  if (flags.case_insensitive) letters += 'i';
  if (flags.multi_line) letters += 'm';
  if (flags.dot_all) letters += 's';
  if (flags.extended) letters += 'x';
  std::string text = letters.empty() ? "" : "(?" + letters + ")";
  text.append(pattern);

  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, PcreCodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_AUTO_CALLOUT, &error, &error_offset, nullptr));
  if (!code) return nullptr;
  std::uint32_t groups = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);

  auto impl = std::make_unique<CompiledRegex::Impl>();
  impl->engine = CompiledRegex::Engine::Backtracking;
  impl->captures = static_cast<int>(groups);
  impl->compiled_pattern = std::move(text);
  impl->pcre = std::move(code);
  return impl;
}

}  // namespace

std::optional<MatchSession> CompiledRegex::Impl::start_session() const {
  MatchSession session;
  session.deadline = Clock::now() + kPcreTimeBudget;
  if (!pcre) return session;
  session.context.reset(pcre2_match_context_create(nullptr));
  session.data.reset(pcre2_match_data_create_from_pattern(pcre.get(), nullptr));
  if (!session.context || !session.data) return std::nullopt;
  pcre2_set_match_limit(session.context.get(), kPcreMatchLimit);
  pcre2_set_depth_limit(session.context.get(), kPcreDepthLimit);
  pcre2_set_heap_limit(session.context.get(), kPcreHeapLimitKib);
  return session;
}

std::expected<std::optional<RawMatch>, RegexError> CompiledRegex::Impl::search(
    MatchSession& session, std::string_view subject, std::size_t start, bool want_groups) const {
  if (re2) return re2_search(*re2, captures, subject, start, want_groups);
  // The callout gets the session's address, which stays put while it runs.
  pcre2_set_callout(session.context.get(), budget_callout, &session);
  return pcre_search(pcre.get(), captures, session, subject, start, want_groups);
}

CompiledRegex::CompiledRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompiledRegex::CompiledRegex(CompiledRegex&&) noexcept = default;
CompiledRegex& CompiledRegex::operator=(CompiledRegex&&) noexcept = default;
CompiledRegex::~CompiledRegex() = default;
CompiledRegex::Engine CompiledRegex::engine() const { return impl_->engine; }
const std::string& CompiledRegex::compiled_pattern() const { return impl_->compiled_pattern; }
int CompiledRegex::capture_count() const { return impl_->captures; }

std::optional<CompiledRegex> compile_regex(const Value& pattern, const Value* options) {
  std::string_view text;
  RegexFlags flags;
  if (const auto* s = pattern.get_if<std::string>()) {
    text = *s;
  } else if (const auto* r = pattern.get_if<Regex>()) {
    text = r->pattern;
    read_flags(r->options, flags);
  } else {
    return std::nullopt;
  }
  if (options != nullptr) {
    const auto* o = options->get_if<std::string>();
    if (o == nullptr) return std::nullopt;
    read_flags(*o, flags);
  }
  if (text.size() > kMaxRegexPatternBytes) return std::nullopt;

  // RE2 has no extended syntax: such patterns go straight to PCRE2.
  std::unique_ptr<CompiledRegex::Impl> impl;
  if (!flags.extended) impl = compile_linear(text, flags);
  if (!impl) impl = compile_backtracking(text, flags);
  if (!impl) return std::nullopt;
  return CompiledRegex(std::move(impl));
}

std::expected<bool, RegexError> regex_test(const CompiledRegex& re, std::string_view subject) {
  // RE2 keeps no match state and needs no submatch to tell whether there is
  // a match: the quickest form, as a scan tests every document.
  if (const RE2* linear = re.impl().re2.get()) {
    return linear->Match(re2::StringPiece(subject.data(), subject.size()), 0, subject.size(),
                         RE2::UNANCHORED, nullptr, 0);
  }
  auto session = re.impl().start_session();
  if (!session) return std::unexpected(RegexError::EngineError);
  auto m = re.impl().search(*session, subject, 0, false);
  if (!m) return std::unexpected(m.error());
  return m->has_value();
}

bool regex_is_match(const CompiledRegex& re, std::string_view subject) {
  return regex_test(re, subject).value_or(false);
}

std::expected<std::optional<RegexMatch>, RegexError> regex_captures(const CompiledRegex& re,
                                                                     std::string_view subject) {
  auto session = re.impl().start_session();
  if (!session) return std::unexpected(RegexError::EngineError);
  auto m = re.impl().search(*session, subject, 0, true);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<RegexMatch>();
  CodePointCounter counter(subject);
  return std::optional<RegexMatch>(to_match(**m, subject, counter));
}

std::expected<std::vector<RegexMatch>, RegexError> regex_find_all(const CompiledRegex& re,
                                                                   std::string_view subject,
                                                                   std::size_t max_matches) {
  std::vector<RegexMatch> out;
  CodePointCounter counter(subject);
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  auto session = re.impl().start_session();
  if (!session) return std::unexpected(RegexError::EngineError);
  while (pos <= subject.size()) {
    auto m = re.impl().search(*session, subject, pos, true);
    if (!m) return std::unexpected(m.error());
    if (!*m) break;
    const Span whole = (*m)->whole;
    if (whole.start < pos) return std::unexpected(RegexError::EngineError);
    if (whole.start == whole.end) {
      // Step past an empty match; one right where the previous match ended
      // is not reported.
      pos = next_boundary(subject, whole.end);
      if (last_end == whole.end) continue;
    } else {
      pos = whole.end;
    }
    last_end = whole.end;
    if (out.size() == max_matches) return std::unexpected(RegexError::LimitHit);
    out.push_back(to_match(**m, subject, counter));
  }
  return out;
}

}  // namespace orvandel::core

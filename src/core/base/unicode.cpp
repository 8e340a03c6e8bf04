/*
 * Answers text questions that need Unicode data: trimming, user-perceived characters, case,
 * ordering and terminal cell traits. Most functions take UTF-8, convert it to UTF-32 or ICU's
 * UTF-16, work there and convert back. The ICU break iterator and collator can be unavailable, and
 * then simpler rules apply. Cell traits come from a sorted table of runs, cached in pages that
 * threads share without a lock.
 */
#include "base/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"

namespace quorvane::unicode {

bool is_in(TrimSet set, char32_t cp) {
  // Tab is a control character in Unicode, not a space separator, so the category test below would
  // miss it.
  if (cp == U'\t') return true;
  if (u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR) return true;
  if (set == TrimSet::whitespace_and_newlines) {
    // Line feed through carriage return, next line, and the line and paragraph separators, none of
    // which is in the space separator category.
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
  }
  return false;
}

// The text is decoded and encoded again, so malformed bytes inside it may come back replaced; the
// two length functions below measure the original bytes instead.
std::string trim(std::string_view text, TrimSet set) {
  std::u32string u = utf8::to_u32(text);
  std::size_t b = 0, e = u.size();
  while (b < e && is_in(set, u[b])) ++b;
  while (e > b && is_in(set, u[e - 1])) --e;
  return utf8::from_u32(std::u32string_view(u).substr(b, e - b));
}

std::size_t leading_trim_length(std::string_view text, TrimSet set) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (!is_in(set, byte)) break;
      ++i;
      continue;
    }
    // One sequence at most four bytes long; an invalid one decodes to U+FFFD,
    // which is in neither set.
    std::u32string cp = utf8::to_u32(text.substr(i, 4));
    // The four-byte window may cut into the next character, which is harmless because just the
    // first decoded one is used.
    if (cp.empty() || !is_in(set, cp[0])) break;
    // Encoding the character again gives its byte width: U+3000 advances by three.
    std::string encoded;
    utf8::append(encoded, cp[0]);
    i += encoded.size();
  }
  return i;
}

// Works backwards from the end, so a long text is not decoded as a whole. For text made up
// entirely of trimmed characters both length functions return the full size: two blanks give 2 and
// 2, so the sum can exceed the text.
std::size_t trailing_trim_length(std::string_view text, TrimSet set) {
  std::size_t end = text.size();
  while (end > 0) {
    // The last sequence: back over at most three continuation bytes.
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::string_view last = text.substr(begin, end - begin);
    std::u32string cp = utf8::to_u32(last);
    if (cp.size() != 1 || !is_in(set, cp[0])) break;
    std::string encoded;
    utf8::append(encoded, cp[0]);
    if (encoded != last) break;  // not one well-formed character
    end = begin;
  }
  return text.size() - end;
}

namespace {

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Character break iterators are not thread-safe; each call clones the one
// prototype (cheap) so callers on any thread share nothing.
std::unique_ptr<icu::BreakIterator> character_iterator() {
  static std::once_flag once;
  static icu::BreakIterator* prototype = nullptr;
  // Creation is tried once per process. If it fails the prototype stays null, and every later call
  // gets no iterator and takes its caller's fallback.
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    prototype = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) prototype = nullptr;
  });
  if (prototype == nullptr) return nullptr;
  return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

}  // namespace

std::size_t grapheme_count(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  auto it = character_iterator();
  // Without an iterator, code points are counted, so "e" with a combining accent counts as 2 and
  // not 1.
  if (!it) return static_cast<std::size_t>(s.countChar32());
  it->setText(s);
  std::size_t n = 0;
  // The first boundary is the start of the text, so each later one closes a character; empty text
  // has no later one and gives 0.
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

std::vector<std::string> graphemes(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  std::vector<std::string> out;
  auto it = character_iterator();
  if (!it) {
    // The fallback steps by code point, not by UTF-16 unit, so surrogate pairs stay together.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
      out.push_back(from_icu(s.tempSubString(i, s.moveIndex32(i, 1) - i)));
    }
    return out;
  }
  it->setText(s);
  int32_t start = it->first();
  // Each pair of neighbouring boundaries is a half-open range in UTF-16 units, and together they
  // cover the text without gaps.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    out.push_back(from_icu(s.tempSubString(start, end - start)));
  }
  return out;
}

std::string grapheme_prefix(std::string_view text, std::size_t count) {
  icu::UnicodeString s = to_icu(text);
  auto it = character_iterator();
  if (!it) return from_icu(s.tempSubString(0, static_cast<int32_t>(count)));
  it->setText(s);
  int32_t end = it->first();
  for (std::size_t i = 0; i < count; ++i) {
    int32_t next = it->next();
    // With fewer than `count` characters, `end` stays at the last boundary and the whole text is
    // returned; a count of 0 returns an empty string.
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return from_icu(s.tempSubString(0, end));
}

std::string grapheme_suffix(std::string_view text, std::size_t count) {
  icu::UnicodeString s = to_icu(text);
  auto it = character_iterator();
  if (!it) return from_icu(s);
  it->setText(s);
  // Begins at the boundary after the last character, so a count of 0 yields an empty string.
  int32_t start = it->last();
  for (std::size_t i = 0; i < count; ++i) {
    int32_t prev = it->previous();
    if (prev == icu::BreakIterator::DONE) break;
    start = prev;
  }
  return from_icu(s.tempSubString(start));
}

std::string lowercase(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  // The root locale keeps the result independent of the user's language, such as Turkish with its
  // dotless i.
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::string uppercase(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  // The length may change: "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  return from_icu(s);
}

int compare_case_insensitive(std::string_view a, std::string_view b) {
  // One collator per thread, built on its first call, so no lock is needed. A later change of the
  // default locale does not reach a thread that already has one.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // A "C"/POSIX process locale maps to ICU's en_US_POSIX, whose collation
    // is code-point order; fall back to the root collation there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX" || std::string_view(locale.getLanguage()).empty()) {
      locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    // Secondary strength ignores case but keeps accents: "a" equals "A" and differs from "á".
    c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  if (!collator) {
    std::string la = lowercase(a), lb = lowercase(b);
    return la < lb ? -1 : (la == lb ? 0 : 1);
  }
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

namespace {

// A run reaches from `first` up to the next run's `first`. The table must be in ascending order
// for the binary search below.
struct OpenCodeWidthRun {
  char32_t first;
  CellTraits traits;
};

#include "base/opencode_widths.inc"

// The traits of the run that holds `c`.
CellTraits compute_cell_traits(char32_t c) {
  const auto* end = std::end(kOpenCodeWidthRuns);
  // Finds the first run that starts after `c`; the one before it holds `c`. With runs starting at
  // 0x10 and 0x20, 0x1F finds the second and steps back to the first.
  const auto* run = std::upper_bound(std::begin(kOpenCodeWidthRuns), end, c,
                                     [](char32_t v, const OpenCodeWidthRun& r) { return v < r.first; });
  return run == std::begin(kOpenCodeWidthRuns) ? CellTraits{0} : (run - 1)->traits;
}

constexpr std::size_t kPageBits = 8;
// 0x10FFFF >> 8 is 4351, so 4352 pages of 256 entries cover every code point.
constexpr std::size_t kPages = (0x10FFFF >> kPageBits) + 1;
using Page = std::array<CellTraits, std::size_t{1} << kPageBits>;

// Pages are filled on first use and kept for the life of the process; two
// threads filling the same page at once both compute it and one copy stays.
std::array<std::atomic<const Page*>, kPages> g_pages{};

const Page& fill_page(std::size_t index) {
  auto page = std::make_unique<Page>();
  const char32_t first = static_cast<char32_t>(index << kPageBits);
  for (std::size_t i = 0; i < page->size(); ++i) (*page)[i] = compute_cell_traits(first + static_cast<char32_t>(i));
  const Page* expected = nullptr;
  // Publishing with release order makes the filled entries visible to a thread that loads the
  // pointer with acquire. On failure `expected` receives the winner's page, and `page` frees the
  // copy that lost.
  if (g_pages[index].compare_exchange_strong(expected, page.get(), std::memory_order_acq_rel)) return *page.release();
  return *expected;
}

}  // namespace

CellTraits cell_traits(char32_t c) {
  if (c > 0x10FFFF) c = 0x10FFFF;  // a noncharacter: what an unassigned scalar reads as
  const std::size_t index = c >> kPageBits;
  const Page* page = g_pages[index].load(std::memory_order_acquire);
  const Page& p = page != nullptr ? *page : fill_page(index);
  // The low eight bits pick the entry: U+1F600 is page 0x1F6, entry 0.
  return p[c & ((std::size_t{1} << kPageBits) - 1)];
}

bool is_alphanumeric(char32_t cp) {
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  // Marks count as well, so a combining accent passes, as do numbers that are not decimal digits,
  // such as "½".
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Accepts decimal digits of any script, such as Arabic-Indic ones, so a true result does not mean
// '0' to '9'.
bool is_decimal_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_letter(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0; }

}  // namespace quorvane::unicode

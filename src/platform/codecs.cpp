#include "platform/codecs.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#ifndef _WIN32
#include <iconv.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TAVRIX_UTF8_AVX2 1
#endif

namespace tavrix {

namespace {

// The same rule as is_valid_utf8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), with a fast path over runs of ASCII: pages are megabytes
// of mostly ASCII markup.
bool valid_utf8_fast(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t k = 2; k < n; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += n;
  }
  return true;
}

#ifdef TAVRIX_UTF8_AVX2

// The lookup method of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021), 32 bytes a step: three nibble tables classify
// every pair of adjacent bytes, and the continuations that 3- and 4-byte
// leads need are checked apart.
namespace avx2 {

constexpr char kTooShort = 1 << 0;   // lead followed by ASCII or another lead
constexpr char kTooLong = 1 << 1;    // ASCII followed by a continuation
constexpr char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr char kTooLarge = 1 << 3;   // F4 90..BF, F5..FF 90..BF
constexpr char kSurrogate = 1 << 4;  // ED A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0, C1
constexpr char kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr char kOverlong4 = 1 << 6;     // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);  // two continuations (fine after a 3- or 4-byte lead)
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

#define TAVRIX_TWICE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

struct State {
  __m256i prev, prev_incomplete, error;
};

__attribute__((target("avx2"), always_inline)) inline void step(State& st, __m256i in) {
  if (_mm256_movemask_epi8(in) == 0) {
    st.error = _mm256_or_si256(st.error, st.prev_incomplete);
    st.prev_incomplete = _mm256_setzero_si256();
    st.prev = in;
    return;
  }
  const __m256i byte1_high =
      TAVRIX_TWICE(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
                   kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                   kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
  const __m256i byte1_low = TAVRIX_TWICE(
      kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
      kCarry | kTooLarge | kTooLarge1000);
  const __m256i byte2_high = TAVRIX_TWICE(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i carried = _mm256_permute2x128_si256(st.prev, in, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(in, carried, 15);
  const __m256i prev2 = _mm256_alignr_epi8(in, carried, 14);
  const __m256i prev3 = _mm256_alignr_epi8(in, carried, 13);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(byte1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                       _mm256_shuffle_epi8(byte1_low, _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(byte2_high, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  st.error = _mm256_or_si256(st.error, _mm256_xor_si256(must_continue, special));
  // A lead in the last three bytes that needs more bytes than the block holds.
  const __m256i max_complete = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, static_cast<char>(0xEF), static_cast<char>(0xDF), static_cast<char>(0xBF));
  st.prev_incomplete = _mm256_subs_epu8(in, max_complete);
  st.prev = in;
}

#undef TAVRIX_TWICE

__attribute__((target("avx2"))) bool valid(std::string_view s) {
  State st{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  const char* p = s.data();
  const char* const end = p + s.size();
  for (unsigned n = 1; end - p >= 32; p += 32, ++n) {
    step(st, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    // A bad page stops the scan within a few kilobytes of the fault.
    if (n % 128 == 0 && !_mm256_testz_si256(st.error, st.error)) return false;
  }
  if (p < end) {
    alignas(32) char last[32] = {};  // zeros are ASCII: a cut sequence stays cut
    std::memcpy(last, p, static_cast<size_t>(end - p));
    step(st, _mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
  }
  st.error = _mm256_or_si256(st.error, st.prev_incomplete);
  return _mm256_testz_si256(st.error, st.error);
}

}  // namespace avx2

#endif

}  // namespace

bool utf8_valid(std::string_view bytes) {
#ifdef TAVRIX_UTF8_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return avx2::valid(bytes);
#endif
  return valid_utf8_fast(bytes);
}

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
  if (!utf8_valid(bytes)) return std::nullopt;
  return std::string(bytes);
}

namespace {

// Windows-1251, bytes 0x80..0xFF; 0 marks 0x98, which has no character.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

}  // namespace

std::optional<std::string> decode_windows1251_table(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const char16_t cp = kCp1251High[b - 0x80];
    if (cp == 0) return std::nullopt;
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

#ifdef _WIN32

std::optional<std::string> decode_strict(std::string_view bytes, const char* charset) {
  const std::string_view name(charset);
  if (name == "CP1251" || name == "cp1251" || name == "WINDOWS-1251" || name == "windows-1251")
    return decode_windows1251_table(bytes);
  if (name == "UTF-8" || name == "utf-8") return decode_utf8_strict(bytes);
  return std::nullopt;
}

#else

std::optional<std::string> decode_strict(std::string_view bytes, const char* charset) {
  // A descriptor per call: iconv_t carries shift state and must not be
  // shared between threads.
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t used = 0;
  bool ok = true;
  // A null input at the end flushes any shift state of stateful sets.
  for (bool flushing = false;;) {
    char* op = out.data() + used;
    size_t out_left = out.size() - used;
    const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &op, &out_left)
                               : iconv(cd, &in, &in_left, &op, &out_left);
    used = out.size() - out_left;
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      ok = false;  // EILSEQ (no character) or EINVAL (truncated sequence)
      break;
    }
    if (flushing) break;
    if (in_left == 0) flushing = true;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(used);
  return out;
}

#endif

std::optional<std::string> decode_windows1251(std::string_view bytes) {
  return decode_strict(bytes, "CP1251");
}

}  // namespace tavrix

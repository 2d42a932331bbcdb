#pragma once
// AVX2 on x86-64 processors, chosen at run time: the build's baseline stays plain x86-64, code
// for AVX2 sits in functions marked QUILMARK_AVX2 and runs only where HasAvx2() says so. Other
// processors and compilers build without it (QUILMARK_AVX2_CODE undefined).

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define QUILMARK_AVX2_CODE 1
#define QUILMARK_AVX2 __attribute__((target("avx2")))

namespace quilmark {

inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// A mask of the bytes of `c` from `low` to `high` (both below 0x80). Signed compares: bytes from
// 0x80 up are negative and fall in no such range.
QUILMARK_AVX2 inline __m256i BytesWithin(__m256i c, char low, char high) {
    return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(low - 1))),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), c));
}

}  // namespace quilmark

#endif

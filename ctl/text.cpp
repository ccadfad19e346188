// SPDX-License-Identifier: MIT
// Bounded text, words and numbers.
#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace qzctl_impl {

// With `size` 0 nothing is stored through `buf`, and each non-empty append counts as lost.
Out::Out(char *b, size_t n)
    : buf(b), size(n), len(0), truncated(false), lost(0), lost_newline_only(false), withhold(false)
{
    if (size > 0)
        buf[0] = '\0';
}

void Out::add(const char *s, size_t n)
{
    // One byte is held back for the NUL. Since `len` never passes size - 1, the subtraction cannot
    // wrap. With size 8 and len 5 the room is 2: adding "abc" stores "ab" and counts 1 byte lost.
    const size_t room = size == 0 ? 0 : size - 1 - len;
    const size_t take = n < room ? n : room;
    if (take > 0) {
        memcpy(buf + len, s, take);
        len += take;
        buf[len] = '\0';
    }
    if (take < n) {
        // True only if the first loss is a single byte and that byte is the append's final
        // newline. Any later loss finds `lost` above 0 and clears it.
        lost_newline_only = lost == 0 && n - take == 1 && s[n - 1] == '\n';
        lost += n - take;
        truncated = true;
    }
}

void Out::add(const char *s) { add(s, strlen(s)); }

void Out::add_uint(uint32_t v)
{
    // Ten digits hold the largest value, 4294967295. They are filled from the end, and the
    // do-while makes 0 print one digit.
    char digits[10];
    size_t n = sizeof digits;
    do {
        digits[--n] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    add(digits + n, sizeof digits - n);
}

void Out::addf(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the full length even when it cut the text: for 600 it left 511 bytes in
    // `line`, and the other 89 are counted as lost below, on top of what add() itself could not
    // fit.
    add(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    if (static_cast<size_t>(n) >= sizeof line) {
        truncated = true;
        lost_newline_only = false;
        lost += static_cast<size_t>(n) - (sizeof line - 1);
    }
}

void Out::add_escaped(const char *s)
{
    for (; *s != '\0'; ++s) {
        // Unsigned, so that a byte above 0x7E passes the range test and prints as two hex digits,
        // where a signed char could go negative. A newline comes out as \x0A.
        const auto c = static_cast<unsigned char>(*s);
        if (c == '\\')
            add("\\\\");
        else if (c < 0x20 || c > 0x7E)
            addf("\\x%02X", c);
        else
            add(s, 1);
    }
}

void Out::add_quoted(const char *s)
{
    add("'");
    if (withhold) {
        add("...'");
        return;
    }
    char head[kQuoteMax + 1];
    const size_t n = strlen(s);
    // The cut comes before escaping, so the limit counts input bytes: 40 unprintable bytes still
    // give 160 characters. Exactly 40 bytes count as whole and get no dots.
    memcpy(head, s, n < kQuoteMax ? n : kQuoteMax);
    head[n < kQuoteMax ? n : kQuoteMax] = '\0';
    add_escaped(head);
    add(n > kQuoteMax ? "...'" : "'");
}

Result io_error(Out &out, const char *path, const char *what, int err)
{
    out.add_escaped(path);
    out.addf(": %s: %s", what, strerror(err));
    return {QZCTL_IO, err};
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

Split split_words(const char *line, size_t len, Words &w, size_t *nul_at)
{
    w.count = 0;
    w.too_many = false;
    w.semicolon = false;
    // The copy needs one byte for its NUL. The length is that of the raw line, comment and blanks
    // included.
    if (len >= sizeof w.text)
        return Split::kTooLong;
    // Searched over the whole line, comment included, before any string function runs: those would
    // stop at the NUL and drop the rest unnoticed.
    if (const void *nul = memchr(line, '\0', len)) {
        if (nul_at != nullptr)
            *nul_at = static_cast<size_t>(static_cast<const char *>(nul) - line);
        return Split::kNul;
    }
    memcpy(w.text, line, len);
    w.text[len] = '\0';
    // A '#' inside a word cuts it too: "ab#c" leaves "ab".
    if (char *hash = strchr(w.text, '#'))
        *hash = '\0';
    char *p = w.text;
    for (;;) {
        // Overwriting the blanks ends the previous word in place.
        while (is_blank(*p))
            *p++ = '\0';
        if (*p == '\0')
            return Split::kOk;
        // Reached only when a ninth word begins, so trailing blanks after the eighth do no harm.
        // The result is still kOk: the caller has to look at `too_many`.
        if (w.count == kMaxWords) {
            w.too_many = true;
            return Split::kOk;
        }
        w.word[w.count++] = p;
        for (; *p != '\0' && !is_blank(*p); ++p)
            w.semicolon = w.semicolon || *p == ';';
    }
}

void write_split_refusal(Out &out, Split s, size_t nul_at)
{
    if (s == Split::kNul)
        out.addf("the line holds a NUL byte at offset %u", static_cast<unsigned>(nul_at));
    else
        out.addf("the line is longer than %u bytes", static_cast<unsigned>(QZCTL_LINE_MAX - 1));
}

Number parse_number(const char *word, uint32_t lo, uint32_t hi, uint32_t &value)
{
    uint64_t v = 0;
    const char *p = word;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (*p == '\0')
            return Number::kMalformed;
        for (; *p != '\0'; ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return Number::kMalformed;
            v = v * 16 + static_cast<uint64_t>(digit);
            // Checked after each digit, so `v` is at most UINT32_MAX before the next
            // multiplication and 64 bits cannot overflow. A word that grows too large is out of
            // range even if a bad character follows.
            if (v > UINT32_MAX)
                return Number::kOutOfRange;
        }
    } else {
        // Decimal; a leading zero is refused, never read as octal.
        if (*p == '\0' || (p[0] == '0' && p[1] != '\0'))
            return Number::kMalformed;
        for (; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9')
                return Number::kMalformed;
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            if (v > UINT32_MAX)
                return Number::kOutOfRange;
        }
    }
    if (v < lo || v > hi)
        return Number::kOutOfRange;
    // Written only on kOk; after a refusal the caller's variable keeps what it had.
    value = static_cast<uint32_t>(v);
    return Number::kOk;
}

bool is_profile_name(const char *s)
{
    size_t n = 0;
    for (; s[n] != '\0'; ++n) {
        const char c = s[n];
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // The length test fires on the first character past the maximum, so a name of exactly the
        // maximum length passes.
        if (!ok || n == QZCTL_PROFILE_NAME_MAX)
            return false;
    }
    return n > 0;
}

void write_mask(Out &out, uint32_t mask)
{
    if (mask == 0) {
        out.add("none");
        return;
    }
    bool first = true;
    for (uint32_t n = 0; n < 32; ++n) {
        if ((mask >> n) & 1u) {
            out.addf(first ? "%u" : " %u", static_cast<unsigned>(n));
            first = false;
        }
    }
}

} // namespace qzctl_impl

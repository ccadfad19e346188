// SPDX-License-Identifier: MIT
// Bounded text: replies and messages that never overflow, the words of one
// line of the text form, and its numbers. Nothing here knows the context.
#ifndef QZADV_CTL_TEXT_H
#define QZADV_CTL_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "qzadv_isp_ctl.h"

namespace qzctl_impl {

// The result of one step, with its message in the step's Out.
struct Result {
    qzctl_status status;
    int32_t code;
};
inline Result ok() { return {QZCTL_OK, 0}; }
inline Result refused() { return {QZCTL_REFUSED, 0}; }

// A reply or message being written: appends never overflow, the text always
// ends in NUL, and an append that did not fit is remembered.
struct Out {
    char *buf;
    size_t size;
    size_t len;
    bool truncated;
    // What did not fit: its length, and whether it was one newline at the
    // end (a reply that drops its last newline then lost nothing).
    size_t lost;
    bool lost_newline_only;
    // Words quoted from a settings file are withheld: a peer that may only
    // load the configured file learns the line and the problem, never the
    // file's text (it may be a file the peer cannot read).
    bool withhold;

    Out(char *b, size_t n);
    void add(const char *s);
    void add(const char *s, size_t n);
    [[gnu::format(printf, 2, 3)]] void addf(const char *fmt, ...);
    // A number in decimal, as "%u" gives it, without formatting a format:
    // a set and a get print one or two on every call.
    void add_uint(uint32_t v);
    // A word from the request, with every byte outside printable ASCII as \xNN
    // (and the backslash doubled), so that it cannot forge a line of a reply.
    void add_escaped(const char *s);
    // A word of the input between quotes: escaped, at most kQuoteMax bytes of
    // it (then "..."), or "..." alone when withheld.
    void add_quoted(const char *s);
};

// "PATH: WHAT: the error's text", the path escaped; QZCTL_IO with errno.
Result io_error(Out &out, const char *path, const char *what, int err);

constexpr size_t kQuoteMax = 40;

// The words of one line, split at blanks, with a comment ('#' to the end)
// left out. `text` holds the copy the words point into. Eight words hold the
// longest command ("daynight rule NIGHT DAY HOLD" has five).
constexpr int kMaxWords = 8;
struct Words {
    char text[QZCTL_LINE_MAX];
    const char *word[kMaxWords];
    int count;
    bool too_many;
    bool semicolon; // a ';' in a word: not part of the text form
};

enum class Split { kOk, kTooLong, kNul };
// Splits `len` bytes of `line`; kNul with `*nul_at` the offset of the first NUL.
Split split_words(const char *line, size_t len, Words &w, size_t *nul_at);
// The refusal for a line split_words did not take: its length or its NUL's offset.
void write_split_refusal(Out &out, Split s, size_t nul_at);

enum class Number { kOk, kMalformed, kOutOfRange };
// A whole word of decimal digits without a leading zero, or 0x and hex digits, within [lo, hi].
Number parse_number(const char *word, uint32_t lo, uint32_t hi, uint32_t &value);

bool is_profile_name(const char *s); // [A-Za-z0-9_-]{1,32}

// The numbers whose bit is set in `mask` ("0 1 3"), or "none".
void write_mask(Out &out, uint32_t mask);

} // namespace qzctl_impl

#endif // QZADV_CTL_TEXT_H

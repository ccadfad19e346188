/* SPDX-License-Identifier: MIT */
// Who may ask: the users file, WS-UsernameToken's PasswordDigest with its
// replay cache, the roles' access classes, and a doubling delay for a source
// that keeps failing. Passwords stay in memory, never in a log or a reply.
#ifndef QZADV_ONVIF_AUTH_H
#define QZADV_ONVIF_AUTH_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "xml.h"

namespace onvif {

enum class Role { kUser, kOperator, kAdministrator };
// ONVIF's access classes (Core, "Access classes for service requests").
enum class Access { kPreAuth, kReadSystem, kReadSystemSecret, kReadMedia, kActuate, kWriteSystem };

struct User {
    std::string name;
    Role role;
    std::string password;
};

// The users file: "USER ROLE PASSWORD" lines (ROLE Administrator, Operator or
// User), lines starting with '#' comments (a password may hold one); a regular file its owner alone may read. False,
// with "file:line: why", when it is refused.
bool load_users(const std::string &path, std::vector<User> &users, std::string &why);

const User *find_user(const std::vector<User> &users, const std::string &name);
bool allowed(Role role, Access access);
const char *role_name(Role role);

// Nonces of UsernameTokens seen within the window, to refuse a replay; a
// token is cached only once its password is verified, in its user's own
// share, so no account can crowd out another's tokens.
class ReplayCache {
  public:
    static constexpr size_t kShare = 1024;       // nonces kept for each user
    static constexpr int64_t kWindowMs = 300000; // Created at most 5 minutes old
    static constexpr int64_t kAheadMs = 5000;    // ... and at most 5 s ahead of the clock
    enum class Verdict { kNew, kReplay, kRateExceeded };
    // kNew when (nonce, created) is new for `user`; it is then remembered.
    // Times in ms since the epoch. kReplay only for a nonce the share holds.
    // A full share lets its oldest entry go: a token no newer than one let
    // go cannot be told from a replay, and is refused as kRateExceeded.
    Verdict admit(const std::string &user, const std::string &nonce, int64_t created_ms, int64_t now_ms);

  private:
    // 16 KiB a user: a nonce by the first 8 bytes of its SHA-1, with its
    // Created; a slot whose Created left the window is free.
    struct Entry {
        uint64_t key;
        int64_t created;
    };
    struct Share {
        Entry entries[kShare];
        size_t used = 0;               // slots ever filled (those after are free)
        int64_t forgotten = INT64_MIN; // the newest Created let go while it was in the window
    };
    std::map<std::string, Share> shares_; // by verified user: no more than the users file holds
};

// At most one failed password check a second for each user name, across
// every source and every scheme (Digest, UsernameToken, the page): a
// further check waits its turn, and one that would wait over 5 s is refused
// as busy. Unknown names share one turn.
class Guesses {
  public:
    static constexpr int64_t kGapMs = 1000, kMaxWaitMs = 5000;
    // 0: check now. Else the monotonic ms at which this caller's turn comes
    // (kept for it: it checks then without asking again), or -1: too many wait.
    int64_t turn(const std::string &name, int64_t now_ms);
    void failed(const std::string &name, int64_t now_ms);

  private:
    // The next free turn of each name: the users file's names and one for
    // unknown names, so the table never outgrows the users file.
    std::map<std::string, int64_t> next_;
};

// What a UsernameToken's check needs besides the token: the users, the
// cache, the guess bound, the clocks. `started_ms` is the wall time isp-onvif
// started, read on the monotonic clock (a clock set later does not move it):
// a token Created before it may have been seen by an earlier run.
struct TokenCheckIn {
    TokenCheckIn(const std::vector<User> &u, ReplayCache &c, Guesses &g, int64_t now, int64_t mono, int64_t started,
                 bool held)
        : users(u), cache(c), guesses(g), now_ms(now), mono_ms(mono), started_ms(started), turn_held(held)
    {
    }
    const std::vector<User> &users;
    ReplayCache &cache;
    Guesses &guesses;
    int64_t now_ms;      // wall clock, ms since the epoch
    int64_t mono_ms;     // monotonic, for the guess bound
    int64_t started_ms;  // wall clock at the start
    bool turn_held;      // a turn of the guess bound came: check without asking
    int64_t wait_ms = 0; // kWait: the monotonic ms of the turn
};

enum class TokenCheck { kNone, kOk, kBad, kRate, kWait, kBusy };
// The WS-Security header's UsernameToken: kNone without one; kOk with the
// user; kBad or kRate (its user's share full) with why (never the password);
// kWait to be asked again at `in.wait_ms`; kBusy when too many checks of
// that name wait.
TokenCheck check_username_token(const Node *header, TokenCheckIn &in, const User *&user, std::string &why);

// xs:dateTime in UTC ("2026-12-21T07:00:00.250Z", a fraction optional):
// milliseconds since the epoch (a finer fraction truncated), or false.
bool parse_utc(const std::string &text, int64_t &ms);

// Whether an HTTP Digest Authorization header ("Digest username=..., ...")
// answers its own nonce with `password`: the response recomputed (RFC 7616,
// qop "auth" or none) for `method` on the request's path `path`, in `realm`,
// with MD5 or SHA-256. It does not judge the nonce or its count.
bool digest_answer_right(const std::string &header, const std::string &method, const std::string &path,
                         const std::string &realm, const std::string &password, bool md5);

// The Digest nonce an Authorization header answers, or empty.
std::string digest_nonce(const std::string &header);

// The page's sign-ins. A browser's Digest sign-in of the page opens a
// session, named by a cookie; it ends by sign-out, after 15 minutes with no
// request, or when its login opens a fifth. An ended session is kept (the
// last 32) with the nonce its browser answered last: that browser sends
// the same cached Digest again, and is challenged afresh, so it asks the
// person again; an answer to that new challenge (another nonce) is a new
// sign-in. Requests without the cookie (scripts) open nothing.
class PageSessions {
  public:
    static constexpr size_t kPerLogin = 4, kEndedKept = 32;
    static constexpr int64_t kIdleMs = 15 * 60 * 1000;
    // A new session of `login` (its oldest ended when it would have a fifth):
    // its id, or empty without random bytes.
    std::string open(const std::string &login, const std::string &nonce, int64_t now_ms);
    // A request with the cookie `id`: true, and the session's clock and nonce
    // renewed, when it is live and `login`'s.
    bool touch(const std::string &id, const std::string &login, const std::string &nonce, int64_t now_ms);
    // Whether a request with the cookie `id` and `nonce` must be challenged
    // afresh: its session ended and this is the Digest it ended with.
    bool signed_out(const std::string &id, const std::string &nonce, int64_t now_ms);
    // Sign-out: true when `id` was live.
    bool end(const std::string &id, const std::string &nonce, int64_t now_ms);
    size_t live(const std::string &login, int64_t now_ms);

  private:
    struct Session {
        std::string id, login, nonce;
        int64_t last_ms;
        bool ended;
    };
    void expire(int64_t now_ms);
    std::vector<Session> sessions_; // live ones and the ended kept, oldest first
};

// A doubling delay for a source address that keeps failing: 0.25 s, 0.5 s,
// ... up to 8 s; a success resets it.
class Backoff {
  public:
    int64_t delay_until(const std::string &source) const; // monotonic ms, 0 none
    void failed(const std::string &source, int64_t now_ms);
    void succeeded(const std::string &source);

  private:
    struct Entry {
        int failures;
        int64_t until;
    };
    std::map<std::string, Entry> entries_;
};

} // namespace onvif

#endif // QZADV_ONVIF_AUTH_H

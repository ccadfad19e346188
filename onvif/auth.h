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
enum class Access { kPreAuth, kReadSystem, kReadMedia, kActuate };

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

// Nonces of UsernameTokens seen within the window, to refuse a replay. Fixed
// size: once full, a token older than the oldest nonce kept cannot be told
// from a replay, and is refused.
class ReplayCache {
  public:
    static constexpr size_t kSize = 4096;
    static constexpr int64_t kWindowMs = 300000; // Created within 5 minutes of the clock
    // True when (nonce, created) is new; it is then remembered. Times in ms
    // since the epoch: with Created to the millisecond, as clients send it,
    // a full cache refuses only tokens no newer than the last it evicted.
    bool admit(const std::string &nonce, int64_t created_ms, int64_t now_ms);

  private:
    // 64 KiB in all: a nonce by the first 8 bytes of its SHA-1, with its
    // Created; a slot whose Created left the window is free.
    struct Entry {
        uint64_t key;
        int64_t created;
    };
    Entry entries_[kSize] = {};
    size_t used_ = 0;               // slots ever filled (those after are free)
    int64_t forgotten_ = INT64_MIN; // the newest Created evicted while it was in the window
};

enum class TokenCheck { kNone, kOk, kBad };
// The WS-Security header's UsernameToken: kNone without one; kOk with the
// user, or kBad with why (never the password).
TokenCheck check_username_token(const Node *header, const std::vector<User> &users, ReplayCache &cache, int64_t now,
                                const User *&user, std::string &why);

// xs:dateTime in UTC ("2026-12-21T07:00:00.250Z", a fraction optional):
// milliseconds since the epoch (a finer fraction truncated), or false.
bool parse_utc(const std::string &text, int64_t &ms);

// Whether an HTTP Digest Authorization header ("Digest username=..., ...")
// answers its own nonce with `password`: the response recomputed (RFC 7616,
// qop "auth" or none) for `method` on the request's path `path`, in `realm`,
// with MD5 or SHA-256. It does not judge the nonce or its count.
bool digest_answer_right(const std::string &header, const std::string &method, const std::string &path,
                         const std::string &realm, const std::string &password, bool md5);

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

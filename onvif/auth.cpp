// SPDX-License-Identifier: MIT
// The users file, the UsernameToken, the replay cache and the back-off.
#include "auth.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "crypto.h"
#include "namespaces.h"

namespace onvif {

namespace {

// Verifies callers by HTTP Digest or a WS-Security UsernameToken against users loaded from a
// private file, and limits how fast passwords can be tried. check_username_token tests a token's
// form and age, takes a turn from Guesses, compares the digest and only then asks ReplayCache, so
// unverified tokens cannot fill a share. digest_answer_right checks a response alone and leaves
// the nonce's validity, turns and sessions to its caller. PageSessions remembers sign-ins with the
// nonce each answered last, and Backoff delays a failing source. None of these classes locks, so
// calls on one object must not overlap.
constexpr char kDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

constexpr size_t kMaxUsersFile = 64 * 1024;

// The match is case-sensitive, and an unknown word leaves role as it was.
bool role_of(const std::string &word, Role &role)
{
    if (word == "Administrator")
        role = Role::kAdministrator;
    else if (word == "Operator")
        role = Role::kOperator;
    else if (word == "User")
        role = Role::kUser;
    else
        return false;
    return true;
}

// The auth-params of a Digest header: token=token or token="quoted", commas
// between. False for anything else.
bool digest_params(const std::string &h, std::map<std::string, std::string> &out)
{
    if (h.compare(0, 7, "Digest ") != 0)
        return false;
    size_t i = 7;
    const auto skip = [&h, &i] {
        while (i < h.size() && (h[i] == ' ' || h[i] == '\t'))
            ++i;
    };
    const auto token_char = [](char c) {
        return isalnum(static_cast<unsigned char>(c)) != 0 || strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    };
    for (;;) {
        skip();
        const size_t name = i;
        while (i < h.size() && token_char(h[i]))
            ++i;
        std::string key = h.substr(name, i - name), value;
        skip();
        // A trailing comma ends here too: the next round finds an empty name.
        if (key.empty() || i == h.size() || h[i] != '=')
            return false;
        ++i;
        skip();
        if (i < h.size() && h[i] == '"') {
            // A backslash is dropped and the character after it taken as it stands, so an escaped
            // quote does not close the value. Running off the end unclosed is refused below.
            for (++i; i < h.size() && h[i] != '"'; ++i) {
                if (h[i] == '\\' && i + 1 < h.size())
                    ++i;
                value += h[i];
            }
            if (i == h.size())
                return false;
            ++i;
        } else {
            const size_t v = i;
            while (i < h.size() && token_char(h[i]))
                ++i;
            value = h.substr(v, i - v);
        }
        // Names are lowered before the insert, so "Nonce" and "nonce" count as one parameter given
        // twice, and a look-up by the lower-case key finds either.
        for (char &c : key)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (!out.emplace(key, value).second)
            return false; // a parameter twice
        skip();
        if (i == h.size())
            return true;
        if (h[i] != ',')
            return false;
        ++i;
    }
}

} // namespace

bool digest_answer_right(const std::string &header, const std::string &method, const std::string &path,
                         const std::string &realm, const std::string &password, bool md5)
{
    std::map<std::string, std::string> p;
    if (!digest_params(header, p))
        return false;
    const auto H = [md5](const std::string &s) { return hex(md5 ? onvif::md5(s) : sha256(s)); };
    const auto at = [&p](const char *k) {
        const auto it = p.find(k);
        return it != p.end() ? it->second : std::string();
    };
    const std::string uri = at("uri"), algorithm = at("algorithm"), qop = at("qop");
    // The client's uri may carry a query: "/page?x=1" is compared as "/page", while ha2 below
    // hashes it whole, as the client sent it.
    if (at("realm") != realm || uri.substr(0, uri.find('?')) != path)
        return false;
    // An absent algorithm passes, and md5 alone then picks the hash.
    if (!algorithm.empty() && strcasecmp(algorithm.c_str(), md5 ? "MD5" : "SHA-256") != 0)
        return false;
    const std::string ha1 = H(at("username") + ":" + realm + ":" + password), ha2 = H(method + ":" + uri);
    std::string expected;
    // With qop the count and the client's nonce are hashed in. Without it the shorter form
    // applies, and an nc or cnonce sent all the same is refused.
    if (qop == "auth")
        expected = H(ha1 + ":" + at("nonce") + ":" + at("nc") + ":" + at("cnonce") + ":auth:" + ha2);
    else if (qop.empty() && p.count("nc") == 0 && p.count("cnonce") == 0)
        expected = H(ha1 + ":" + at("nonce") + ":" + ha2);
    else
        return false;
    const std::string got = at("response");
    // Sizes are compared first because strcasecmp stops at a NUL; hex digits of either case are
    // accepted.
    return got.size() == expected.size() && strcasecmp(got.c_str(), expected.c_str()) == 0;
}

// Empty stands for a malformed header as well as for one without a nonce; PageSessions::signed_out
// takes an empty nonce as no match.
std::string digest_nonce(const std::string &header)
{
    std::map<std::string, std::string> p;
    if (!digest_params(header, p))
        return std::string();
    const auto it = p.find("nonce");
    return it != p.end() ? it->second : std::string();
}

// The public methods run this before they look at a session. One idle for exactly kIdleMs is
// already ended; it keeps its nonce and is not revived. Among the ended, those opened first are
// dropped first, whenever they ended.
void PageSessions::expire(int64_t now_ms)
{
    for (Session &s : sessions_)
        s.ended = s.ended || now_ms - s.last_ms >= kIdleMs;
    // The ended ones beyond those kept go, the oldest first.
    size_t ended = 0;
    for (const Session &s : sessions_)
        ended += s.ended ? 1u : 0u;
    // i stays put after an erase, as the next session has moved into its place.
    for (size_t i = 0; i < sessions_.size() && ended > kEndedKept;) {
        if (sessions_[i].ended) {
            sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
            --ended;
        } else {
            ++i;
        }
    }
}

std::string PageSessions::open(const std::string &login, const std::string &nonce, int64_t now_ms)
{
    unsigned char bytes[16];
    // Drawn before anything changes, so a failure here ends no session.
    if (!random_bytes(bytes, sizeof bytes))
        return std::string();
    expire(now_ms);
    // With four live, the first match is the one opened earliest; ending it leaves three, and the
    // new one makes four again.
    if (live(login, now_ms) >= kPerLogin) {
        for (Session &s : sessions_) {
            if (!s.ended && s.login == login) {
                s.ended = true; // the oldest of this login
                break;
            }
        }
    }
    Session s{hex(std::string(reinterpret_cast<const char *>(bytes), sizeof bytes)), login, nonce, now_ms, false};
    sessions_.push_back(s);
    // Ending one above may have made a 33rd ended session, so the list is trimmed again.
    expire(now_ms);
    return s.id;
}

bool PageSessions::touch(const std::string &id, const std::string &login, const std::string &nonce, int64_t now_ms)
{
    expire(now_ms);
    for (Session &s : sessions_) {
        // The login must match as well, so a cookie does not carry over to another user. The nonce
        // is renewed because, if the session later ends by idling, signed_out compares with the
        // last one stored.
        if (s.id == id && !s.ended && s.login == login) {
            s.last_ms = now_ms;
            s.nonce = nonce;
            return true;
        }
    }
    return false;
}

bool PageSessions::signed_out(const std::string &id, const std::string &nonce, int64_t now_ms)
{
    expire(now_ms);
    // An id no longer kept gives false, and so does a live session or a different nonce.
    for (const Session &s : sessions_)
        if (s.id == id)
            return s.ended && !nonce.empty() && s.nonce == nonce;
    return false;
}

bool PageSessions::end(const std::string &id, const std::string &nonce, int64_t now_ms)
{
    expire(now_ms);
    for (Session &s : sessions_) {
        if (s.id == id && !s.ended) {
            s.ended = true;
            s.nonce = nonce;
            // This may erase from sessions_, so s must not be used after it.
            expire(now_ms);
            return true;
        }
    }
    return false;
}

size_t PageSessions::live(const std::string &login, int64_t now_ms)
{
    expire(now_ms);
    size_t n = 0;
    for (const Session &s : sessions_)
        n += !s.ended && s.login == login ? 1u : 0u;
    return n;
}

// The first bad line refuses the whole file. users may then hold the lines before it, so it is to
// be used only when this returns true.
bool load_users(const std::string &path, std::vector<User> &users, std::string &why)
{
    users.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a path whose last
    // part is a symbolic link. The tests below use the open descriptor, so they judge the very
    // file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
        close(fd);
        why = path + ": the users file must be a regular file that its owner alone may read (mode 0600 or 0400)";
        return false;
    }
    std::string text;
    char buf[4096];
    // Reading stops once the limit is passed, so a huge file costs at most one buffer beyond 64
    // KiB.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxUsersFile;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    if (text.size() > kMaxUsersFile) {
        why = path + ": more than 64 KiB";
        return false;
    }
    unsigned number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        ++number;
        // sscanf below would stop at the NUL and ignore what follows it.
        if (line.find('\0') != std::string::npos) {
            why = path + ":" + std::to_string(number) + ": a NUL byte";
            return false;
        }
        // A comment is a line of its own: a password may hold '#'.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        // extra catches a fourth word, and also the rest of a password over 255 characters: got is
        // then 4 and the line is refused, not the password cut.
        char name[128], role[32], password[256], extra[2];
        const int got = sscanf(line.c_str(), " %127s %31s %255s %1s", name, role, password, extra);
        if (got <= 0)
            continue;
        User u;
        if (got != 3 || !role_of(role, u.role)) {
            why = path + ":" + std::to_string(number) +
                  ": expected 'USER ROLE PASSWORD', ROLE Administrator, Operator or User";
            return false;
        }
        u.name = name;
        u.password = password;
        if (find_user(users, u.name) != nullptr) {
            why = path + ":" + std::to_string(number) + ": user '" + u.name + "' a second time";
            return false;
        }
        users.push_back(u);
    }
    if (users.empty()) {
        why = path + ": no users";
        return false;
    }
    return true;
}

// The pointer leads into users and lasts until that vector changes. Names must match in case.
const User *find_user(const std::vector<User> &users, const std::string &name)
{
    for (const User &u : users)
        if (u.name == name)
            return &u;
    return nullptr;
}

bool allowed(Role role, Access access)
{
    // ONVIF's default access policy: READ_SYSTEM and READ_MEDIA for every
    // role, ACTUATE for administrators and operators, READ_SYSTEM_SECRET and
    // WRITE_SYSTEM for administrators alone.
    if (access == Access::kReadSystemSecret || access == Access::kWriteSystem)
        return role == Role::kAdministrator;
    // kPreAuth, kReadSystem and kReadMedia give true here for every role.
    return access != Access::kActuate || role != Role::kUser;
}

const char *role_name(Role role)
{
    return role == Role::kAdministrator ? "Administrator" : role == Role::kOperator ? "Operator" : "User";
}

// Expects a token whose password was verified and whose Created was found within the window. That
// age test is what stops a nonce from coming back once its slot here has expired.
ReplayCache::Verdict ReplayCache::admit(const std::string &user, const std::string &nonce, int64_t created, int64_t now)
{
    // The nonce may be of any length, so a fixed 64 bits of its hash stand for it; two nonces that
    // agree in them would count as a replay.
    const std::string digest = sha1(nonce);
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i)
        key = key << 8 | static_cast<unsigned char>(digest[i]);
    Share &share = shares_[user];
    // One pass: a replay of a nonce kept, a free slot, the oldest kept.
    size_t free_slot = kShare, oldest = kShare;
    // The scan goes on past a free slot, since the replay may lie further along. Expired slots are
    // reused before a new one is opened, and only entries still in the window compete as the
    // oldest.
    for (size_t i = 0; i < share.used; ++i) {
        const Entry &e = share.entries[i];
        if (e.created < now - kWindowMs) {
            free_slot = free_slot == kShare ? i : free_slot;
        } else if (e.key == key) {
            return Verdict::kReplay;
        } else if (oldest == kShare || e.created < share.entries[oldest].created) {
            oldest = i;
        }
    }
    // Say the share is full and its oldest entry is at 5,000: a token of 6,000 replaces it and
    // forgotten becomes 5,000. From then on a token of 5,000 or earlier is refused, the equal one
    // included, as it might be the one dropped.
    if (created <= share.forgotten)
        return Verdict::kRateExceeded; // its nonce may have been let go
    if (free_slot == kShare && share.used < kShare)
        free_slot = share.used++;
    if (free_slot == kShare) { // full: the oldest kept goes
        if (created <= share.entries[oldest].created)
            return Verdict::kRateExceeded;
        share.forgotten = share.entries[oldest].created;
        free_slot = oldest;
    }
    share.entries[free_slot] = Entry{key, created};
    return Verdict::kNew;
}

int64_t Guesses::turn(const std::string &name, int64_t now)
{
    // With the next turn at 10,000, a call at 7,000 gets 10,000 and moves the turn to 11,000. A
    // call at 4,000 would wait 6,000 ms, so it gets -1 and reserves nothing. A 0 reserves nothing
    // either: the turn then moves only if failed is called.
    const auto it = next_.find(name);
    if (it == next_.end() || it->second <= now)
        return 0;
    const int64_t at = it->second;
    if (at - now > kMaxWaitMs)
        return -1;
    it->second = at + kGapMs; // this caller's check may fail too
    return at;
}

void Guesses::failed(const std::string &name, int64_t now)
{
    int64_t &next = next_[name];
    // The turn only moves forward, so those already given to waiting callers are not handed out
    // again. A name not seen before starts from 0.
    if (next < now + kGapMs)
        next = now + kGapMs;
}

bool parse_utc(const std::string &text, int64_t &ms)
{
    int y, mo, d, h, mi, s, used = 0;
    // %n is not counted among the 6; used marks where the fraction or the zone begins.
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
        return false;
    const char *rest = text.c_str() + used;
    int64_t fraction = 0; // in ms, truncated
    if (*rest == '.') {
        ++rest;
        if (*rest < '0' || *rest > '9')
            return false;
        // ".25" gives 200 + 50. From the fourth digit on scale is 0, so a long fraction adds
        // nothing and cannot overflow.
        for (int64_t scale = 100; *rest >= '0' && *rest <= '9'; ++rest, scale /= 10)
            fraction += (*rest - '0') * scale;
    }
    if (strcmp(rest, "Z") != 0 && strcmp(rest, "+00:00") != 0)
        return false;
    // A second of 60 lets a leap second through; timegm carries it into the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    ms = static_cast<int64_t>(timegm(&tm)) * 1000 + fraction;
    return true;
}

// Tests that need no password come first and cost no turn. On kOk user points into in.users. After
// kWait the caller asks again with turn_held set and fresh clocks, and the token's age is tested
// anew, so it may have grown too old while waiting.
TokenCheck check_username_token(const Node *header, TokenCheckIn &in, const User *&user, std::string &why)
{
    user = nullptr;
    const Node *security = header != nullptr ? header->child(ns::kWsse, "Security") : nullptr;
    const Node *token = security != nullptr ? security->child(ns::kWsse, "UsernameToken") : nullptr;
    if (token == nullptr)
        return TokenCheck::kNone;
    const Node *name = token->child(ns::kWsse, "Username");
    const Node *password = token->child(ns::kWsse, "Password");
    const Node *nonce = token->child(ns::kWsse, "Nonce");
    const Node *created = token->child(ns::kWsu, "Created");
    if (name == nullptr || password == nullptr) {
        why = "the UsernameToken has no Username or Password";
        return TokenCheck::kBad;
    }
    const std::string *type = password->attr("Type");
    if (type == nullptr || *type != kDigestType) {
        why = "only a PasswordDigest is accepted: a password in the clear is refused";
        return TokenCheck::kBad;
    }
    if (nonce == nullptr || created == nullptr || nonce->text.empty()) {
        why = "a UsernameToken needs both its Nonce and its Created";
        return TokenCheck::kBad;
    }
    int64_t when = 0;
    if (!parse_utc(created->text, when)) {
        why = "the token's Created is not a UTC time";
        return TokenCheck::kBad;
    }
    // With now_ms at 1,000,000, a Created from 700,000 to 1,005,000 passes this test and the next,
    // both ends included.
    if (when > in.now_ms + ReplayCache::kAheadMs) {
        why = "the token's Created is more than 5 s ahead of the camera's clock (GetSystemDateAndTime tells it)";
        return TokenCheck::kBad;
    }
    if (when < in.now_ms - ReplayCache::kWindowMs) {
        why = "the token's Created is more than 5 minutes old";
        return TokenCheck::kBad;
    }
    // The replay cache begins empty at each start, so it cannot tell whether such a token was used
    // before.
    if (when < in.started_ms) {
        why = "the token was created before isp-onvif started: a fresh token is needed";
        return TokenCheck::kBad;
    }
    std::string nonce_bytes;
    if (!base64_decode(nonce->text, nonce_bytes) || nonce_bytes.empty()) {
        why = "the token's Nonce is not Base64";
        return TokenCheck::kBad;
    }
    const User *u = find_user(in.users, name->text);
    // Unknown names share the turn of the empty name, and fail below with the same words as a
    // wrong password.
    const std::string turn_of = u != nullptr ? u->name : std::string();
    if (!in.turn_held) {
        const int64_t at = in.guesses.turn(turn_of, in.mono_ms);
        if (at < 0) {
            why = "too many sign-ins for this user name are waiting: try again in a few seconds";
            return TokenCheck::kBusy;
        }
        if (at > 0) {
            in.wait_ms = at;
            return TokenCheck::kWait;
        }
    }
    // Base64(SHA-1(nonce ‖ created ‖ password)): the decoded nonce, Created as sent.
    const bool matches =
        u != nullptr && base64_encode(sha1(nonce_bytes + created->text + u->password)) == password->text;
    // Only this branch counts as a guess; a token refused by the cache below had the right
    // password and delays nobody.
    if (!matches) {
        in.guesses.failed(turn_of, in.mono_ms);
        why = "the user name or the password is not right";
        return TokenCheck::kBad;
    }
    // The cache gets the decoded bytes, so the same nonce spelled differently in Base64 is still a
    // replay.
    switch (in.cache.admit(u->name, nonce_bytes, when, in.now_ms)) {
    case ReplayCache::Verdict::kReplay:
        why = "the token's nonce was seen before: a replay is refused";
        return TokenCheck::kBad;
    case ReplayCache::Verdict::kRateExceeded:
        why =
            "the token rate of this user is exceeded: a token older than its latest 1024 cannot be told from a replay";
        return TokenCheck::kRate;
    case ReplayCache::Verdict::kNew:
        break;
    }
    user = u;
    return TokenCheck::kOk;
}

// The time returned may already have passed; the caller compares it with its own monotonic clock.
int64_t Backoff::delay_until(const std::string &source) const
{
    const auto it = entries_.find(source);
    return it != entries_.end() ? it->second.until : 0;
}

void Backoff::failed(const std::string &source, int64_t now_ms)
{
    Entry &e = entries_[source];
    // Capping the count at 6 keeps the shift at 5 or less: 250 << 5 is 8,000 ms, while a third
    // failure waits 250 << 2, or 1,000 ms.
    e.failures = e.failures < 6 ? e.failures + 1 : 6;
    e.until = now_ms + (int64_t{250} << (e.failures - 1)); // 0.25 s doubling, at most 8 s
    // The entry just updated runs out after now_ms, so this sweep does not take it.
    if (entries_.size() > 4096)                            // a bounded table: the sources of old failures go first
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.until < now_ms ? entries_.erase(it) : std::next(it);
    // When the first entry is source itself the second goes instead, so the failure just recorded
    // is not lost.
    while (entries_.size() > 4096) // still full: forget any, never grow
        entries_.erase(entries_.begin() == entries_.find(source) ? std::next(entries_.begin()) : entries_.begin());
}

// Dropping the entry resets the count, so the next failure waits 250 ms again.
void Backoff::succeeded(const std::string &source) { entries_.erase(source); }

} // namespace onvif

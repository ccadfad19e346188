// SPDX-License-Identifier: MIT
// libmicrohttpd's glue: requests gathered, SOAP handed to the services,
// Digest checked, failing sources slowed.
#include "http.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include <vector>

#include "clock.h"
#include "crypto.h"
#include "service.h"
#include "web.h"

namespace onvif {

namespace {

constexpr char kRealm[] = "isp-onvif";
// isp-onvif's slots, and libmicrohttpd's own table above them: a new client
// finds room while the connection that makes way for it is being closed.
constexpr unsigned kSlots = 32, kTableLimit = kSlots + 16, kPerIpLimit = 16, kConnectionTimeoutS = 15;
// A slow peer cannot hold a slot: the request head whole within 10 s (of the
// connection, or of the last answer on it), the body at 1 KiB/s or more from
// the head's end, after a 2 s grace (64 KiB in 66 s at most).
constexpr int64_t kHeadDeadlineMs = 10000, kBodyGraceMs = 2000, kBodyBytesPerS = 1024;
// The Digest nonce table's slots. libmicrohttpd picks a slot by its text's
// hash modulo this size; the hash XORs the characters a word apart, whose
// low bits are few for hex text, so a power of two would use one slot in
// eight. A prime takes every bit of the hash.
constexpr unsigned kNonceSlots = 1021;
constexpr int64_t kPushedOutWaitMs = 1100; // past the nonce clock's next second
constexpr char kSoapType[] = "application/soap+xml; charset=utf-8";

// A connection, from libmicrohttpd's notification to its close: what it is
// waiting for, and since when.
struct Conn {
    enum Phase { kHead, kBody, kBusy };
    MHD_Connection *conn = nullptr;
    int fd = -1;
    int64_t opened = 0;
    Phase phase = kHead;
    bool served = false;  // a request answered on it: while kHead it is an idle keep-alive
    bool closing = false; // shut down by isp-onvif; libmicrohttpd closes it next
    int64_t since = 0;    // kHead: the head's wait began; kBody: the body's
    uint64_t body_bytes = 0;
    int64_t deadline() const
    {
        if (phase == kHead)
            return since + kHeadDeadlineMs;
        if (phase == kBody)
            return since + kBodyGraceMs + static_cast<int64_t>(body_bytes * 1000 / kBodyBytesPerS);
        return INT64_MAX;
    }
};

struct Request {
    std::string url, method, body;
    bool too_big = false;
    bool delayed = false; // suspended once (back-off, or a nonce pushed out): not again
    bool answered = false;
    bool turn_held = false; // waited its turn of the guess bound: its check runs now
    SoapResult held;        // a Set's answer, given once the Set is in the settings file
    // The Authorization header's verdict, taken once and kept across a suspension.
    bool checked = false, pushed_out = false;
    HttpCredentials credentials = HttpCredentials::kNone;
    const User *user = nullptr;
};

std::string address_of(const struct sockaddr *sa)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (sa == nullptr)
        return buf;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, sizeof buf);
    return buf;
}

// "http://ADDR:PORT": the address the client reached.
std::string local_base(MHD_Connection *conn)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (info == nullptr || getsockname(info->connect_fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return "http://127.0.0.1";
    const auto *sa = reinterpret_cast<const sockaddr *>(&ss);
    const unsigned port = sa->sa_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port)
                                                   : ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
    const std::string addr = address_of(sa);
    return "http://" + (sa->sa_family == AF_INET6 ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
}

bool is_api(const std::string &url) { return url.compare(0, 7, "/onvif/") != 0; }

// The framing headers, counted: a body is read one way only.
struct Framing {
    int lengths = 0, encodings = 0;
    bool chunked = true, digits = true;
    // Every header name a token, and none a framing header's with more after
    // it: libmicrohttpd joins a folded line to the name before it, so that
    // "Content-Length: 5" then " X" is a header "Content-LengthX" to it, and
    // no body, where a proxy that unfolds the line reads five bytes.
    bool names = true;
};

bool lengthened(const char *key, const char *name)
{
    const size_t n = strlen(name);
    return strncasecmp(key, name, n) == 0 && key[n] != '\0';
}

bool is_token(const char *s)
{
    static const char kMarks[] = "!#$%&'*+-.^_`|~";
    for (const char *c = s; *c != '\0'; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && strchr(kMarks, *c) == nullptr)
            return false;
    return *s != '\0';
}

MHD_Result count_framing(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto &f = *static_cast<Framing *>(cls);
    const char *v = value != nullptr ? value : "";
    f.names = f.names && is_token(key) && !lengthened(key, MHD_HTTP_HEADER_CONTENT_LENGTH) &&
              !lengthened(key, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        ++f.lengths;
        f.digits = f.digits && v[0] != '\0' && strspn(v, "0123456789") == strlen(v);
    } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
        ++f.encodings;
        f.chunked = f.chunked && strcasecmp(v, "chunked") == 0;
    }
    return MHD_YES;
}

// Why the request's framing is refused, or null: more than one length, a
// length beside a transfer coding, a coding other than chunked. Request
// smuggling needs two readers that frame one request two ways.
const char *framing_refusal(MHD_Connection *conn)
{
    Framing f;
    MHD_get_connection_values(conn, MHD_HEADER_KIND, count_framing, &f);
    if (!f.names)
        return "a header line folded onto the one before, or a header name that is no token";
    if (f.lengths > 1)
        return "more than one Content-Length";
    if (f.lengths == 1 && f.encodings > 0)
        return "both Content-Length and Transfer-Encoding";
    if (f.encodings > 1 || !f.chunked)
        return "a Transfer-Encoding other than chunked";
    if (!f.digits)
        return "a Content-Length that is not a number";
    return nullptr;
}

} // namespace

struct Http::Impl {
    MHD_Daemon *mhd = nullptr;
    Daemon *d = nullptr;
    Web *web = nullptr;
    MHD_DigestAuthAlgorithm algo = MHD_DIGEST_ALG_SHA256;
    unsigned char random[32];
    struct Suspended {
        MHD_Connection *conn;
        int64_t resume_at;
        bool pull; // a PullMessages: resumed too when a message comes
    };
    std::vector<Suspended> suspended;
    std::vector<Conn *> conns; // in the order they came

    static Conn *conn_of(MHD_Connection *conn)
    {
        const MHD_ConnectionInfo *ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return ci != nullptr ? static_cast<Conn *>(ci->socket_context) : nullptr;
    }

    static void close_conn(Conn &c)
    {
        c.closing = true;
        shutdown(c.fd, SHUT_RDWR); // libmicrohttpd sees the end and closes it
    }

    // A new connection past the slots: an idle keep-alive one makes way, or
    // else the oldest still sending its request. One whose request is being
    // answered (a long poll, an event stream) never does.
    void make_room(const Conn &fresh)
    {
        size_t open = 0;
        Conn *idle = nullptr, *slow = nullptr;
        for (Conn *c : conns) {
            if (c->closing)
                continue;
            ++open;
            if (c == &fresh || c->phase == Conn::kBusy)
                continue;
            if (c->phase == Conn::kHead && c->served) {
                if (idle == nullptr || c->since < idle->since)
                    idle = c;
            } else if (slow == nullptr || c->opened < slow->opened) {
                slow = c;
            }
        }
        if (open > kSlots && (idle != nullptr || slow != nullptr))
            close_conn(idle != nullptr ? *idle : *slow);
    }

    void sweep(int64_t now)
    {
        for (Conn *c : conns)
            if (!c->closing && now >= c->deadline())
                close_conn(*c);
    }

    int64_t next_deadline() const
    {
        int64_t at = INT64_MAX;
        for (const Conn *c : conns)
            if (!c->closing && c->deadline() < at)
                at = c->deadline();
        return at;
    }

    void suspend_until(MHD_Connection *conn, int64_t at, bool pull = false)
    {
        MHD_suspend_connection(conn);
        suspended.push_back({conn, at, pull});
    }

    MHD_Result respond(MHD_Connection *conn, int status, const std::string &body, const char *type, bool challenge,
                       bool stale, int retry_after_s = 0, bool close = false)
    {
        MHD_Response *r =
            MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        if (retry_after_s > 0)
            MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(retry_after_s).c_str());
        if (close)
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
        MHD_Result ret;
        if (challenge)
            ret = MHD_queue_auth_fail_response2(conn, kRealm, "isp-onvif", r, stale ? MHD_YES : MHD_NO, algo);
        else
            ret = MHD_queue_response(conn, static_cast<unsigned>(status), r);
        MHD_destroy_response(r);
        return ret;
    }

    // A refusal before the request is parsed: JSON for the page's paths, a
    // fault for ONVIF's.
    MHD_Result refuse(MHD_Connection *conn, const std::string &url, int status, const std::string &reason,
                      int retry_after_s = 0, bool close = false)
    {
        if (!is_api(url)) {
            const SoapResult r = http_fault(status, reason);
            return respond(conn, r.status, r.body, kSoapType, false, false, retry_after_s, close);
        }
        return respond(conn, status, json_message(reason), "application/json", false, false, retry_after_s, close);
    }

    MHD_Result respond_too_large(MHD_Connection *conn, const std::string &url)
    {
        return refuse(conn, url, 413, "the request body is more than 64 KiB");
    }

    // The guess bound's turn for the Digest header's user name: 0 to check
    // now, a monotonic ms to wait for, -1 when too many wait.
    int64_t digest_turn(MHD_Connection *conn, Request &req, int64_t now)
    {
        if (req.turn_held ||
            MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION) == nullptr)
            return 0;
        char *name = MHD_digest_auth_get_username(conn);
        const User *user = name != nullptr ? find_user(d->users, name) : nullptr;
        MHD_free(name);
        return d->guesses.turn(user != nullptr ? user->name : std::string(), now);
    }

    // The Authorization header's Digest, checked against the users file.
    HttpCredentials check_digest(MHD_Connection *conn, Request &req, const User *&user, int64_t now)
    {
        const char *header = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
        if (header == nullptr)
            return HttpCredentials::kNone;
        char *name = MHD_digest_auth_get_username(conn);
        if (name == nullptr)
            return HttpCredentials::kWrong; // another scheme, or no user name
        user = find_user(d->users, name);
        MHD_free(name);
        if (user == nullptr) {
            d->guesses.failed(std::string(), now);
            return HttpCredentials::kWrong;
        }
        const int rc = MHD_digest_auth_check2(conn, kRealm, user->name.c_str(), user->password.c_str(),
                                              d->cfg.nonce_lifetime_s, algo);
        if (rc == MHD_YES)
            return HttpCredentials::kOk;
        // libmicrohttpd answers "no" alike for a wrong password and for a
        // nonce count used already or pushed out of its table, which a
        // browser's parallel requests meet. A right answer is a stale nonce:
        // the client is sent a fresh one, not told its password is wrong.
        const bool right = rc != MHD_INVALID_NONCE &&
                           digest_answer_right(header, req.method, req.url, kRealm, user->password, d->cfg.digest_md5);
        if (rc != MHD_INVALID_NONCE && !right)
            d->guesses.failed(user->name, now);
        user = nullptr;
        req.pushed_out = right;
        return rc == MHD_INVALID_NONCE || right ? HttpCredentials::kStale : HttpCredentials::kWrong;
    }

    MHD_Result handle(MHD_Connection *conn, Request &req)
    {
        if (!req.held.pull_id.empty()) { // a PullMessages waiting for a message
            if (!pull_outcome(*d, req.held, monotonic_ms(), wall_ms())) {
                suspend_until(conn, req.held.pull_until_ms, true);
                return MHD_YES;
            }
            req.answered = true;
            return respond(conn, req.held.status, req.held.body, kSoapType, false, false);
        }
        if (req.held.save_id != 0) { // a Set waiting for its write
            if (!save_outcome(*d, req.held.save_id, req.held)) {
                suspend_until(conn, req.held.save_due_ms);
                return MHD_YES;
            }
            req.answered = true;
            return respond(conn, req.held.status, req.held.body, kSoapType, false, false);
        }
        const MHD_ConnectionInfo *ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const std::string source = address_of(ci != nullptr ? ci->client_addr : nullptr);
        const int64_t now = monotonic_ms();
        // A source that keeps failing waits, its connection suspended.
        const int64_t until = d->backoff.delay_until(source);
        if (!req.delayed && until > now) {
            req.delayed = true;
            suspend_until(conn, until);
            return MHD_YES;
        }
        if (req.too_big) {
            req.answered = true;
            return respond_too_large(conn, req.url);
        }
        if (!req.checked) {
            // At most one failed check a second for a user name: the others wait their turn.
            const int64_t turn = digest_turn(conn, req, now);
            if (turn < 0) {
                req.answered = true;
                return refuse(conn, req.url, 503, "too many sign-ins for this user name are waiting", 5);
            }
            if (turn > 0) {
                req.turn_held = true;
                suspend_until(conn, turn);
                return MHD_YES;
            }
            req.checked = true;
            req.credentials = check_digest(conn, req, req.user, now);
        }
        // A right answer whose nonce lost its slot in the table (nonces are
        // kept by a hash of their text, one per slot) is answered after a
        // second: the fresh nonce is then of a later second and lands in
        // another slot. Answered at once, two clients whose nonces share a
        // slot would push each other out until the browser gives up.
        if (!req.delayed && req.pushed_out) {
            req.delayed = true;
            suspend_until(conn, now + kPushedOutWaitMs);
            return MHD_YES;
        }
        HttpAuth http;
        http.check = [&req](const User *&user) {
            user = req.user;
            return req.credentials;
        };
        http.mono_ms = now;
        http.turn_held = req.turn_held;
        http.source = source;
        if (is_api(req.url)) {
            req.answered = true;
            if (web == nullptr)
                return respond(conn, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain", false, false);
            WebHttp page{&http, source, local_base(conn), [this, conn](const std::string &body, bool stale) {
                             return respond(conn, MHD_HTTP_UNAUTHORIZED, body, "application/json", true, stale) ==
                                    MHD_YES;
                         }};
            return web_request(*web, conn, req.url, req.method, req.body, page) ? MHD_YES : MHD_NO;
        }
        if (req.method != "POST") {
            req.answered = true;
            return respond(conn, MHD_HTTP_METHOD_NOT_ALLOWED, "SOAP is posted\n", "text/plain", false, false);
        }
        const SoapResult r = handle_soap(*d, req.url, req.body, local_base(conn), http, wall_ms());
        if (r.wait_ms > 0) { // a UsernameToken's turn of the guess bound
            req.turn_held = true;
            suspend_until(conn, r.wait_ms);
            return MHD_YES;
        }
        if (r.failed_auth)
            d->backoff.failed(source, now);
        else if (r.status < 400)
            d->backoff.succeeded(source);
        if (r.save_id != 0) {
            req.held = r;
            suspend_until(conn, r.save_due_ms);
            return MHD_YES;
        }
        if (!r.pull_id.empty()) {
            req.held = r;
            suspend_until(conn, r.pull_until_ms, true);
            return MHD_YES;
        }
        req.answered = true;
        return respond(conn, r.status, r.body, kSoapType, r.challenge, r.stale, r.retry_after_s);
    }
};

namespace {

MHD_Result on_request(void *cls, MHD_Connection *conn, const char *url, const char *method, const char *,
                      const char *upload_data, size_t *upload_data_size, void **con_cls)
{
    auto &impl = *static_cast<Http::Impl *>(cls);
    Conn *c = Http::Impl::conn_of(conn);
    if (*con_cls == nullptr) {
        auto *req = new Request;
        req->url = url;
        req->method = method;
        *con_cls = req;
        if (c != nullptr) { // the head is in: the body's clock starts
            c->phase = Conn::kBody;
            c->since = monotonic_ms();
            c->body_bytes = 0;
        }
        const auto answered_early = [c, req](MHD_Result r) {
            req->answered = true;
            if (c != nullptr)
                c->phase = Conn::kBusy;
            return r;
        };
        if (const char *why = framing_refusal(conn))
            return answered_early(impl.refuse(conn, req->url, 400, std::string("the request has ") + why, 0, true));
        // A body announced as too large is answered before it is read, so no
        // client waits for "100 Continue" in vain.
        const char *length = MHD_lookup_connection_value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr && strtoull(length, nullptr, 10) > Http::kMaxBody) {
            req->too_big = true;
            return answered_early(impl.respond_too_large(conn, req->url));
        }
        return MHD_YES;
    }
    auto &req = *static_cast<Request *>(*con_cls);
    if (req.answered && *upload_data_size == 0)
        return MHD_YES;
    if (*upload_data_size != 0) {
        if (c != nullptr)
            c->body_bytes += *upload_data_size;
        if (req.body.size() + *upload_data_size > Http::kMaxBody)
            req.too_big = true;
        else if (!req.answered)
            req.body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (c != nullptr)
        c->phase = Conn::kBusy;
    return impl.handle(conn, req);
}

void on_completed(void *, MHD_Connection *conn, void **con_cls, MHD_RequestTerminationCode)
{
    delete static_cast<Request *>(*con_cls);
    *con_cls = nullptr;
    if (Conn *c = Http::Impl::conn_of(conn)) { // kept alive: the next head's clock starts
        c->phase = Conn::kHead;
        c->served = true;
        c->since = monotonic_ms();
    }
}

void on_connection(void *cls, MHD_Connection *conn, void **socket_context, MHD_ConnectionNotificationCode toe)
{
    auto &impl = *static_cast<Http::Impl *>(cls);
    if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *ci = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CONNECTION_FD);
        const int64_t now = monotonic_ms();
        auto *c = new Conn;
        c->conn = conn;
        c->fd = ci != nullptr ? ci->connect_fd : -1;
        c->opened = c->since = now;
        *socket_context = c;
        impl.conns.push_back(c);
        impl.make_room(*c);
        return;
    }
    auto *c = static_cast<Conn *>(*socket_context);
    for (size_t i = 0; i < impl.conns.size(); ++i)
        if (impl.conns[i] == c)
            impl.conns.erase(impl.conns.begin() + static_cast<std::ptrdiff_t>(i));
    delete c;
    *socket_context = nullptr;
}

} // namespace

bool Http::start(int listen_fd, Daemon &d, Web *web, std::string &why)
{
    impl_ = new Impl;
    impl_->d = &d;
    impl_->web = web;
    impl_->algo = d.cfg.digest_md5 ? MHD_DIGEST_ALG_MD5 : MHD_DIGEST_ALG_SHA256;
    if (!random_bytes(impl_->random, sizeof impl_->random)) {
        why = "no random bytes for the Digest nonces";
        return false;
    }
    impl_->mhd =
        MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, on_request,
                         impl_, MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_CONNECTION_LIMIT, kTableLimit,
                         MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerIpLimit, MHD_OPTION_CONNECTION_TIMEOUT,
                         kConnectionTimeoutS, MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr,
                         MHD_OPTION_NOTIFY_CONNECTION, on_connection, impl_, MHD_OPTION_DIGEST_AUTH_RANDOM,
                         sizeof impl_->random, impl_->random, MHD_OPTION_NONCE_NC_SIZE, kNonceSlots, MHD_OPTION_END);
    if (impl_->mhd == nullptr) {
        why = "the HTTP server did not start";
        return false;
    }
    return true;
}

void Http::stop()
{
    if (impl_ == nullptr)
        return;
    if (impl_->mhd != nullptr) {
        for (const auto &s : impl_->suspended)
            MHD_resume_connection(s.conn);
        if (impl_->web != nullptr)
            web_close_streams(*impl_->web);
        MHD_stop_daemon(impl_->mhd);
    }
    delete impl_;
    impl_ = nullptr;
}

int Http::fd() const
{
    const MHD_DaemonInfo *info = MHD_get_daemon_info(impl_->mhd, MHD_DAEMON_INFO_EPOLL_FD);
    return info != nullptr ? info->epoll_fd : -1;
}

int64_t Http::timeout_ms()
{
    int64_t best = -1;
    MHD_UNSIGNED_LONG_LONG t = 0;
    if (MHD_get_timeout(impl_->mhd, &t) == MHD_YES)
        best = static_cast<int64_t>(t);
    const int64_t now = monotonic_ms();
    for (const auto &s : impl_->suspended) {
        const int64_t wait = s.resume_at > now ? s.resume_at - now : 0;
        if (best < 0 || wait < best)
            best = wait;
    }
    if (impl_->web != nullptr) {
        const int64_t w = web_timeout_ms(*impl_->web, now);
        if (w >= 0 && (best < 0 || w < best))
            best = w;
    }
    const int64_t due = impl_->next_deadline();
    if (due != INT64_MAX && (best < 0 || due - now < best))
        best = due > now ? due - now : 0;
    return best;
}

void Http::run(int64_t now_ms)
{
    auto &s = impl_->suspended;
    const bool messages = impl_->d->events.take_wake(); // the waiting PullMessages look again
    for (size_t i = 0; i < s.size();) {
        if (s[i].resume_at <= now_ms || (messages && s[i].pull)) {
            MHD_resume_connection(s[i].conn);
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (impl_->web != nullptr)
        web_tick(*impl_->web, now_ms);
    impl_->sweep(now_ms);
    MHD_run(impl_->mhd);
}

} // namespace onvif

// SPDX-License-Identifier: MIT
// isp-onvif: the camera's imaging settings for ONVIF clients. A process of
// its own, reaching the camera application only through its control socket:
// the process that parses what the network sends is not the one that owns
// the ISP. It binds its ports, drops to an unprivileged user and refuses to
// go on as root.
#include <arpa/inet.h>
#include <errno.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "clock.h"
#include "config.h"
#include "discovery.h"
#include "http.h"
#include "service.h"
#include "socket_link.h"
#include "web.h"

#ifndef QZADV_ONVIF_VERSION
// Starts the ONVIF daemon and runs its single poll loop until a stopping signal. Start-up has a
// fixed order: options and users are read, the listening socket and discovery are opened, the
// process changes to its unprivileged user, and then the signals, the link to the camera
// application and the HTTP server are set up. One Daemon object holds the configuration, users,
// settings and waiting saves, and the loop hands it to the parts in turn. Each pass asks the parts
// when they are next due, polls four descriptors and serves what is ready.
#define QZADV_ONVIF_VERSION "0"
#endif

namespace onvif {
namespace {

constexpr int kRewatchMs = 1000; // how soon to watch again once the application went

// ADDR:PORT (or [ADDR6]:PORT), numeric: bound and listening, the port it got.
int bind_listen(const std::string &listen, std::string &host, uint16_t &port, std::string &why)
{
    // The last colon splits address from port, so an IPv6 address may hold colons of its own:
    // "[::1]:8080" gives host "[::1]", then "::1" without its brackets, and service "8080". A
    // colon at either end leaves one part empty and is refused.
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) {
        why = "--listen is ADDR:PORT, as 0.0.0.0:80";
        return -1;
    }
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string service = listen.substr(colon + 1);
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags keep getaddrinfo from asking a name server, so start-up cannot hang on DNS
    // and a host name is refused.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        why = "--listen " + listen + ": not a numeric address and port";
        return -1;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        // The text is built before freeaddrinfo and close, either of which may change errno.
        why = "--listen " + listen + ": " + strerror(errno);
        freeaddrinfo(found);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    freeaddrinfo(found);
    // With port 0 the kernel picks a free one, so the port is read back from the socket: discovery
    // and the printed line need the real number.
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
                                    : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    return fd;
}

// A UsernameToken Created before the start may have been seen by an
// earlier run: it is refused, so the replay cache needs no file. Serving
// starts on the wall clock's next whole second, the boundary that clients
// which take the camera's time in whole seconds never date a token before.
void start_on_a_second(Daemon &d)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // At 12.3 s on the wall clock this is 13.0 s, and at exactly 12.0 s it is 13.0 s too, so the
    // wait is at most about a second.
    struct timespec at = {now.tv_sec + 1, 0};
    // clock_nanosleep returns its error instead of setting errno. The time is absolute, so after
    // an interrupting signal the same call goes on to the same second.
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    // Kept on the monotonic clock; started_ms() in service.cpp turns it back into wall time for
    // the token check.
    d.started_mono_ms = monotonic_ms();
}

bool number(const std::string &s, unsigned long &v)
{
    // Digits alone: strtoul by itself would take spaces, a sign or trailing text. Nine digits end
    // at 999999999, which fits a 32-bit id without overflow.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9)
        return false;
    v = strtoul(s.c_str(), nullptr, 10);
    return true;
}

// --user NAME (with the user's groups) or UID:GID (that group alone); then no
// way back to root, and no gaining privileges through an exec.
// --user's NAME or UID:GID as ids; `by_name` when a name (its groups then
// come from the group file).
bool resolve_user(const std::string &who, uid_t &uid, gid_t &gid, bool &by_name, std::string &why)
{
    const size_t colon = who.find(':');
    unsigned long u = 0, g = 0;
    by_name = false;
    if (colon != std::string::npos) {
        if (!number(who.substr(0, colon), u) || !number(who.substr(colon + 1), g)) {
            why = "--user is NAME or UID:GID";
            return false;
        }
        uid = static_cast<uid_t>(u);
        gid = static_cast<gid_t>(g);
    } else {
        // The strings of pw lie in buf, which ends with this block, so only the two ids are copied
        // out.
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (getpwnam_r(who.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) {
            why = "--user " + who + ": no such user";
            return false;
        }
        uid = pw.pw_uid;
        gid = pw.pw_gid;
        by_name = true;
    }
    // Both forms come through here, so 0:GID is refused like a name whose uid is 0.
    if (uid == 0) {
        why = "--user names root: isp-onvif runs unprivileged";
        return false;
    }
    return true;
}

bool drop_privileges(const std::string &who, std::string &why)
{
    uid_t uid;
    gid_t gid;
    bool by_name = false;
    if (!resolve_user(who, uid, gid, by_name, why))
        return false;
    // Groups first, then gid, then uid: once setuid has given up root, the process may no longer
    // change its groups. For UID:GID the supplementary groups are emptied, or those of the
    // starting root would stay.
    if (geteuid() == 0) {
        const int groups = by_name ? initgroups(who.c_str(), gid) : setgroups(0, nullptr);
        if (groups != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            why = "--user " + who + ": cannot change to it: " + strerror(errno);
            return false;
        }
    } else if (geteuid() != uid || getegid() != gid) {
        // Started without root, the option is accepted only if uid and gid are already the ones it
        // names.
        why = "--user " + who + ": only root can change to another user";
        return false;
    }
    // Here success is the failure: the change must have replaced the real, effective and saved
    // ids, so that neither call can bring 0 back.
    if (setuid(0) == 0 || seteuid(0) == 0) {
        why = "--user " + who + ": root could be regained";
        return false;
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return true;
}

std::string machine_id()
{
    // The first file that yields a word wins; an unreadable or empty one is passed over. An empty
    // result is allowed, and run() then has the uuid built from the name alone.
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (in >> id && !id.empty())
            return id;
    }
    return std::string();
}

// The scopes told on every interface (each adds its MAC's).
std::vector<std::string> scopes(const Config &cfg)
{
    std::vector<std::string> out;
    for (const Scope &s : device_scopes(cfg, ""))
        out.push_back(s.uri);
    return out;
}

// --check-config: what the options and the users file say, as isp-onvif
// would act on them; nothing is bound, opened or changed. 0, or 1 when the
// user to run as does not resolve.
int check_config(const Config &c, const std::vector<User> &users)
{
    std::string why;
    uid_t uid = 0;
    gid_t gid = 0;
    bool by_name = false;
    if (!c.user.empty() && !resolve_user(c.user, uid, gid, by_name, why)) {
        fprintf(stderr, "isp-onvif: %s\n", why.c_str());
        return 1;
    }
    // Indexed by Role's value, so the three roles must be numbered 0 to 2; the loop below turns
    // each index back into its name.
    unsigned roles[3] = {0, 0, 0};
    for (const User &u : users)
        ++roles[static_cast<int>(u.role)];
    printf("isp-onvif %s: the configuration reads\n", QZADV_ONVIF_VERSION);
    printf("  control socket  %s\n", c.connect.c_str());
    printf("  listen          %s\n", c.listen.c_str());
    printf("  users           %s: %zu (", c.users.c_str(), users.size());
    for (int r = 0; r < 3; ++r)
        printf("%s%u %s", r > 0 ? ", " : "", roles[r], role_name(static_cast<Role>(r)));
    printf(")\n");
    if (c.user.empty())
        printf("  runs as         the user that starts it\n");
    else
        printf("  runs as         %s (uid %u, gid %u), once bound\n", c.user.c_str(), static_cast<unsigned>(uid),
               static_cast<unsigned>(gid));
    printf("  discovery       ");
    if (c.interfaces.empty())
        printf("off (no --interface)\n");
    for (size_t i = 0; i < c.interfaces.size(); ++i)
        printf("%s%s", i > 0 ? ", " : "on ", c.interfaces[i].c_str());
    if (!c.interfaces.empty())
        printf("\n");
    for (const std::string &s : scopes(c))
        printf("  scope           %s\n", s.c_str());
    printf("  video           %ux%u@%u %s; stream URI %s; snapshot URI %s\n", static_cast<unsigned>(c.width),
           static_cast<unsigned>(c.height), static_cast<unsigned>(c.fps), c.encoding.c_str(),
           c.stream_uri.empty() ? "none" : c.stream_uri.c_str(),
           c.snapshot_uri.empty() ? "none" : c.snapshot_uri.c_str());
    printf("  NTP servers     ");
    for (size_t i = 0; i < c.ntp_servers.size(); ++i)
        printf("%s%s", i > 0 ? ", " : "", c.ntp_servers[i].c_str());
    printf("%s\n", c.ntp_servers.empty() ? "none told (GetNTP answers an empty list)" : "");
    printf("  HTTP Digest     %s, nonces good for %u s\n", c.digest_md5 ? "MD5" : "SHA-256",
           static_cast<unsigned>(c.nonce_lifetime_s));
    printf("  tuning page     %s\n", c.web_root.empty() ? "built in" : c.web_root.c_str());
    return 0;
}

int run(int argc, char **argv)
{
    Daemon d;
    std::string why;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage(), stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("isp-onvif %s\n", QZADV_ONVIF_VERSION);
            return 0;
        }
    }
    if (!parse_config(argc, argv, d.cfg, why)) {
        fprintf(stderr, "isp-onvif: %s\n%s", why.c_str(), usage());
        return 2;
    }
    if (geteuid() == 0 && d.cfg.user.empty()) {
        fprintf(stderr, "isp-onvif: refusing to run as root: name an unprivileged user with --user\n");
        return 1;
    }
    // Read first with the starting user's rights. A SIGHUP reads the file again as the user
    // changed to, which therefore needs read access too.
    if (!load_users(d.cfg.users, d.users, why)) {
        fprintf(stderr, "isp-onvif: %s\n", why.c_str());
        return 1;
    }
    if (d.cfg.check_only)
        return check_config(d.cfg, d.users);
    std::string host;
    uint16_t port = 0;
    // Comes before the change of user, since a port below 1024 normally needs root.
    const int listen_fd = bind_listen(d.cfg.listen, host, port, why);
    if (listen_fd < 0) {
        fprintf(stderr, "isp-onvif: %s\n", why.c_str());
        return 1;
    }
    const std::string id = machine_id();
    if (id.empty())
        fprintf(stderr, "isp-onvif: no /etc/machine-id: the endpoint reference comes from the name alone\n");
    d.uuid = endpoint_uuid(id, d.cfg.name);
    d.version = QZADV_ONVIF_VERSION;
    Endpoint e;
    e.address = d.uuid;
    e.scopes = scopes(d.cfg);
    e.http_port = port;
    e.http_host = host;
    Discovery discovery;
    if (!discovery.start(e, d.cfg.interfaces, why)) {
        fprintf(stderr, "isp-onvif: %s\n", why.c_str());
        return 1;
    }
    if (!d.cfg.user.empty() && !drop_privileges(d.cfg.user, why)) {
        fprintf(stderr, "isp-onvif: %s\n", why.c_str());
        return 1;
    }
    if (geteuid() == 0 || getuid() == 0) {
        fprintf(stderr, "isp-onvif: refusing to run as root once the ports are bound\n");
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&signals, s);
    // The signals must be blocked for signalfd to receive them; otherwise their default action
    // would end the process before the Sets still waiting are written.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    Link link(d.cfg.connect);
    LinkBackend backend(link);
    // Daemon only borrows the backend. Both it and the link live in this frame until the loop and
    // the last persist() are over.
    d.backend = &backend;
    Web *web = web_create(d);
    start_on_a_second(d);
    Http http;
    if (signal_fd < 0 || !http.start(listen_fd, d, web, why)) {
        fprintf(stderr, "isp-onvif: %s\n", signal_fd < 0 ? "cannot take its signals" : why.c_str());
        return 1;
    }
    printf("isp-onvif: listening on %s:%u\n",
           host.find(':') != std::string::npos ? ("[" + host + "]").c_str() : host.c_str(),
           static_cast<unsigned>(port));
    fflush(stdout);

    int64_t rewatch_at = 0;
    for (bool running = true; running;) {
        const int64_t now = monotonic_ms();
        if (link.watch_fd() < 0 && now >= rewatch_at) {
            if (link.watch())
                d.on_event("lost"); // whatever changed while no one watched
            else
                rewatch_at = now + kRewatchMs;
        }
        // The shortest wait wins, and a negative one means nothing is due. With 4000 from HTTP, -1
        // from the events and 250 from a waiting save, the poll lasts at most 250 ms.
        int64_t timeout = http.timeout_ms();
        const int64_t values = events_tick(d, now, wall_ms());
        if (values >= 0 && (timeout < 0 || values < timeout))
            timeout = values;
        const int64_t save = save_due_in(d, now);
        if (save >= 0 && (timeout < 0 || save < timeout))
            timeout = save;
        if (link.watch_fd() < 0) {
            const int64_t w = rewatch_at > now ? rewatch_at - now : 0;
            if (timeout < 0 || w < timeout)
                timeout = w;
        }
        // poll skips a negative descriptor and leaves its revents 0, so a link that is not being
        // watched needs no case of its own.
        struct pollfd p[4] = {
            {http.fd(), POLLIN, 0}, {signal_fd, POLLIN, 0}, {discovery.fd(), POLLIN, 0}, {link.watch_fd(), POLLIN, 0}};
        // Capped at a minute, which also keeps the int64_t within an int.
        const int n = poll(p, 4, timeout < 0 ? -1 : static_cast<int>(timeout > 60000 ? 60000 : timeout));
        if (n < 0 && errno != EINTR) {
            fprintf(stderr, "isp-onvif: poll: %s\n", strerror(errno));
            break;
        }
        if (p[1].revents & POLLIN) {
            struct signalfd_siginfo si;
            // The descriptor does not block, so this reads until the queue is empty. SIGHUP
            // reloads the users; the other three end the loop after the current pass.
            while (read(signal_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo != SIGHUP) {
                    running = false;
                    continue;
                }
                // Read into a list of its own and swapped in only on success, so a broken file
                // leaves the present sign-ins working.
                std::vector<User> users;
                if (load_users(d.cfg.users, users, why)) {
                    d.users.swap(users);
                    fprintf(stderr, "isp-onvif: %s read again: %zu users\n", d.cfg.users.c_str(), d.users.size());
                } else {
                    fprintf(stderr, "isp-onvif: %s; the users as they were are kept\n", why.c_str());
                }
            }
        }
        // Any event counts, not just POLLIN: an application that went away can show as a hang-up
        // alone.
        if (p[3].revents != 0) {
            std::vector<std::string> events;
            const bool watching = link.read_events(events);
            for (const std::string &ev : events) {
                d.on_event(ev);
                web_event(*web, ev);
            }
            d.events.flush(wall_ms()); // the settings changed together, told as one message
            // The pause before the next try keeps the loop from spinning on an application that is
            // down.
            if (!watching) {
                d.on_event("lost");
                rewatch_at = monotonic_ms() + kRewatchMs;
            }
        }
        if (p[2].revents & POLLIN)
            discovery.run(monotonic_ms());
        // The Sets due are written before their answers are resumed.
        const int64_t at = monotonic_ms();
        persist(d, at);
        http.run(at);
    }
    // The Sets waiting are written now: they last, though the stop ends
    // their connections unanswered.
    persist(d, INT64_MAX);
    discovery.stop();
    // The server stops before the page is destroyed, since it was given the pointer to it.
    http.stop();
    web_destroy(web);
    return 0;
}

} // namespace
} // namespace onvif

int main(int argc, char **argv) { return onvif::run(argc, argv); }

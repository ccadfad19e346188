// SPDX-License-Identifier: MIT
// A load client for isp-onvif: one keep-alive connection, one request at a
// time, authenticated with HTTP Digest (the nonce of one challenge, its
// count going up) or a fresh UsernameToken each. Prints the rate and the
// latencies. wrk's Lua has no hashes and h2load cannot answer a Digest
// challenge, so this computes them with the same library isp-onvif uses.
//
//   onvif_load PORT get|set digest|token SECONDS [USER PASSWORD]
#include <arpa/inet.h>
#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Seconds on the monotonic clock, so that setting the wall clock during a run disturbs neither the
// latencies nor the end time. Only differences between two results mean something.
double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Digest authentication chains its hashes as lower-case hex text, whereas the UsernameToken needs
// the raw bytes to encode in base64; hex picks between the two.
std::string hash(mbedtls_md_type_t type, const std::string &s, bool hex)
{
    // 64 bytes hold a SHA-512 result, well above the MD5, SHA-1 and SHA-256 asked for here.
    unsigned char out[64];
    const mbedtls_md_info_t *md = mbedtls_md_info_from_type(type);
    mbedtls_md(md, reinterpret_cast<const unsigned char *>(s.data()), s.size(), out);
    const size_t n = mbedtls_md_get_size(md);
    if (!hex)
        return std::string(reinterpret_cast<char *>(out), n);
    std::string h;
    // Two hex digits and the terminator.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", out[i]);
        h += b;
    }
    return h;
}

std::string base64(const std::string &s)
{
    // The encoder also writes a terminator, so the buffer takes inputs of up to 189 bytes (252
    // characters and the NUL). A SHA-1 digest of 20 bytes becomes 28 characters. n does not count
    // the terminator.
    unsigned char out[256];
    size_t n = 0;
    mbedtls_base64_encode(out, sizeof out, &n, reinterpret_cast<const unsigned char *>(s.data()), s.size());
    return std::string(reinterpret_cast<char *>(out), n);
}

// headers holds the status line too, and ends before the blank line.
struct Response {
    int status = 0;
    std::string headers, body;
};

// Owns one socket for the whole run. Requests are not pipelined: post sends one and waits for its
// complete answer. A failed connect, send or receive ends the program, so a returned Response is a
// whole one.
class Connection {
  public:
    explicit Connection(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        // Without this, Nagle's algorithm could hold back the tail of a request until earlier data
        // is acknowledged, and the wait would show up as server latency.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            perror("connect");
            exit(1);
        }
    }
    ~Connection() { close(fd_); }

    Response post(const std::string &path, const std::string &body, const std::string &auth)
    {
        std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n";
        if (!auth.empty())
            req += "Authorization: " + auth + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // send may take part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
        // makes a closed peer an error here instead of a SIGPIPE that kills the process.
        for (size_t at = 0; at < req.size();) {
            const ssize_t n = send(fd_, req.data() + at, req.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                perror("send");
                exit(1);
            }
            at += static_cast<size_t>(n);
        }
        Response r;
        // Looks at the buffer before receiving, and again after each piece, as headers and body
        // may arrive split at any byte.
        for (;;) {
            const size_t end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                r.headers = buf_.substr(0, end);
                // The 16 added below is the length of this text. The spelling is matched exactly;
                // without the header the body counts as empty.
                const size_t cl = r.headers.find("Content-Length: ");
                const size_t len = cl == std::string::npos ? 0 : strtoul(r.headers.c_str() + cl + 16, nullptr, 10);
                // The 4 is the blank line's CR LF CR LF. With headers of 120 bytes and a body of
                // 300, the answer is complete at 424 bytes.
                if (buf_.size() >= end + 4 + len) {
                    r.body = buf_.substr(end + 4, len);
                    // Takes off this answer alone; bytes beyond it stay for the next call.
                    buf_.erase(0, end + 4 + len);
                    // "HTTP/1.1 " is 9 characters, so the number starts at offset 9.
                    r.status = atoi(r.headers.c_str() + 9);
                    return r;
                }
            }
            char b[65536];
            const ssize_t n = recv(fd_, b, sizeof b, 0);
            if (n <= 0) {
                fprintf(stderr, "the connection closed\n");
                exit(1);
            }
            buf_.append(b, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buf_;
};

// Value of a quoted challenge parameter, or an empty string when it is absent. For realm="cam" the
// search finds the r, the + 2 passes the equals sign and the opening quote, and cam is returned.
std::string field(const std::string &headers, const char *name)
{
    const size_t at = headers.find(std::string(name) + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t from = at + strlen(name) + 2;
    return headers.substr(from, headers.find('"', from) - from);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: onvif_load PORT get|set digest|token SECONDS [USER PASSWORD]\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    // Words other than "set" and "digest" select get and token without complaint.
    const bool set = strcmp(argv[2], "set") == 0, digest = strcmp(argv[3], "digest") == 0;
    const double seconds = atof(argv[4]);
    // USER and PASSWORD count as a pair: with USER alone, both defaults are used.
    const std::string user = argc > 6 ? argv[5] : "admin", password = argc > 6 ? argv[6] : "adm1n-Secret";
    const std::string path = "/onvif/imaging_service";
    // Builds the SOAP request around a security header, which is empty in digest mode. For set,
    // the brightness alternates by request number, 101 for i = 1 and 100 for i = 2, so successive
    // requests ask for different values.
    auto envelope = [&](const std::string &header, int i) {
        const std::string op =
            set ? "<timg:SetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken><timg:ImagingSettings>"
                  "<tt:Brightness>" +
                      std::to_string(100 + i % 2) +
                      "</tt:Brightness></timg:ImagingSettings><timg:ForcePersistence>false</timg:ForcePersistence>"
                      "</timg:SetImagingSettings>"
                : "<timg:GetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken></"
                  "timg:GetImagingSettings>";
        return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\">"
               "<s:Header>" +
               header + "</s:Header><s:Body>" + op + "</s:Body></s:Envelope>";
    };
    Connection c(port);
    std::string realm, nonce, opaque, algorithm;
    mbedtls_md_type_t md = MBEDTLS_MD_MD5;
    if (digest) {
        // Sent without credentials to draw out the challenge. It comes before start, so it counts
        // in neither the rate nor the latencies.
        const Response challenge = c.post(path, envelope("", 0), "");
        realm = field(challenge.headers, "realm");
        nonce = field(challenge.headers, "nonce");
        opaque = field(challenge.headers, "opaque");
        // The algorithm is searched for unquoted and in two spellings; otherwise MD5 is used.
        const bool sha = challenge.headers.find("algorithm=sha-256") != std::string::npos ||
                         challenge.headers.find("algorithm=SHA-256") != std::string::npos;
        md = sha ? MBEDTLS_MD_SHA256 : MBEDTLS_MD_MD5;
        algorithm = sha ? "SHA-256" : "MD5";
    }
    std::vector<double> latencies;
    unsigned failed = 0;
    const double start = now_s();
    // i starts at 1 because it is also the Digest nonce count, which begins at 00000001. The time
    // is tested before a request, so the last one may end after SECONDS; elapsed includes it.
    for (int i = 1; now_s() - start < seconds; ++i) {
        std::string auth, header;
        if (digest) {
            // Eight hex digits and the terminator: request 26 sends 0000001a. The server's nonce
            // stays the same, so the rising count is what makes each request new.
            char nc[9];
            snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(i));
            const std::string cnonce = "0a4f113b" + std::to_string(i);
            const std::string ha1 = hash(md, user + ":" + realm + ":" + password, true);
            const std::string ha2 = hash(md, "POST:" + path, true);
            // The server computes this from the header's fields, so nc, cnonce, uri and nonce must
            // be the same strings here and in auth.
            const std::string response = hash(md, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2, true);
            auth = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + path +
                   "\", algorithm=" + algorithm + ", response=\"" + response + "\", qop=auth, nc=" + nc +
                   ", cnonce=\"" + cnonce + "\", opaque=\"" + opaque + "\"";
        } else {
            // Created to the millisecond, as clients send it.
            struct timespec ts;
            // Wall-clock time, unlike now_s, because the server compares Created with its own
            // clock.
            clock_gettime(CLOCK_REALTIME, &ts);
            struct tm tm;
            gmtime_r(&ts.tv_sec, &tm);
            char whole[24], created[32];
            strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &tm);
            // Whole milliseconds, rounded down: 7999999 ns gives ".007Z".
            snprintf(created, sizeof created, "%s.%03dZ", whole, static_cast<int>(ts.tv_nsec / 1000000));
            // The process id keeps two clients running side by side from sending the same nonce.
            std::string n = "nonce-" + std::to_string(i) + "-" + std::to_string(getpid());
            // The digest covers the nonce as plain bytes, while the Nonce element carries it in
            // base64; hashing the encoded form would not match.
            const std::string d = base64(hash(MBEDTLS_MD_SHA1, n + created + password, false));
            header =
                "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\">"
                "<UsernameToken><Username>" +
                user +
                "</Username><Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
                "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
                d + "</Password><Nonce>" + base64(n) +
                "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
                "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
                created + "</Created></UsernameToken></Security>";
        }
        // The hashing is already done, so it stays out of the latency, though it does lower the
        // requests per second. Building the envelope and the request text falls inside.
        const double t0 = now_s();
        const Response r = c.post(path, envelope(header, i), auth);
        latencies.push_back(now_s() - t0);
        // Counts each answer other than 200 but prints the first alone, so a wrong password does
        // not flood the terminal.
        if (r.status != 200 && failed++ == 0)
            fprintf(stderr, "the first refusal (request %d): %d %s\n", i, r.status, r.body.c_str());
    }
    const double elapsed = now_s() - start;
    std::sort(latencies.begin(), latencies.end());
    // Takes the sample at the rounded-down rank of the sorted list: for 1000 samples p99 is 0.99 *
    // 999 = 989.01, index 989. Needs at least one sample, so SECONDS must be above 0.
    auto pct = [&](double p) { return latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))]; };
    printf("%s %s: %zu requests in %.1f s, %.0f/s, %u not 200; latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
           set ? "SetImagingSettings" : "GetImagingSettings",
           digest ? ("Digest " + algorithm).c_str() : "UsernameToken", latencies.size(), elapsed,
           static_cast<double>(latencies.size()) / elapsed, failed, pct(0.5) * 1e3, pct(0.99) * 1e3,
           latencies.back() * 1e3);
    return failed == 0 ? 0 : 1;
}

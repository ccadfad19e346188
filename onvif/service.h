/* SPDX-License-Identifier: MIT */
// The ONVIF services: a SOAP 1.2 request in, a response or a fault out.
// Device, Media (ver10) and Imaging (ver20), dispatched by the Body's first
// element; each operation with its access class, checked before it runs.
#ifndef QZADV_ONVIF_SERVICE_H
#define QZADV_ONVIF_SERVICE_H

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "auth.h"
#include "camera.h"
#include "config.h"
#include "events.h"
#include "socket_link.h"

namespace onvif {

// What reaches the camera application: the control socket (Link), or a
// stand-in for the fuzz harness.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual Reply exec(Link::Channel ch, const std::string &line) = 0;
    virtual Reply transact(Link::Channel ch, const std::vector<std::string> &lines, bool try_only) = 0;
    // Several lines in one round trip where the backend can; one at a time here.
    virtual std::vector<Reply> exec_each(Link::Channel ch, const std::vector<std::string> &lines)
    {
        std::vector<Reply> out;
        for (const std::string &l : lines)
            out.push_back(exec(ch, l));
        return out;
    }
};

class LinkBackend : public Backend {
  public:
    explicit LinkBackend(Link &l) : link_(l) {}
    Reply exec(Link::Channel ch, const std::string &line) override { return link_.exec(ch, line); }
    Reply transact(Link::Channel ch, const std::vector<std::string> &lines, bool try_only) override
    {
        return link_.transact(ch, lines, try_only);
    }
    std::vector<Reply> exec_each(Link::Channel ch, const std::vector<std::string> &lines) override
    {
        return link_.exec_each(ch, lines);
    }

  private:
    Link &link_;
};

struct Daemon {
    Config cfg;
    std::vector<User> users;
    Backend *backend = nullptr;
    ReplayCache replay;
    Guesses guesses;
    Backoff backoff;
    int64_t started_mono_ms = -1; // when isp-onvif started (monotonic), or -1: tokens of any age in the window
    std::string uuid;             // the endpoint reference: urn:uuid:...
    std::string version;          // isp-onvif's
    // What the layer said, kept until an event or a second says it changed.
    bool offers_valid = false, state_valid = false;
    bool away = false;                       // the last read failed for want of the application
    int64_t state_time = 0, in_use_time = 0; // monotonic: when the settings and the values in use were read
    Offers offers;
    State state;
    std::string preset; // the profile last applied, while the settings still match it
    // The Sets answered once they are in the settings file: those of one
    // second are written together, each undone if the write fails.
    struct Batch {
        struct Set {
            uint64_t id;
            std::vector<std::string> undo; // one transaction: the settings as they were
            std::string profile;           // and the profile to put back, if any
        };
        std::vector<Set> sets;
        std::set<std::string> names; // the controls to write ("save only")
        int64_t due_ms = 0;          // monotonic: the first Set's time and a second
    } batch;
    uint64_t next_save_id = 1;
    std::map<uint64_t, std::string> saved; // a Set written ("") or undone (why), until it is answered
    Events events;
    int64_t values_due_ms = 0; // monotonic: the next reading of the values in use for the pull points
    void changed() { state_valid = false; }
    // The events of the layer (the watch feed): the caches, the preset.
    void on_event(const std::string &event);
};

// How the HTTP layer answers for the request's HTTP credentials.
enum class HttpCredentials { kNone, kOk, kWrong, kStale };
struct HttpAuth {
    // Checks the Authorization header; `user` is set when kOk.
    std::function<HttpCredentials(const User *&user)> check;
    int64_t mono_ms = 0;    // the monotonic clock, for the guess bound and the long polls
    std::string source;     // the client's address, for the pull points' bound
    bool turn_held = false; // the request waited its turn of the guess bound: it checks now
};

struct SoapResult {
    int status = 200;
    std::string body;
    bool challenge = false; // 401: a Digest challenge goes with it
    bool stale = false;
    bool failed_auth = false; // counts against the source
    uint64_t save_id = 0;     // > 0: answered once written (save_outcome), the write due at save_due_ms
    int64_t save_due_ms = 0;  // monotonic
    int64_t wait_ms = 0;      // > 0: ask again at this monotonic ms (a turn of the guess bound)
    int retry_after_s = 0;    // > 0: a 503's Retry-After
    // A PullMessages waiting for a message: answered by pull_outcome once
    // one comes, another pull takes its place, or pull_until_ms (monotonic).
    std::string pull_id;
    uint64_t pull_waiter = 0;
    uint32_t pull_limit = 0;
    int64_t pull_until_ms = 0;
};

// `path` "/onvif/device_service", "/onvif/media_service" or
// "/onvif/imaging_service"; `host` the address the client reached, for the
// service addresses; `now_ms` the wall clock, ms since the epoch.
SoapResult handle_soap(Daemon &d, const std::string &path, const std::string &body, const std::string &host,
                       HttpAuth &http, int64_t now_ms);

// A request refused by the HTTP layer, before it is parsed: a fault with
// `status` (4xx the sender's, ter:InvalidArgs; 5xx the receiver's).
SoapResult http_fault(int status, const std::string &reason);

// The one state of the camera (d.offers, d.state), read again when an event
// said it changed or it is a second old; false with why. refresh_in_use
// reads the values in use alone, the settings as they were read.
bool refresh_state(Daemon &d, std::string &why);
// The same, with `also`'s reply read in the same round trip as the state
// (alone when the state is still fresh); on false, `also_reply` is not set.
bool refresh_state_with(Daemon &d, std::string &why, const std::string &also, Reply &also_reply);
bool refresh_in_use(Daemon &d, std::string &why);

// A waiting PullMessages' answer: false while it is still to wait.
bool pull_outcome(Daemon &d, SoapResult &held, int64_t mono_ms, int64_t wall_ms);
// Once a second while a pull point stands: the values in use read, for
// the topics that follow them; the monotonic ms until the next, or -1.
int64_t events_tick(Daemon &d, int64_t mono_ms, int64_t wall_ms);

// The Sets waiting to be written: the ms until their write is due, or -1.
int64_t save_due_in(const Daemon &d, int64_t now_ms);
// Writes them when due ("save only" of the controls they set); when the
// write fails, undoes each, the last first.
void persist(Daemon &d, int64_t now_ms);
// A held Set's answer once its batch is written: `r` as it was, or the
// fault that says it was undone; false while the write is still due.
bool save_outcome(Daemon &d, uint64_t id, SoapResult &r);

} // namespace onvif

#endif // QZADV_ONVIF_SERVICE_H

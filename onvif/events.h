/* SPDX-License-Identifier: MIT */
// The Event service's state: the topics isp-onvif tells and the pull points
// clients make (ONVIF Core's PullPoint subscriptions), each with a bounded
// queue. Fed by the layer's change events and by the values in use; read
// by PullMessages. Pull points only: isp-onvif never connects out to an
// address a client names, so Basic Notification's Subscribe is refused.
#ifndef QZADV_ONVIF_EVENTS_H
#define QZADV_ONVIF_EVENTS_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "auth.h"
#include "xml.h"

namespace onvif {

// The topics, in the order GetEventProperties lists them.
enum Topic : uint8_t { kTooDark, kDayNight, kSettings, kDropped, kTopicCount };

struct TopicDef {
    const char *expression;  // as a Topic element writes it, with the envelope's prefixes
    const char *ns[3];       // each segment's namespace
    const char *name[3];     // and local name (null past the last)
    const char *source_name; // the Source item's name, or null
    const char *data_name, *data_type;
    const char *reason_name; // a second Data item, a string, where a message has one; or null
    bool property;           // Initialized at subscription and synchronisation, then Changed
};
extern const TopicDef kTopics[kTopicCount];

struct EventMessage {
    Topic topic;
    bool initialized; // PropertyOperation Initialized, else Changed (no operation for a non-property)
    int64_t utc_ms;   // when it happened, ms since the epoch
    std::string value;
    std::string reason; // the topic's reason item, where it has one and it is known
};

// A whole wsnt:NotificationMessage.
void write_notification(Writer &w, const EventMessage &m);
// One line for people and the page: "TIME TOPIC OPERATION VALUE".
std::string event_line(const EventMessage &m);

class Events {
  public:
    // Pull points in all, of User logins (half: room is kept for Operators
    // and Administrators), of one User login, and from one address.
    static constexpr size_t kMaxPullPoints = 8, kMaxUserPullPoints = kMaxPullPoints / 2, kMaxLoginPullPoints = 2,
                            kMaxAddressPullPoints = 4;
    static constexpr size_t kQueue = 64;             // messages a pull point keeps; the oldest goes first
    static constexpr uint32_t kMaxMessages = kQueue; // the most one PullMessages answers
    static constexpr int64_t kMaxTimeoutMs = 120000; // the longest PullMessages waits (ONVIF asks at least 60 s)
    static constexpr int64_t kMaxLifeMs = 3600000;   // the furthest termination time, from now
    static constexpr int64_t kDefaultLifeMs = 60000; // when the request names none
    static constexpr int64_t kHoldMs = 10000;        // ImageTooDark holds this long before it changes
    static constexpr size_t kLog = 16;               // the last messages told, for the page

    struct PullPoint {
        std::string id; // 16 hex digits at random: its address's last part
        std::string user, source;
        Role role;
        int64_t expires_ms; // wall clock
        uint32_t topics;    // bit per topic its filter admits
        std::deque<EventMessage> queue;
        uint32_t dropped = 0; // since the last PullMessages
        uint64_t waiter = 0;  // the PullMessages allowed to wait on it (a later one ends an earlier)
    };

    // What the camera says: the day/night state, whether the picture is
    // dark (the longest exposure time and the largest gain), known or not.
    struct Values {
        bool known = false, day = true, dark = false;
        std::string reason; // why the last day/night switch was made, as the layer tells it
    };

    // A new pull point, or null with why; `topics` a bit per topic. An older
    // User one may be ended to make room for an Operator or Administrator.
    const PullPoint *create(const User &u, const std::string &source, uint32_t topics, int64_t expires_ms,
                            int64_t now_ms, std::string &why);
    PullPoint *find(const std::string &id, int64_t now_ms);
    bool remove(const std::string &id);
    // The property topics' Initialized messages, queued for `p` (at its
    // creation, and at SetSynchronizationPoint).
    void initialize(PullPoint &p, int64_t now_ms);
    // Up to `limit` messages, a drop told first; they leave the queue.
    std::vector<EventMessage> take(PullPoint &p, uint32_t limit, int64_t now_ms);
    // Pull points whose termination time has passed are freed.
    void expire(int64_t now_ms);
    size_t count() const { return points_.size(); }
    const std::deque<PullPoint> &points() const { return points_; }

    // The layer's events ("switched night REASON", "changed brightness 140"): a
    // change of settings is told at flush(), once for the events read together.
    void on_layer_event(const std::string &event, int64_t now_ms);
    void flush(int64_t now_ms);
    // The values in use, once a second while a pull point stands.
    void on_values(const Values &v, int64_t now_ms);
    // Set when a message was queued since the last take_wake(): the
    // PullMessages waiting are to be looked at.
    bool take_wake();
    uint64_t next_waiter() { return ++waiters_; }
    // The last kLog changes told, whether or not a pull point took them,
    // and who else is told of each as it comes (the page's event streams).
    const std::deque<EventMessage> &log() const { return log_; }
    std::function<void(const EventMessage &)> told;

  private:
    void publish(Topic t, const std::string &value, int64_t now_ms, const std::string &reason = std::string());
    std::deque<PullPoint> points_;
    std::deque<EventMessage> log_;
    Values now_;                  // as told to the pull points
    int64_t dark_since_ = -1;     // wall ms the reading first differed from what was told, or -1
    std::string settings_fields_; // the ONVIF fields changed since the last flush
    bool wake_ = false;
    uint64_t waiters_ = 0;
};

// The ONVIF imaging fields a layer event's control stands for
// ("changed contrast value 20" -> "Contrast"), or null.
const char *onvif_field(const std::string &event);

// A CreatePullPointSubscription's Filter: its TopicExpressions (the Concrete
// and ConcreteSet dialects, their prefixes resolved by `scopes`, the
// namespace declarations from the root down to the Filter) as a bit per
// topic; false with why. No Filter: every topic.
bool topics_of_filter(const Node *filter, const std::vector<const Node *> &scopes, uint32_t &topics, std::string &why);

// xs:dateTime in UTC with milliseconds; and a termination time asked
// (AbsoluteOrRelativeTimeType): a dateTime in UTC, or a duration from
// `now_ms`; false for neither.
std::string utc_time(int64_t ms);
bool parse_time(const std::string &text, int64_t now_ms, int64_t &ms);

} // namespace onvif

#endif // QZADV_ONVIF_EVENTS_H

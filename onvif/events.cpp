// SPDX-License-Identifier: MIT
// The Event service's topics and pull points.
#include "events.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "camera.h"
#include "crypto.h"
#include "namespaces.h"
#include "words.h"

namespace onvif {

// Turns readings and text events from the camera into topic messages and queues them for each pull
// point that chose the topic. on_values and on_layer_event compare their input with the shared
// now_; day and dark changes go straight to publish, while changed settings gather in
// settings_fields_ until flush sends them as one message. create seeds a new queue with the
// current state, take empties it, and write_notification turns a message into XML.
// topics_of_filter builds the bit mask that selects topics, bit t standing for kTopics[t].
// Whatever may end a wait sets wake_, which take_wake reads and clears.
const TopicDef kTopics[kTopicCount] = {
    {"tns1:VideoSource/ImageTooDark/ImagingService",
     {ns::kTns1, ns::kTns1, ns::kTns1},
     {"VideoSource", "ImageTooDark", "ImagingService"},
     "VideoSourceConfigurationToken",
     "State",
     "xs:boolean",
     nullptr,
     true},
    {"tns1:VideoSource/qz:DayNight",
     {ns::kTns1, ns::kQz, nullptr},
     {"VideoSource", "DayNight", nullptr},
     "VideoSourceConfigurationToken",
     "State", // true by day
     "xs:boolean",
     "Reason", // "source gain value 84 threshold 80 at 2027-01-04T17:02:11Z", or "by command at ..."
     true},
    {"tns1:VideoSource/qz:ImagingSettings",
     {ns::kTns1, ns::kQz, nullptr},
     {"VideoSource", "ImagingSettings", nullptr},
     "VideoSourceConfigurationToken",
     "Changed", // the ImagingSettings20 fields, space-separated
     "xs:string",
     nullptr,
     true},
    {"qz:PullPoint/MessagesDropped",
     {ns::kQz, ns::kQz, nullptr},
     {"PullPoint", "MessagesDropped", nullptr},
     nullptr,
     "Count",
     "xs:unsignedInt",
     nullptr,
     false},
};

namespace {

constexpr char kConcrete[] = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
constexpr char kConcreteSet[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";

// Every field GetImagingSettings tells, for the settings topic's Initialized.
constexpr char kAllFields[] = "Brightness ColorSaturation Contrast Exposure IrCutFilter Sharpness WideDynamicRange "
                              "WhiteBalance";

// 16 hexadecimal digits from the kernel's generator, as the other random
// identifiers (zeros where it fails: the pull point still works, guessable).
std::string random_id()
{
    unsigned char b[8] = {};
    random_bytes(b, sizeof b);
    // The length is passed because the bytes may include zeros, which would end a plain C string
    // early; 8 bytes give 16 digits.
    return hex(std::string(reinterpret_cast<char *>(b), sizeof b));
}

const char *boolean(bool v) { return v ? "true" : "false"; }

} // namespace

void write_notification(Writer &w, const EventMessage &m)
{
    // A message carries its topic only as an index, so the order of kTopics must agree with the
    // Topic values and with the values listed in initialize.
    const TopicDef &t = kTopics[m.topic];
    w.open("wsnt:NotificationMessage");
    w.open("wsnt:Topic").attr("Dialect", kConcreteSet).text(t.expression).close("wsnt:Topic");
    w.open("wsnt:Message").open("tt:Message").attr("UtcTime", utc_time(m.utc_ms));
    // Only a topic that has a state carries PropertyOperation; MessagesDropped is a bare count, so
    // it goes out without one.
    if (t.property)
        w.attr("PropertyOperation", m.initialized ? "Initialized" : "Changed");
    if (t.source_name != nullptr) {
        w.open("tt:Source").open("tt:SimpleItem").attr("Name", t.source_name).attr("Value", kConfigToken);
        w.close("tt:SimpleItem").close("tt:Source");
    }
    w.open("tt:Data").open("tt:SimpleItem").attr("Name", t.data_name).attr("Value", m.value).close("tt:SimpleItem");
    // The reason is a second SimpleItem in Data, left out when the topic declares no name for it
    // or the message has none, as when day or night has been told without a cause.
    if (t.reason_name != nullptr && !m.reason.empty())
        w.open("tt:SimpleItem").attr("Name", t.reason_name).attr("Value", m.reason).close("tt:SimpleItem");
    w.close("tt:Data");
    w.close("tt:Message").close("wsnt:Message").close("wsnt:NotificationMessage");
}

std::string event_line(const EventMessage &m)
{
    const TopicDef &t = kTopics[m.topic];
    return utc_time(m.utc_ms) + " " + t.expression + " " + (m.initialized ? "Initialized" : "Changed") + " " + m.value +
           (m.reason.empty() ? "" : " (" + m.reason + ")");
}

// Returns null with `why` set when a limit is met. Otherwise the result points into points_, so
// use it before the next create, find or remove: these can erase entries and move the others.
const Events::PullPoint *Events::create(const User &u, const std::string &source, uint32_t topics, int64_t expires_ms,
                                        int64_t now_ms, std::string &why)
{
    // Lapsed pull points go first, so they count against no limit below.
    expire(now_ms);
    size_t users = 0, mine = 0, here = 0;
    PullPoint *oldest_user = nullptr;
    for (PullPoint &p : points_) {
        mine += p.user == u.name ? 1u : 0u;
        here += p.source == source ? 1u : 0u;
        if (p.role == Role::kUser) {
            ++users;
            // New points are appended, so the first User entry met is the oldest by creation,
            // however recently it was pulled.
            oldest_user = oldest_user != nullptr ? oldest_user : &p;
        }
    }
    // The address limit binds every role; the two checks after it bind only User logins. All three
    // come before the eviction below, so a refused request costs nobody else a pull point.
    if (here >= kMaxAddressPullPoints) {
        why = "this address has " + std::to_string(kMaxAddressPullPoints) + " pull points already";
        return nullptr;
    }
    if (u.role == Role::kUser && mine >= kMaxLoginPullPoints) {
        why = "this login has " + std::to_string(kMaxLoginPullPoints) + " pull points already";
        return nullptr;
    }
    if (u.role == Role::kUser && users >= kMaxUserPullPoints) {
        why = "the User logins hold all the pull points they may";
        return nullptr;
    }
    if (points_.size() >= kMaxPullPoints) {
        if (u.role == Role::kUser || oldest_user == nullptr) {
            why = "all " + std::to_string(kMaxPullPoints) + " pull points are taken";
            return nullptr;
        }
        // The erase can move the remaining entries, so oldest_user must not be used after this;
        // the new point is built and appended only afterwards.
        remove(oldest_user->id); // an Operator or Administrator is not kept out by User logins
    }
    PullPoint p;
    p.id = random_id();
    p.user = u.name;
    p.source = source;
    p.role = u.role;
    p.expires_ms = expires_ms;
    p.topics = topics;
    points_.push_back(std::move(p));
    // Run on the stored entry, after the append, so the Initialized messages land in the queue
    // that take will read.
    initialize(points_.back(), now_ms);
    return &points_.back();
}

Events::PullPoint *Events::find(const std::string &id, int64_t now_ms)
{
    expire(now_ms);
    for (PullPoint &p : points_)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Ends a pull point by its id, for create's eviction and for expire as well as for callers; false
// when no such id is held. Pointers from create or find are not to be used afterwards.
bool Events::remove(const std::string &id)
{
    for (auto it = points_.begin(); it != points_.end(); ++it) {
        if (it->id == id) {
            points_.erase(it);
            wake_ = true; // a PullMessages waiting on it is answered
            return true;
        }
    }
    return false;
}

void Events::initialize(PullPoint &p, int64_t now_ms)
{
    // Indexed by topic, in the order of kTopics. The last entry stays empty because
    // MessagesDropped is no property and the loop skips it.
    const std::string values[kTopicCount] = {boolean(now_.dark), boolean(now_.day), kAllFields, ""};
    for (int t = 0; t < kTopicCount; ++t) {
        if (!kTopics[t].property || (p.topics >> t & 1u) == 0)
            continue;
        if (p.queue.size() >= kQueue) {
            p.queue.pop_front();
            ++p.dropped;
        }
        // The time is that of the subscription, not of the last change: Initialized tells how
        // things stand now. Only day or night has a stored reason to go with it.
        p.queue.push_back({static_cast<Topic>(t), true, now_ms, values[t], t == kDayNight ? now_.reason : ""});
    }
    wake_ = true;
}

// Moves up to `limit` messages out of the queue, oldest first; they are gone from it once
// returned.
std::vector<EventMessage> Events::take(PullPoint &p, uint32_t limit, int64_t now_ms)
{
    std::vector<EventMessage> out;
    if (limit == 0)
        return out;
    // The drop notice comes before the queue because the lost messages were older than those left.
    // It takes one place of the limit: with 7 dropped and a limit of 1, the caller gets only the
    // count "7" and the queue waits for the next call. A limit of 0 returns earlier, so the count
    // is not lost.
    if (p.dropped > 0 && (p.topics >> kDropped & 1u) != 0) {
        out.push_back({kDropped, false, now_ms, std::to_string(p.dropped), ""});
        p.dropped = 0;
    }
    while (!p.queue.empty() && out.size() < limit) {
        out.push_back(p.queue.front());
        p.queue.pop_front();
    }
    return out;
}

// A point whose time equals now_ms has already lapsed. After a removal the next entry slides into
// place i, so i advances only when nothing was erased.
void Events::expire(int64_t now_ms)
{
    for (size_t i = 0; i < points_.size();) {
        if (points_[i].expires_ms <= now_ms)
            remove(points_[i].id);
        else
            ++i;
    }
}

// The log and `told` get every message published, whatever the pull points chose; the masks matter
// only for the queues. A full queue loses its oldest message and counts it, so a slow client keeps
// the newest ones and learns from take how many it missed.
void Events::publish(Topic t, const std::string &value, int64_t now_ms, const std::string &reason)
{
    const EventMessage m{t, false, now_ms, value, reason};
    if (log_.size() >= kLog)
        log_.pop_front();
    log_.push_back(m);
    if (told)
        told(m);
    for (PullPoint &p : points_) {
        if ((p.topics >> t & 1u) == 0)
            continue;
        if (p.queue.size() >= kQueue) {
            p.queue.pop_front();
            ++p.dropped;
        }
        p.queue.push_back(m);
        wake_ = true;
    }
}

void Events::on_layer_event(const std::string &event, int64_t now_ms)
{
    // "switched night|day REASON".
    if (event.compare(0, 15, "switched night ") == 0 || event.compare(0, 13, "switched day ") == 0) {
        const bool day = event.compare(0, 13, "switched day ") == 0;
        // 13 and 15 are the lengths of the two prefixes with their final space, so what remains is
        // the reason. It is stored even when day or night is unchanged, so a later Initialized
        // gives the latest one.
        now_.reason = event.substr(day ? 13 : 15);
        if (now_.day != day) {
            // Updating now_ here keeps on_values from publishing the same switch again when its
            // next reading agrees.
            now_.day = day;
            publish(kDayNight, boolean(day), now_ms, now_.reason);
        }
        return;
    }
    const char *field = onvif_field(event);
    // Spaces around both sides make this a whole-word search. A field already waiting is not added
    // twice: "changed saturation" and "changed color" both give ColorSaturation, which flush then
    // names once.
    if (field == nullptr || (" " + settings_fields_ + " ").find(std::string(" ") + field + " ") != std::string::npos)
        return;
    settings_fields_ += (settings_fields_.empty() ? "" : " ") + std::string(field);
}

// Sends the gathered fields as one message, sorted so that the order of the changes does not show:
// contrast and then brightness gives "Brightness Contrast". With nothing gathered it publishes
// nothing.
void Events::flush(int64_t now_ms)
{
    if (settings_fields_.empty())
        return;
    std::vector<std::string> fields = words(settings_fields_);
    std::sort(fields.begin(), fields.end());
    std::string value;
    for (const std::string &f : fields)
        value += (value.empty() ? "" : " ") + f;
    settings_fields_.clear();
    publish(kSettings, value, now_ms);
}

void Events::on_values(const Values &v, int64_t now_ms)
{
    // An unknown reading changes nothing, so it neither starts nor ends a dark hold that is
    // running.
    if (!v.known)
        return;
    if (!now_.known) { // the first reading is the state, told by Initialized
        now_ = v;
        return;
    }
    if (v.day != now_.day) {
        now_.day = v.day;
        now_.reason = v.reason;
        publish(kDayNight, boolean(v.day), now_ms, v.reason);
    }
    // Dark (or no longer) for kHoldMs on end before it is told.
    if (v.dark == now_.dark) {
        // A reading that agrees with the told state cancels the hold, so a brief flicker is never
        // published. -1 means no change is pending. If the first differing reading comes at 5000,
        // the change is told by the first one at or after 5000 + kHoldMs, provided none in between
        // agreed with the old state.
        dark_since_ = -1;
    } else if (dark_since_ < 0) {
        dark_since_ = now_ms;
    } else if (now_ms - dark_since_ >= kHoldMs) {
        now_.dark = v.dark;
        dark_since_ = -1;
        publish(kTooDark, boolean(v.dark), now_ms);
    }
}

// Reading clears the flag, so a wake is reported once. There is one flag for all pull points, and
// it does not say which of them has news.
bool Events::take_wake()
{
    const bool w = wake_;
    wake_ = false;
    return w;
}

// The field that an event such as "changed ltm ..." touches, here WideDynamicRange; null when the
// first word is not "changed" or the control is not in the table.
const char *onvif_field(const std::string &event)
{
    static const struct {
        const char *control, *field;
    } kFields[] = {
        {"brightness", "Brightness"}, {"contrast", "Contrast"},    {"saturation", "ColorSaturation"},
        {"color", "ColorSaturation"}, {"sharpness", "Sharpness"},  {"ae", "Exposure"},
        {"awb", "WhiteBalance"},      {"ltm", "WideDynamicRange"}, {"daynight", "IrCutFilter"},
    };
    const std::vector<std::string> w = words(event);
    if (w.size() < 2 || w[0] != "changed")
        return nullptr;
    for (const auto &f : kFields)
        if (w[1] == f.control)
            return f.field;
    return nullptr;
}

namespace {

// The namespace of `prefix` in the declarations from the root down.
const std::string *prefix_ns(const std::vector<const Node *> &scopes, const std::string &prefix)
{
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        for (const auto &d : (*it)->ns_decls)
            if (d.first == prefix)
                return &d.second;
    return nullptr;
}

// One Concrete expression ("tns1:VideoSource/ImageTooDark/ImagingService",
// or a subtree "tns1:VideoSource//."): the topics it names.
bool topics_of_expression(const std::string &expr, const std::vector<const Node *> &scopes, uint32_t &topics,
                          std::string &why)
{
    std::string path = expr;
    bool subtree = false;
    // "//." asks for a topic and all below it. It is cut off here, leaving an ordinary path for
    // the loop: "tns1:VideoSource//." becomes "tns1:VideoSource" with subtree set.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, "//.") == 0) {
        subtree = true;
        path.resize(path.size() - 3);
    }
    std::vector<std::pair<std::string, std::string>> segments; // namespace, local name
    std::string last_ns;
    // `<=` lets the loop see an empty last segment, so "tns1:VideoSource/" is refused rather than
    // read as "tns1:VideoSource".
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string seg = path.substr(at, end - at);
        const size_t colon = seg.find(':');
        // A segment without a prefix takes the namespace of the one before it, so ImageTooDark in
        // "tns1:VideoSource/ImageTooDark" is in tns1's. The first segment has none to take and
        // must bring its own.
        std::string uri = last_ns;
        if (colon != std::string::npos) {
            // Prefixes are resolved to their namespaces, so a client may use its own prefix for a
            // topic as long as it declares it.
            const std::string *found = prefix_ns(scopes, seg.substr(0, colon));
            if (found == nullptr) {
                why = "the prefix of " + seg + " is not declared";
                return false;
            }
            uri = *found;
        } else if (segments.empty()) {
            why = "the topic " + expr + " has no namespace prefix";
            return false;
        }
        const std::string local = colon == std::string::npos ? seg : seg.substr(colon + 1);
        if (local.empty()) {
            why = "the topic " + expr + " is not a topic path";
            return false;
        }
        segments.emplace_back(uri, local);
        last_ns = uri;
        at = end + 1;
    }
    uint32_t named = 0;
    for (int t = 0; t < kTopicCount; ++t) {
        const TopicDef &d = kTopics[t];
        size_t n = 0;
        while (n < 3 && d.name[n] != nullptr)
            ++n;
        // A path longer than the topic cannot match, and this check also keeps the comparison
        // below within the topic's names. Without "//." the lengths must be equal, so
        // "tns1:VideoSource" alone names nothing, while "tns1:VideoSource//." names topics 0, 1
        // and 2, mask 7.
        if (segments.size() > n || (!subtree && segments.size() != n))
            continue;
        bool match = true;
        for (size_t i = 0; i < segments.size() && match; ++i)
            match = segments[i].first == d.ns[i] && segments[i].second == d.name[i];
        if (match)
            named |= 1u << t;
    }
    if (named == 0) {
        why = "no topic " + expr + ": GetEventProperties lists them";
        return false;
    }
    topics |= named;
    return true;
}

} // namespace

// Sets `topics` to the mask of the filter's choices, several expressions adding up. No filter, or
// one without children, means every topic. On false, `topics` still holds the full mask, so the
// result must be checked before it is used.
bool topics_of_filter(const Node *filter, const std::vector<const Node *> &scopes, uint32_t &topics, std::string &why)
{
    topics = (1u << kTopicCount) - 1;
    if (filter == nullptr)
        return true;
    uint32_t chosen = 0;
    bool any = false;
    std::vector<const Node *> in = scopes;
    in.push_back(filter);
    for (const Node &e : filter->children) {
        if (e.ns != ns::kWsnt || e.name != "TopicExpression") {
            why = "only a TopicExpression filter is taken (" + e.name + " is not)";
            return false;
        }
        const std::string *dialect = e.attr("Dialect");
        if (dialect == nullptr || (*dialect != kConcrete && *dialect != kConcreteSet)) {
            why = "the TopicExpression dialect " + (dialect != nullptr ? *dialect : std::string("(none)")) +
                  " is not taken: it is " + kConcreteSet + " or " + kConcrete;
            return false;
        }
        // The expression's own declarations are searched first, then the filter's, then the outer
        // ones. It is popped after use so that its prefixes do not reach the next expression.
        in.push_back(&e);
        const std::string text = trimmed(e.text);
        // ConcreteSet: expressions joined by '|'; Concrete: one.
        for (size_t at = 0; at <= text.size();) {
            const size_t bar = std::min(text.find('|', at), text.size());
            if (bar != text.size() && *dialect == kConcrete) {
                why = "the Concrete dialect names one topic: '|' is ConcreteSet's";
                return false;
            }
            // Empty parts are not skipped: "a:X||a:Y" or a trailing '|' fails here, as an empty
            // expression has no prefix.
            if (!topics_of_expression(trimmed(text.substr(at, bar - at)), in, chosen, why))
                return false;
            at = bar + 1;
        }
        in.pop_back();
        any = true;
    }
    // The shift binds before the `|`. A filter for DayNight alone, bit 1, gives 2 | 8 = 10.
    if (any)
        topics = chosen | 1u << kDropped; // a drop is told whatever the filter
    return true;
}

// Milliseconds since 1970 as UTC text with three decimals: 1500 gives "1970-01-01T00:00:01.500Z".
// tm_year counts from 1900 and tm_mon from 0, hence the two additions.
std::string utc_time(int64_t ms)
{
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64]; // any int's digits fit: the compiler cannot know the fields' ranges
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// Takes a duration counted from now_ms or an absolute time, told apart by the leading 'P': "PT60S"
// gives now_ms + 60000. False when the text does not parse. A time already past is not refused
// here.
bool parse_time(const std::string &text, int64_t now_ms, int64_t &ms)
{
    const std::string s = trimmed(text);
    double seconds = 0;
    if (!s.empty() && s[0] == 'P') {
        if (!parse_duration_s(s, seconds))
            return false;
        // Rounded rather than cut, so a product that falls just under a whole millisecond in
        // floating point does not lose one.
        ms = now_ms + static_cast<int64_t>(llround(seconds * 1000));
        return true;
    }
    return parse_utc(s, ms); // an absolute time in UTC, as the device's clock tells it
}

} // namespace onvif

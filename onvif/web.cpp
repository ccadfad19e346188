// SPDX-License-Identifier: MIT
// The tuning page: its files, the JSON API over the control socket, the
// event streams and the dusk history.
#include "web.h"

#include <jansson.h>
#include <microhttpd.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "clock.h"
#include "service.h"
#include "web_files.h"
#include "words.h"

namespace onvif {

namespace {

// Event streams open at once: User logins hold at most half of them, one
// User login at most 2; a full table makes room for an Operator or an
// Administrator by ending the oldest User stream.
constexpr size_t kMaxStreams = 8, kMaxUserStreams = kMaxStreams / 2, kMaxLoginStreams = 2;
constexpr int64_t kKeepAliveMs = 15000; // a comment line within the connection timeout
constexpr size_t kHistory = 3600;       // one sample a second, one hour
constexpr int64_t kStateBeatMs = 5000;  // the values in use told at least this often
constexpr size_t kMaxLines = 64;        // as the layer's transactions
constexpr char kJson[] = "application/json";
constexpr char kSessionCookie[] = "qzsession";

// json_stringn gives null for text that is not valid UTF-8, and json_array_append_new ignores a
// null, so such an entry is left out of the array and the others keep their order.
json_t *strings(const std::vector<std::string> &v)
{
    json_t *a = json_array();
    for (const std::string &s : v)
        json_array_append_new(a, json_stringn(s.data(), s.size()));
    return a;
}

// Takes over the caller's reference to j, which must not be used afterwards. A null j, as
// json_pack returns when it fails, is accepted: json_dumps gives null for it too, and the answer
// becomes "{}".
std::string dump(json_t *j)
{
    char *text = json_dumps(j, JSON_COMPACT);
    std::string out = text != nullptr ? text : "{}";
    free(text);
    json_decref(j);
    return out + "\n";
}

} // namespace

std::string json_message(const std::string &text) { return dump(json_pack("{s:s}", "message", text.c_str())); }

namespace {

std::string message(const char *text) { return json_message(text); }

// "line N: ..." of the layer's reply: the index of the line it names.
int line_index(const std::string &text)
{
    // A reply that names no line counts as being about the first one, index 0. That suits the
    // single commands, which have only one line.
    if (text.compare(0, 5, "line ") != 0)
        return 0;
    return atoi(text.c_str() + 5) - 1;
}

json_t *text_or_null(const std::string &s) { return s.empty() ? json_null() : json_string(s.c_str()); }

// A control (or day/night's settings) as the layer describes it: its forms,
// arguments, ranges and labels.
json_t *described_json(const Described &c)
{
    json_t *forms = json_array();
    for (const Described::Form &f : c.forms) {
        json_t *args = json_array();
        for (const Described::Arg &a : f.args) {
            json_t *arg = json_pack("{s:s, s:s, s:s, s:s, s:s}", "name", a.name.c_str(), "role", a.role.c_str(), "unit",
                                    a.unit.c_str(), "label", a.label.c_str(), "shown_unit", a.shown_unit.c_str());
            if (a.kind == "range") {
                json_object_set_new(arg, "min", json_integer(static_cast<json_int_t>(a.min)));
                json_object_set_new(arg, "max", json_integer(static_cast<json_int_t>(a.max)));
            } else if (a.kind == "words") {
                json_object_set_new(arg, "words", strings(a.words));
                json_object_set_new(arg, "word_labels", strings(a.word_labels));
            } else {
                json_t *offered = json_array();
                for (uint32_t n : a.offered)
                    json_array_append_new(offered, json_integer(n));
                json_object_set_new(arg, "offered", offered);
            }
            json_array_append_new(args, arg);
        }
        json_array_append_new(
            forms, json_pack("{s:s, s:o, s:o}", "word", f.word.c_str(), "label", text_or_null(f.label), "args", args));
    }
    return json_pack("{s:s, s:s, s:s, s:o, s:s, s:o, s:o}", "name", c.name.c_str(), "group", c.group.c_str(), "label",
                     c.label.c_str(), "card", text_or_null(c.card), "description", c.description.c_str(), "forms",
                     forms, "startup", c.startup_known ? json_string(c.startup.c_str()) : json_null());
}

// The controls as the one state holds them, and what the ISP was told.
json_t *controls_json(const Offers &o)
{
    json_t *controls = json_array(), *isp = json_object();
    for (const Described &c : o.controls)
        json_array_append_new(controls, described_json(c));
    if (o.gains_known)
        json_object_set_new(isp, "gains",
                            json_pack("{s:I, s:I, s:I}", "analog", static_cast<json_int_t>(o.again), "digital",
                                      static_cast<json_int_t>(o.dgain), "total", static_cast<json_int_t>(o.total)));
    if (o.time_known)
        json_object_set_new(isp, "time_unit", json_string(o.time_in_us ? "us" : "sensor"));
    return json_pack("{s:o, s:o, s:o}", "controls", controls, "daynight", described_json(o.daynight), "isp", isp);
}

struct Stream {
    Web *web;
    MHD_Connection *conn;
    std::string login;
    Role role;
    std::string pending;
    bool suspended = false;
    bool gone = false; // its client closed the connection
    int64_t last_sent = 0;
};

// Declared ahead because stream_read needs the flag while Web is still an incomplete type here;
// the body follows the class.
bool closing(const Stream &s);

ssize_t stream_read(void *cls, uint64_t, char *buf, size_t max)
{
    auto &s = *static_cast<Stream *>(cls);
    // A client that has gone ends the stream at once, whatever is still pending. On shutdown the
    // pending text is sent first, and the end comes when it has run out.
    if (s.gone || (s.pending.empty() && closing(s)))
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (s.pending.empty()) {
        // Nothing to send: the connection waits, suspended, until an event.
        s.suspended = true;
        // Returning 0 without suspending would have MHD call again straight away and spin. The
        // flag set just before tells send_to that this connection needs a resume.
        MHD_suspend_connection(s.conn);
        return 0;
    }
    // MHD may offer less room than is pending; the remainder stays for the next call. With 5000
    // bytes pending and a max of 4096, this call gives 4096 and the next one 904.
    const size_t n = s.pending.size() < max ? s.pending.size() : max;
    memcpy(buf, s.pending.data(), n);
    s.pending.erase(0, n);
    return static_cast<ssize_t>(n);
}

} // namespace

class Web {
  public:
    explicit Web(Daemon &daemon) : d(daemon) {}
    Daemon &d;
    std::vector<Stream *> streams;
    uint8_t level[kHistory] = {};
    uint8_t night[kHistory] = {};
    size_t count = 0, head = 0;
    int64_t next_tick = 0;
    std::string in_use_event;
    int64_t in_use_sent = 0; // monotonic ms of its last push
    int return_at = -1;      // the last measured return-to-day level, or -1
    bool closing = false;
    // Nothing from elsewhere, but the snapshot's images where one is named.
    std::string csp = "default-src 'self'";
    PageSessions sessions;

    // Appends and wakes the connection if it sleeps. Empty text is a valid call: it adds nothing,
    // but a resumed connection goes through stream_read again, which then sees gone or closing.
    // Resuming is tied to the flag, so a connection that is already running is left alone.
    void send_to(Stream &s, const std::string &text, int64_t now)
    {
        s.pending += text;
        s.last_sent = now;
        if (s.suspended) {
            s.suspended = false;
            MHD_resume_connection(s.conn);
        }
    }
    void push(const std::string &text, int64_t now)
    {
        for (Stream *s : streams)
            send_to(*s, text, now);
    }
};

namespace {

bool closing(const Stream &s) { return s.web->closing; }

// MHD is done with the stream's connection.
void stream_done(void *cls)
{
    // Unregisters the stream before freeing it, so that push and web_tick do not meet a dangling
    // pointer. Web must still exist at this point.
    auto *s = static_cast<Stream *>(cls);
    std::vector<Stream *> &all = s->web->streams;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == s)
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    delete s;
}

} // namespace

void web_close_streams(Web &w)
{
    // Set before the wake-ups, so that a resumed stream_read finds it and ends the stream and does
    // not suspend again. MHD wants suspended connections resumed before it is stopped.
    w.closing = true;
    for (Stream *s : w.streams)
        w.send_to(*s, "", 0);
}

Web *web_create(Daemon &d)
{
    Web *w = new Web(d);
    if (!d.cfg.snapshot_uri.empty())
        w->csp += "; img-src 'self' " + origin_of(d.cfg.snapshot_uri);
    // The Event service's messages, on the page's streams as they are told.
    d.events.told = [w](const EventMessage &m) {
        w->push("event: onvif\ndata: " + event_line(m) + "\n\n", monotonic_ms());
    };
    return w;
}
void web_destroy(Web *web)
{
    if (web != nullptr)
        web->d.events.told = nullptr;
    delete web;
}

bool parse_api_body(const std::string &path, const std::string &body, ApiLines &out, int &status, std::string &json)
{
    // The status for a malformed request. Only a line holding control characters, or one that is
    // not a string, changes it to 422 further down.
    status = 400;
    if (body.find('\0') != std::string::npos) {
        json = message("the body holds a NUL byte");
        return false;
    }
    json_error_t err;
    json_t *j = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, &err);
    if (j == nullptr || !json_is_object(j)) {
        json =
            message(j == nullptr ? (std::string("malformed JSON: ") + err.text).c_str() : "the body is not an object");
        // Also reached with j null after a parse error, which json_decref accepts.
        json_decref(j);
        return false;
    }
    bool ok = true;
    if (path == "/api/set") {
        json_t *lines = json_object_get(j, "lines");
        json_t *try_only = json_object_get(j, "try");
        // An absent "try" is fine and means false. A "try" that is present but not a boolean, such
        // as 1 or null, is refused, so a client that meant a trial does not have its lines applied
        // for real.
        if (!json_is_array(lines) || json_array_size(lines) == 0 || json_array_size(lines) > kMaxLines ||
            (try_only != nullptr && !json_is_boolean(try_only))) {
            json = message("expected {\"lines\": [\"LINE\", ...] (1 to 64), \"try\": true|false}");
            ok = false;
        }
        out.try_only = json_is_true(try_only);
        for (size_t i = 0; ok && i < json_array_size(lines); ++i) {
            json_t *l = json_array_get(lines, i);
            const char *text = json_string_value(l);
            const size_t len = json_string_length(l);
            bool control = text == nullptr;
            // Each string becomes one line of the control protocol, so a newline inside it would
            // turn one command into two. The unsigned cast keeps the bytes of UTF-8 text, 0x80 and
            // up, from comparing as negative and being refused.
            for (size_t k = 0; !control && k < len; ++k)
                control = static_cast<unsigned char>(text[k]) < 0x20 || text[k] == 0x7f;
            if (control) {
                status = 422;
                // The index counts from 0, as line_index makes it for refusals from the layer, so
                // the page can mark the offending line the same way in both cases. The first bad
                // line stops the loop.
                json = dump(json_pack("{s:I, s:s}", "refused", static_cast<json_int_t>(i), "message",
                                      "a line is a string without control characters"));
                ok = false;
            } else {
                out.lines.emplace_back(text, len);
            }
        }
    } else if (path == "/api/profile") {
        const char *name = json_string_value(json_object_get(j, "name"));
        // The name is later pasted into the command "profile NAME". Limiting its characters keeps
        // it a single word on a single line, and the empty name is refused.
        bool good = name != nullptr && name[0] != '\0' && strlen(name) <= 64;
        for (const char *p = name; good && *p != '\0'; ++p)
            good = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
                   *p == '-';
        if (!good) {
            json = message("expected {\"name\": \"PROFILE\"}: letters, digits, '_' and '-'");
            ok = false;
        } else {
            out.name = name;
        }
    }
    json_decref(j);
    return ok;
}

namespace {

struct Answer {
    int status = 200;
    std::string body;
    const char *type = kJson;
    std::string cookie; // a Set-Cookie value, or none
};

// A line of the text form as {"form", "args"}: numbers as numbers, words as
// strings, by its control's description; null for a line of nothing described.
json_t *setting_json(const Offers &o, const std::string &line)
{
    SettingLine l;
    if (!split_setting(o, line, l))
        return json_null();
    const Described *d = described(o, l.name);
    const Described::Form *form = nullptr;
    for (const Described::Form &f : d->forms)
        form = f.word == l.form ? &f : form;
    json_t *args = json_array();
    for (size_t i = 0; i < l.args.size(); ++i) {
        const bool word = form == nullptr || i >= form->args.size() || form->args[i].kind == "words";
        json_array_append_new(args,
                              word ? json_string(l.args[i].c_str())
                                   : json_integer(static_cast<json_int_t>(strtoll(l.args[i].c_str(), nullptr, 10))));
    }
    return json_pack("{s:s, s:o}", "form", l.form.c_str(), "args", args);
}

// The lines of the settings' base (before the first [profile]) that belong
// to `name`, the last of each form, in order: what a setting comes to.
std::vector<std::string> base_lines(const Offers &o, const std::vector<std::string> &all, const std::string &name)
{
    std::vector<std::string> out;
    std::vector<std::string> forms;
    for (const std::string &line : all) {
        if (!line.empty() && line[0] == '[')
            break;
        SettingLine l;
        if (!split_setting(o, line, l) || l.name != name)
            continue;
        size_t at = 0;
        while (at < forms.size() && forms[at] != l.form)
            ++at;
        if (at == forms.size()) {
            forms.push_back(l.form);
            out.push_back(line);
        } else {
            out[at] = line;
        }
    }
    return out;
}

// `lines` of day/night, one per form in the description's order, a form
// that none sets given as its default where it has one.
std::vector<std::string> with_defaults(const Offers &o, const Described &d, const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const Described::Form &f : d.forms) {
        std::string line;
        for (const std::string &l : lines) {
            SettingLine sl;
            if (split_setting(o, l, sl) && sl.form == f.word)
                line = l;
        }
        bool all = !f.args.empty();
        std::string dflt = d.name + (f.word != "-" ? " " + f.word : "");
        for (const Described::Arg &a : f.args) {
            all = all && !a.default_value.empty();
            dflt += " " + a.default_value;
        }
        if (line.empty() && all)
            line = dflt;
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// What the settings file holds against what a save would write, control by
// control and for day/night: each that differs, with both. A control saved
// nowhere is at its start-up setting. What the application told of its ISP
// ("isp gains", "isp time") is no one's change and is left out.
json_t *unsaved_json(const Offers &o, const std::vector<std::string> &saved, const std::vector<std::string> &save)
{
    json_t *list = json_array();
    std::vector<const Described *> all;
    for (const Described &c : o.controls)
        if (c.card != "-")
            all.push_back(&c);
    all.push_back(&o.daynight);
    for (const Described *d : all) {
        std::vector<std::string> before = base_lines(o, saved, d->name), now = base_lines(o, save, d->name);
        if (d != &o.daynight) {
            // Of a control, the form in force alone; saved nowhere or set
            // back to it, its start-up setting.
            for (std::vector<std::string> *v : {&before, &now}) {
                if (v->empty() && d->startup_known)
                    v->push_back(d->name + " " + d->startup);
                if (v->size() > 1)
                    v->erase(v->begin(), v->end() - 1);
            }
        } else {
            // Of day/night, each form; one that no line sets holds its
            // default ("daynight off" written or not is the same).
            for (std::vector<std::string> *v : {&before, &now})
                *v = with_defaults(o, *d, *v);
        }
        if (before == now)
            continue;
        json_t *b = json_array(), *n = json_array();
        for (const std::string &l : before)
            json_array_append_new(b, setting_json(o, l));
        for (const std::string &l : now)
            json_array_append_new(n, setting_json(o, l));
        json_array_append_new(list, json_pack("{s:s, s:o, s:o}", "name", d->name.c_str(), "saved", b, "current", n));
    }
    return list;
}

// The one state, for the page: each control's setting in force, day/night's
// settings and state, the values in use, the profiles.
json_t *camera_json(const Offers &o, const State &s)
{
    json_t *values = json_object();
    for (const Described &c : o.controls) {
        const auto it = s.lines.find(c.name);
        const std::string line = it != s.lines.end() && !it->second.empty()
                                     ? c.name + " " + it->second.back()
                                     : (c.startup_known ? c.name + " " + c.startup : std::string());
        json_object_set_new(values, c.name.c_str(), line.empty() ? json_null() : setting_json(o, line));
    }
    json_t *rule = s.has_rule
                       ? json_pack("{s:I, s:I, s:I}", "night_at", static_cast<json_int_t>(s.night_at), "day_at",
                                   static_cast<json_int_t>(s.day_at), "hold_s", static_cast<json_int_t>(s.hold_s))
                       : json_null();
    json_t *daynight = json_pack("{s:s, s:o, s:I, s:b, s:I, s:I, s:I, s:o, s:o, s:b}", "mode", s.mode.c_str(), "rule",
                                 rule, "limit", static_cast<json_int_t>(s.limit), "night", s.night, "flips_hour",
                                 static_cast<json_int_t>(s.flips_hour), "flips", static_cast<json_int_t>(s.flips),
                                 "hold_s", static_cast<json_int_t>(s.hold_now), "next_at",
                                 s.next_at >= 0 ? json_integer(s.next_at) : json_null(), "return_at",
                                 s.return_at >= 0 ? json_integer(s.return_at) : json_null(), "holding", s.holding);
    json_t *sources = json_array();
    for (const State::Source &src : s.sources)
        json_array_append_new(sources, json_pack("{s:s, s:s, s:s}", "name", src.name.c_str(), "status",
                                                 src.status.c_str(), "detail", src.detail.c_str()));
    json_object_set_new(daynight, "sources", sources);
    json_object_set_new(daynight, "sensor",
                        s.has_sensor ? json_pack("{s:I, s:I}", "night_at", static_cast<json_int_t>(s.sensor_night_at),
                                                 "day_at", static_cast<json_int_t>(s.sensor_day_at))
                                     : json_null());
    json_object_set_new(daynight, "return", json_string(s.return_by.c_str()));
    json_object_set_new(daynight, "reason",
                        s.switched_reason.empty() ? json_null() : json_string(s.switched_reason.c_str()));
    json_t *gains = json_pack("[I, I, I]", static_cast<json_int_t>(s.awb_gains[0]),
                              static_cast<json_int_t>(s.awb_gains[1]), static_cast<json_int_t>(s.awb_gains[2]));
    json_t *in_use =
        json_pack("{s:I, s:s, s:I, s:o}", "time", static_cast<json_int_t>(s.time_in_use), "time_unit",
                  o.time_in_us ? "us" : "sensor", "level", static_cast<json_int_t>(s.level_in_use), "awb_gains", gains);
    // The values in use beside the control they follow, labelled as that
    // control's fixed values are: the exposure's time (when the ISP tells
    // it in microseconds, an argument a page may start from) and gain.
    json_t *in_use_of = json_object();
    const Described *ae = described(o, "ae");
    const Described::Form *fixed = ae != nullptr && !ae->forms.empty() ? &ae->forms.back() : nullptr;
    if (fixed != nullptr && fixed->args.size() == 2) {
        const Described::Arg &t = fixed->args[0], &l = fixed->args[1];
        json_t *time = o.time_in_us
                           ? json_pack("{s:s, s:s, s:I, s:s}", "arg", t.name.c_str(), "label", t.label.c_str(), "value",
                                       static_cast<json_int_t>(s.time_in_use), "unit", t.shown_unit.c_str())
                           : json_pack("{s:s, s:I, s:s}", "label", t.label.c_str(), "value",
                                       static_cast<json_int_t>(s.time_in_use), "unit", "sensor units");
        json_object_set_new(in_use_of, "ae",
                            json_pack("[o, {s:s, s:s, s:I, s:s}]", time, "arg", l.name.c_str(), "label",
                                      l.label.c_str(), "value", static_cast<json_int_t>(s.level_in_use), "unit",
                                      l.shown_unit.c_str()));
    }
    static const char *const kGains[] = {"Red gain", "Green gain", "Blue gain"};
    json_t *awb = json_array();
    for (int i = 0; i < 3; ++i)
        json_array_append_new(awb, json_pack("{s:s, s:I, s:s}", "label", kGains[i], "value",
                                             static_cast<json_int_t>(s.awb_gains[i]), "unit", ""));
    json_object_set_new(in_use_of, "awb", awb);
    json_t *profiles = json_array();
    json_array_append_new(profiles, json_string("base"));
    for (const std::string &p : s.profiles)
        json_array_append_new(profiles, json_string(p.c_str()));
    return json_pack("{s:o, s:o, s:o, s:o, s:s, s:o}", "values", values, "daynight", daynight, "in_use", in_use,
                     "in_use_of", in_use_of, "profile", s.profile.c_str(), "profiles", profiles);
}

// The state as /api/state gives it, or the away answer.
Answer state(Web &w, const User &u)
{
    Answer a;
    // Read afresh: the answer to a change must hold it, its event read or not.
    w.d.changed();
    std::string why;
    Reply file;
    const bool read = refresh_state_with(w.d, why, "show file", file);
    if (!read || file.status != QZCTL_OK) {
        a.status = (read ? file.away : w.d.away) ? 503 : 502;
        a.body = message(read ? file.text.c_str() : why.c_str());
        return a;
    }
    const FileState f = parse_file(file.text);
    a.body =
        dump(json_pack("{s:o, s:o, s:b, s:o, s:s, s:s, s:o, s:o, s:b}", "settings", strings(w.d.state.shown), "in_use",
                       strings(w.d.state.in_use_lines), "differs", f.differs, "save", strings(f.save), "user",
                       u.name.c_str(), "role", role_name(u.role), "camera", camera_json(w.d.offers, w.d.state),
                       "unsaved", unsaved_json(w.d.offers, f.saved, f.save), "file", f.configured));
    return a;
}

// A command's reply as an answer: the new state, or the refusal.
Answer after(Web &w, const User &u, const Reply &r)
{
    // The cached state is dropped whatever the outcome, because a command that failed may still
    // have altered something.
    w.d.changed();
    Answer a;
    if (r.away) {
        a.status = 503;
        a.body = message(r.text.c_str());
    } else if (r.status == QZCTL_REFUSED) {
        // 422 means that the layer turned the request down, 502 that carrying it out failed, and
        // 503 that the application could not be reached.
        a.status = 422;
        a.body = dump(json_pack("{s:i, s:s}", "refused", line_index(r.text), "message", r.text.c_str()));
    } else if (r.status != QZCTL_OK) {
        a.status = 502;
        // "restored" is read from the wording of the reply: it is true unless the text contains "
        // except ". A change to that wording in the layer changes this answer.
        a.body = dump(json_pack("{s:i, s:i, s:s, s:b}", "failed", line_index(r.text), "code", static_cast<int>(r.code),
                                "message", r.text.c_str(), "restored", r.text.find(" except ") == std::string::npos));
    } else {
        // On success the client gets the whole state, read again after the command, and not just
        // an acknowledgement.
        a = state(w, u);
    }
    return a;
}

Answer history(Web &w)
{
    json_t *levels = json_array(), *night = json_array();
    for (size_t i = 0; i < w.count; ++i) {
        const size_t at = (w.head + kHistory - w.count + i) % kHistory;
        json_array_append_new(levels, json_integer(w.level[at]));
        json_array_append_new(night, json_boolean(w.night[at] != 0));
    }
    std::string why;
    const State &s = w.d.state;
    json_t *rule = refresh_state(w.d, why) && s.has_rule
                       ? json_pack("{s:I, s:I, s:I}", "night_at", static_cast<json_int_t>(s.night_at), "day_at",
                                   static_cast<json_int_t>(s.day_at), "hold_s", static_cast<json_int_t>(s.hold_s))
                       : json_null();
    Answer a;
    a.body = dump(json_pack("{s:i, s:o, s:o, s:o, s:o}", "interval_s", 1, "levels", levels, "night", night, "rule",
                            rule, "return_at", w.return_at >= 0 ? json_integer(w.return_at) : json_null()));
    return a;
}

bool send(const Web &w, MHD_Connection *conn, const Answer &a, bool gzip, const unsigned char *gz, size_t gz_len)
{
    MHD_Response *r =
        gz != nullptr && gzip
            ? MHD_create_response_from_buffer(gz_len, const_cast<unsigned char *>(gz), MHD_RESPMEM_PERSISTENT)
            : MHD_create_response_from_buffer(a.body.size(), const_cast<char *>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a.type);
    MHD_add_response_header(r, "Content-Security-Policy", w.csp.c_str());
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (!a.cookie.empty())
        MHD_add_response_header(r, MHD_HTTP_HEADER_SET_COOKIE, a.cookie.c_str());
    if (gz != nullptr) {
        MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
        if (gzip)
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    }
    const MHD_Result ret = MHD_queue_response(conn, static_cast<unsigned>(a.status), r);
    MHD_destroy_response(r);
    return ret == MHD_YES;
}

// Why a new event stream of `u` is refused, or null: room was found,
// perhaps by ending the oldest User stream (it goes once its connection
// resumes; streams ending do not count).
const char *admit_stream(Web &w, const User &u)
{
    size_t open = 0, users = 0, mine = 0;
    Stream *oldest_user = nullptr;
    for (Stream *s : w.streams) {
        if (s->gone)
            continue;
        ++open;
        if (s->login == u.name)
            ++mine;
        if (s->role == Role::kUser) {
            ++users;
            oldest_user = oldest_user != nullptr ? oldest_user : s;
        }
    }
    if (u.role == Role::kUser && mine >= kMaxLoginStreams)
        return "this login has 2 event streams open already";
    if (u.role == Role::kUser && users >= kMaxUserStreams)
        return "the User logins hold all the event streams they may";
    if (open < kMaxStreams)
        return nullptr;
    if (u.role == Role::kUser || oldest_user == nullptr)
        return "too many event streams are open";
    oldest_user->gone = true;
    w.send_to(*oldest_user, "", oldest_user->last_sent);
    return nullptr;
}

const char *header(MHD_Connection *conn, const char *name)
{
    return MHD_lookup_connection_value(conn, MHD_HEADER_KIND, name);
}

} // namespace

bool web_request(Web &w, MHD_Connection *conn, const std::string &url, const std::string &method,
                 const std::string &body, WebHttp &http)
{
    Answer a;
    // A browser signed out (or idle) sends the Digest it cached once more:
    // challenged afresh, not as stale, so that it asks its person again.
    const char *authorization = header(conn, MHD_HTTP_HEADER_AUTHORIZATION);
    const std::string nonce = authorization != nullptr ? digest_nonce(authorization) : std::string();
    const char *cookie = MHD_lookup_connection_value(conn, MHD_COOKIE_KIND, kSessionCookie);
    const std::string session = cookie != nullptr ? cookie : "";
    const int64_t now = monotonic_ms();
    if (!session.empty() && w.sessions.signed_out(session, nonce, now))
        return http.challenge(message("signed out: sign in again"), false);
    // Who asks: the users file's Digest, as for ONVIF.
    const User *user = nullptr;
    const HttpCredentials hc = http.auth->check(user);
    if (hc != HttpCredentials::kOk) {
        if (hc == HttpCredentials::kWrong)
            w.d.backoff.failed(http.source, monotonic_ms());
        return http.challenge(message("credentials are needed"), hc == HttpCredentials::kStale);
    }
    w.d.backoff.succeeded(http.source);
    const std::string path = url.substr(0, url.find('?'));
    const bool live = !session.empty() && w.sessions.touch(session, user->name, nonce, now);
    for (const WebFile &f : kWebFiles) {
        if (method == "GET" && (path == f.path || (path == "/" && strcmp(f.path, "/index.html") == 0))) {
            const char *enc = header(conn, MHD_HTTP_HEADER_ACCEPT_ENCODING);
            // The page itself, signed in without a live session: one opens.
            const std::string opened =
                !live && strcmp(f.path, "/index.html") == 0 ? w.sessions.open(user->name, nonce, now) : "";
            if (!opened.empty())
                a.cookie = std::string(kSessionCookie) + "=" + opened + "; Path=/; HttpOnly; SameSite=Strict";
            a.type = f.type;
            a.body.assign(reinterpret_cast<const char *>(f.plain), f.plain_len);
            return send(w, conn, a, enc != nullptr && strstr(enc, "gzip") != nullptr, f.gz, f.gz_len);
        }
    }
    const bool get = method == "GET", post = method == "POST";
    if (path.compare(0, 5, "/api/") != 0 || (!get && !post)) {
        a.status = path.compare(0, 5, "/api/") == 0 ? 405 : 404;
        a.body = message(a.status == 405 ? "GET or POST" : "not found");
        return send(w, conn, a, false, nullptr, 0);
    }
    if (post) {
        // Another site open in the same browser cannot send this header
        // without a preflight, which is never granted; and the origin must be
        // this page's own.
        // The Origin is one isp-onvif serves on (the address the client
        // reached, or a name it was told of), never only what the request's
        // own Host says: a name made to point at the camera (DNS
        // rebinding) sends a Host and an Origin that agree.
        const char *xrw = header(conn, "X-Requested-With");
        const char *origin = header(conn, "Origin");
        const std::string &served = http.served;
        bool known = origin != nullptr &&
                     (origin == served || (served.size() > 3 && served.compare(served.size() - 3, 3, ":80") == 0 &&
                                           origin == served.substr(0, served.size() - 3)));
        for (const std::string &o : w.d.cfg.origins)
            known = known || (origin != nullptr && o == origin);
        if (xrw == nullptr || xrw[0] == '\0' || !known) {
            a.status = 403;
            // The origin wanted is named; the one sent is not echoed.
            a.body = message((std::string("a change needs the X-Requested-With header and this page's own Origin, ") +
                              served + (origin == nullptr ? " (none was sent)" : ""))
                                 .c_str());
            return send(w, conn, a, false, nullptr, 0);
        }
        const bool admin = path == "/api/save" || path == "/api/defaults" || path == "/api/load";
        if ((user->role == Role::kUser && path != "/api/signout") || (admin && user->role != Role::kAdministrator)) {
            a.status = 403;
            a.body = message((std::string("the ") + role_name(user->role) + " role may not do that").c_str());
            return send(w, conn, a, false, nullptr, 0);
        }
    }
    if (get && path == "/api/controls") {
        // Read afresh: an init publishes other start-up settings.
        w.d.offers_valid = false;
        std::string why;
        if (!refresh_state(w.d, why)) {
            a.status = w.d.away ? 503 : 502;
            a.body = message(why.c_str());
        } else {
            json_t *controls = controls_json(w.d.offers);
            json_object_set_new(controls, "snapshot_uri",
                                w.d.cfg.snapshot_uri.empty() ? json_null() : json_string(w.d.cfg.snapshot_uri.c_str()));
            a.body = dump(controls);
        }
    } else if (get && path == "/api/state") {
        a = state(w, *user);
    } else if (get && path == "/api/history") {
        a = history(w);
    } else if (get && path == "/api/event-log") {
        json_t *log = json_array();
        for (const EventMessage &m : w.d.events.log())
            json_array_append_new(log, json_string(event_line(m).c_str()));
        a.body = dump(log);
    } else if (get && path == "/api/events") {
        const char *refusal = admit_stream(w, *user);
        if (refusal != nullptr) {
            a.status = 503;
            a.body = message(refusal);
            return send(w, conn, a, false, nullptr, 0);
        }
        auto *s = new Stream;
        s->web = &w;
        s->conn = conn;
        s->login = user->name;
        s->role = user->role;
        s->pending = "retry: 2000\n\n" + w.in_use_event;
        s->last_sent = monotonic_ms();
        w.streams.push_back(s);
        MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, stream_read, s, stream_done);
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const MHD_Result ret = MHD_queue_response(conn, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return ret == MHD_YES;
    } else if (post && (path == "/api/set" || path == "/api/profile")) {
        ApiLines in;
        int status = 400;
        if (!parse_api_body(path, body, in, status, a.body)) {
            a.status = status;
        } else if (path == "/api/set") {
            a = after(w, *user, w.d.backend->transact(Link::kOperate, in.lines, in.try_only));
        } else {
            a = after(w, *user, w.d.backend->exec(Link::kOperate, "profile " + in.name));
        }
    } else if (post && path == "/api/signout") {
        // Ended here: the browser's next request with this Digest is challenged afresh.
        w.sessions.end(session, nonce, now);
        a.body = message("signed out");
    } else if (post && path == "/api/save") {
        // Not written is not saved, whatever the reason: a 500 that says it.
        const Reply r = w.d.backend->exec(Link::kRemote, "save");
        a = after(w, *user, r);
        if (!r.away && r.status != QZCTL_OK) {
            a.status = 500;
            a.body = message(("the settings were not saved: " + r.text).c_str());
        }
    } else if (post && (path == "/api/defaults" || path == "/api/load")) {
        // Back to the start-up settings, or to the settings file's own.
        a = after(w, *user, w.d.backend->exec(Link::kRemote, path == "/api/load" ? "load" : "defaults"));
    } else {
        a.status = 404;
        a.body = message("not found");
    }
    return send(w, conn, a, false, nullptr, 0);
}

void web_event(Web &w, const std::string &event)
{
    if (w.streams.empty())
        return; // no page listens: nothing to make
    // A setting's change also as the page applies it: its control, form and
    // arguments, with the line it came as.
    std::string text;
    json_t *setting = w.d.offers_valid && event.compare(0, 8, "changed ") == 0
                          ? setting_json(w.d.offers, event.substr(8))
                          : json_null();
    if (json_is_object(setting)) {
        json_object_set_new(setting, "name", json_string(words(event.substr(8)).front().c_str()));
        json_object_set_new(setting, "line", json_string(event.c_str()));
        text = "event: setting\ndata: " + dump(setting) + "\n";
    } else {
        json_decref(setting);
    }
    w.push(text + "data: " + event + "\n\n", monotonic_ms());
}

// Returns 0 when a tick is already due, so a caller that sleeps this long and then calls web_tick
// keeps the rhythm.
int64_t web_timeout_ms(Web &w, int64_t now_ms) { return w.next_tick > now_ms ? w.next_tick - now_ms : 0; }

void web_tick(Web &w, int64_t now_ms)
{
    if (now_ms < w.next_tick)
        return;
    w.next_tick = now_ms + 1000;
    // One round trip a second: the gain level and day or night for the
    // dusk history, and the values in use for the open pages.
    std::string why;
    const bool read = refresh_in_use(w.d, why);
    if (!read && w.d.away)
        w.next_tick = now_ms + 5000; // the application is away: the loop is not held each second
    if (read) {
        const State &s = w.d.state;
        if (s.return_at >= 0)
            w.return_at = s.return_at;
        std::string event = "event: in-use\n";
        for (const std::string &l : s.in_use_lines)
            event += "data: " + l + "\n";
        w.level[w.head] = static_cast<uint8_t>(s.level_in_use > 100 ? 100 : s.level_in_use);
        w.night[w.head] = s.night ? 1 : 0;
        w.head = (w.head + 1) % kHistory;
        w.count = w.count < kHistory ? w.count + 1 : kHistory;
        event += "\n";
        // And as the page reads them: the values in use and day/night's state.
        json_t *camera = camera_json(w.d.offers, s);
        json_object_del(camera, "values");
        event += "event: camera\ndata: " + dump(camera) + "\n";
        // Sent as it changes, and every 5 s whatever: a page that hears
        // nothing for longer knows the camera is not answering.
        if ((event != w.in_use_event || now_ms - w.in_use_sent >= kStateBeatMs) && !w.streams.empty()) {
            w.push(event, now_ms);
            w.in_use_sent = now_ms;
        }
        w.in_use_event = event;
    }
    // A suspended connection is not watched by the HTTP library: one whose
    // page has gone is found here, within a second, and ended.
    for (Stream *s : w.streams) {
        const MHD_ConnectionInfo *ci = MHD_get_connection_info(s->conn, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (s->suspended && ci != nullptr) {
            struct pollfd p = {ci->connect_fd, POLLIN | POLLRDHUP, 0};
            char byte;
            if (poll(&p, 1, 0) == 1 && ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
                                        recv(ci->connect_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)) {
                s->gone = true;
                w.send_to(*s, "", s->last_sent);
                continue;
            }
        }
        if (now_ms - s->last_sent >= kKeepAliveMs)
            w.send_to(*s, ": keep-alive\n\n", now_ms);
    }
}

} // namespace onvif

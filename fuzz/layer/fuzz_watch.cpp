// SPDX-License-Identifier: MIT
// Change events: an input is lines of the text form run at the remote
// policy, over the base settings or with day/night profiles loaded, with a
// subscriber watching. Every event is of the events' grammar, and a line
// that changes what show or the profile in force says is told by at least
// one event, so that no watcher's view goes stale.
#include "layer_fuzz.h"

namespace {

std::string g_dir;
std::vector<std::string> g_events;

void on_event(void *, const char *event)
{
    if (!layer_fuzz::is_event(event))
        fprintf(stderr, "not an event: '%s'\n", event);
    LAYER_CHECK(layer_fuzz::is_event(event));
    g_events.emplace_back(event);
}

// What a watcher keeps up to date: the settings, and the profile and day or night in force.
std::string view(qzctl *ctx)
{
    std::string v = layer_fuzz::read(ctx, "show") + "--\n";
    const std::string in_use = layer_fuzz::read(ctx, "show in-use");
    for (size_t at = 0; at < in_use.size();) {
        const size_t nl = in_use.find('\n', at);
        const std::string l = in_use.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (l.compare(0, 8, "profile ") == 0 || l.compare(0, 14, "daynight night") == 0 ||
            l.compare(0, 12, "daynight day") == 0)
            v += l.substr(0, l.find(" mode ")) + "\n";
        at = nl == std::string::npos ? in_use.size() : nl + 1;
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    g_dir = layer_fuzz::make_dir("watch");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    qzctl *ctx = layer_fuzz::open_drawn(in, g_dir);
    int id = -1;
    LAYER_CHECK(qzctl_subscribe(ctx, on_event, nullptr, &id) == QZCTL_OK);
    char out[QZCTL_REPLY_MAX];
    while (in.remaining_bytes() > 0) {
        const std::string line = layer_fuzz::line(in);
        if (line.find("load") != std::string::npos || line.find("save") != std::string::npos)
            continue; // files are the settings harness's
        const std::string before = view(ctx);
        g_events.clear();
        qzctl_exec_as(ctx, QZCTL_POLICY_REMOTE, line.data(), line.size(), out, sizeof out, nullptr);
        const std::string after = view(ctx);
        if (after != before && g_events.empty())
            fprintf(stderr, "'%s' changed the view untold:\n%s\nto\n%s\n", line.c_str(), before.c_str(), after.c_str());
        LAYER_CHECK(after == before || !g_events.empty());
    }
    qzctl_unsubscribe(ctx, id);
    qzctl_close(ctx);
    return 0;
}

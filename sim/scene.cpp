// SPDX-License-Identifier: MIT
// The day/night scene: ambient light, the lamp's share, the files a
// camera's sources are read from and its outputs written to.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "qzadv_isp_sim.h"

namespace {

constexpr size_t kPath = 256;

struct Scene {
    bool on = false;
    qz_sim_scene s{};
    char root[kPath] = "", sensor[kPath] = "", contact[kPath] = "", filter_out[kPath] = "", filter_in[kPath] = "",
         lamp[kPath] = "";
    int filter = -1;
    uint32_t lamp_permille = 0;
    long long sensor_written = -1, contact_written = -1; // a file is written when its value changes
    char journal[QZ_SIM_SCENE_JOURNAL_CAPACITY][48] = {};
    uint32_t count = 0;
};
Scene scene;

bool keep(char (&to)[kPath], const char *from)
{
    to[0] = '\0';
    if (from == nullptr)
        return true;
    return snprintf(to, sizeof to, "%s", from) < static_cast<int>(sizeof to);
}

// root + path, or "" where the path is not modelled.
bool full(const char *path, char (&out)[2 * kPath])
{
    if (path[0] == '\0')
        return false;
    snprintf(out, sizeof out, "%s%s", scene.root, path);
    return true;
}

// The number alone in a file; false when it is missing or holds none.
bool read_value(const char *path, long long &v)
{
    char at[2 * kPath];
    if (!full(path, at))
        return false;
    FILE *f = fopen(at, "r");
    if (f == nullptr)
        return false;
    const bool got = fscanf(f, "%lld", &v) == 1;
    fclose(f);
    return got;
}

bool write_value(const char *path, long long v, long long &written)
{
    char at[2 * kPath];
    if (!full(path, at) || v == written)
        return true;
    written = v;
    FILE *f = fopen(at, "w");
    if (f == nullptr)
        return false;
    const bool good = fprintf(f, "%lld\n", v) > 0;
    return fclose(f) == 0 && good;
}

void note(uint64_t at_ms, const char *what, long long v)
{
    if (scene.count >= QZ_SIM_SCENE_JOURNAL_CAPACITY)
        return;
    char *e = scene.journal[scene.count++];
    if (v < 0)
        snprintf(e, sizeof scene.journal[0], "%llu %s", static_cast<unsigned long long>(at_ms), what);
    else
        snprintf(e, sizeof scene.journal[0], "%llu %s %lld", static_cast<unsigned long long>(at_ms), what, v);
}

} // namespace

extern "C" {

int qz_sim_scene_set(const qz_sim_scene *s)
{
    scene = Scene{};
    if (s == nullptr)
        return 0;
    if (!keep(scene.root, s->root) || !keep(scene.sensor, s->sensor) || !keep(scene.contact, s->contact) ||
        !keep(scene.filter_out, s->filter_out) || !keep(scene.filter_in, s->filter_in) || !keep(scene.lamp, s->lamp)) {
        scene = Scene{};
        return -1;
    }
    scene.s = *s;
    scene.on = true;
    return 0;
}

int qz_sim_scene_step(uint32_t darkness, uint64_t at_ms)
{
    if (!scene.on)
        return 0;
    const qz_sim_scene &s = scene.s;
    // The outputs, as the files say. Both moved within one instant journal
    // in this order (the lamp, then the filter): the scene cannot tell which
    // came first.
    long long lamp = 0;
    uint32_t permille = 0;
    if (read_value(scene.lamp, lamp) && lamp > 0 && s.lamp_full > 0)
        permille = lamp >= s.lamp_full ? 1000u : static_cast<uint32_t>(lamp * 1000 / s.lamp_full);
    if (permille != scene.lamp_permille)
        note(at_ms, "lamp", permille);
    scene.lamp_permille = permille;

    // A pulse on one line moves a latching filter; a held line is the
    // filter's position.
    long long out = 0, in = 0;
    const bool out_read = read_value(scene.filter_out, out);
    int filter = scene.filter;
    if (scene.filter_in[0] == '\0') {
        if (out_read)
            filter = out != 0;
    } else if (out_read && out != 0) {
        filter = 1;
    } else if (read_value(scene.filter_in, in) && in != 0) {
        filter = 0;
    }
    if (filter != scene.filter && filter >= 0)
        note(at_ms, filter != 0 ? "filter out" : "filter in", -1);
    scene.filter = filter;
    // The gain the exposure needs doubles every 12.5 of darkness (64 is
    // unity, 16384 the full simulated sensor's largest); the lamp's light
    // takes its share off, as much as lamp_gain_div at full power.
    const double dark = darkness > 100 ? 100.0 : static_cast<double>(darkness);
    const double div = s.lamp_gain_div > 1 ? 1.0 + (s.lamp_gain_div - 1.0) * permille / 1000.0 : 1.0;
    const double gain = 64.0 * pow(2.0, dark / 12.5) / div;
    static_cast<AeStatus *>(qz_sim_record_data(QZ_SIM_AE_STATUS))->total_gain =
        static_cast<uint32_t>(gain < 64.0 ? 64.0 : gain);
    const double reading = s.sensor_full * pow(2.0, -dark / 12.5) + s.lamp_on_sensor * permille / 1000.0;
    if (!write_value(scene.sensor, static_cast<long long>(reading + 0.5), scene.sensor_written))
        return -1;
    return write_value(scene.contact, darkness >= s.contact_at ? 1 : 0, scene.contact_written) ? 0 : -1;
}

int qz_sim_scene_filter_out(void) { return scene.filter; }
uint32_t qz_sim_scene_lamp_permille(void) { return scene.lamp_permille; }
uint32_t qz_sim_scene_journal_count(void) { return scene.count; }
const char *qz_sim_scene_journal_at(uint32_t i) { return i < scene.count ? scene.journal[i] : nullptr; }

} // extern "C"

/* SPDX-License-Identifier: MIT */
/* docs/layer.md's camera.c, as the page has it, over the simulator: its web
 * handler refuses every file a peer names, and what the operate policy does
 * not allow. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "qzadv_isp_sim.h"

#include "readme_camera.c"

/* Runs request lines through the included camera source's on_request and compares result and reply
   with a table. The source is included, not linked, so its own functions and its ctx can be used
   here. Mismatches are counted, not fatal, and the exit status tells whether there were any. */
int main(void)
{
    /* Order matters: the first line sets the 140 that the second reads back. */
    static const struct {
        const char *line;
        int result;
        const char *reply;
    } cases[] = {
        {"brightness 140", 0, ""},
        {"brightness", 0, "brightness: 140"},
        {"save /tmp/qzadv_readme_x", -1, "save: refused to a caller of the operate policy: it needs local"},
        {"load /etc/passwd", -1, "load: refused to a caller of the operate policy: it needs local"},
        {"save", -1, "save: refused to a caller of the operate policy: it needs remote"},
        {"defaults", -1, "defaults: refused to a caller of the operate policy: it needs remote"},
        {"profile base", 0, ""},
    };
    char reply[512];
    unsigned i;
    int failures = 0;
    if (camera_start(qz_sim_sensor(qz_sim_profile_full())) != 0) {
        fprintf(stderr, "camera_start failed\n");
        return 1;
    }
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The handler takes the length separately, so the line's closing NUL is not counted. */
        const int r = on_request(cases[i].line, strlen(cases[i].line), reply, sizeof reply);
        if (r != cases[i].result || strcmp(reply, cases[i].reply) != 0) {
            fprintf(stderr, "%s: %d '%s', expected %d '%s'\n", cases[i].line, r, reply, cases[i].result,
                    cases[i].reply);
            ++failures;
        }
    }
    /* A refusal in the reply is not enough; the file must not exist either. */
    if (access("/tmp/qzadv_readme_x", F_OK) == 0) {
        fprintf(stderr, "a peer wrote the file it named\n");
        ++failures;
    }
    qzctl_close(ctx);
    return failures == 0 ? 0 : 1;
}

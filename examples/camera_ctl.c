/* SPDX-License-Identifier: MIT */
/*
 * A camera application on the control layer: open it once, load the settings
 * file at boot, change controls from a web handler thread while the main
 * thread runs, save.
 *
 *   camera_ctl [SETTINGS_FILE]     (default: camera.isp in the current directory)
 *
 * A first run finds no file and starts from the ISP's own settings; a second
 * run loads what the first saved.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>

#include "qzadv_isp_ctl.h"

#include "demo_sensor.h"

static qzctl *ctx;

/* What a web page's handler does with a request "brightness 140". */
static void *web_handler(void *arg)
{
    static const char *const requests[] = {"brightness 140", "saturation value 64", "brightness 300", "saturation"};
    char reply[256];
    int32_t code = 0;
    unsigned i;
    (void)arg;
    for (i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
        const qzctl_status s = qzctl_exec(ctx, requests[i], reply, sizeof reply, &code);
        printf("web: %s -> %s%s%s\n", requests[i], qzctl_status_name(s), reply[0] != '\0' ? ": " : "", reply);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "camera.isp";
    char msg[512];
    int32_t code = 0;
    pthread_t web;
    qzctl_status s = qzctl_open(demo_sensor(), &ctx, &code);
    if (s != QZCTL_OK) {
        fprintf(stderr, "camera_ctl: the ISP did not start: %s (%d)\n", qzctl_status_name(s), (int)code);
        return 1;
    }
    qzctl_set_settings_path(ctx, path);

    /* At boot: the settings saved last time, if there are any. */
    s = qzctl_load(ctx, NULL, msg, sizeof msg, &code);
    if (s == QZCTL_IO && code == ENOENT)
        printf("boot: no settings saved yet\n");
    else
        printf("boot: %s\n", msg); /* a refused file changed nothing and says which line is wrong */

    if (pthread_create(&web, NULL, web_handler, NULL) != 0) {
        qzctl_close(ctx);
        return 1;
    }
    /* Meanwhile the application's own thread: the exposure and the picture. */
    s = qzctl_exec(ctx, "ae auto 33000 60", msg, sizeof msg, &code);
    printf("main: ae auto 33000 60 -> %s\n", qzctl_status_name(s));
    s = qzctl_exec(ctx, "color mono", msg, sizeof msg, &code);
    printf("main: color mono -> %s\n", qzctl_status_name(s));
    pthread_join(web, NULL);
    s = qzctl_exec(ctx, "color color", msg, sizeof msg, &code); /* back with saturation 64 */
    printf("main: color color -> %s\n", qzctl_status_name(s));

    s = qzctl_save(ctx, NULL, msg, sizeof msg, &code);
    printf("%s\n", msg);
    qzctl_close(ctx);
    return s == QZCTL_OK ? 0 : 1;
}

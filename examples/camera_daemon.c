/*
 * A camera daemon on the control layer: it opens the layer over its sensor
 * driver, loads its settings, serves the control socket from its own loop,
 * steps day and night once a second, and stops cleanly on SIGTERM.
 *
 *   camera_daemon --socket PATH --settings FILE [--group NAME]
 *
 * FILE is loaded at start when it exists; a client's "save" writes it. A FILE
 * that is refused (it names the line) is kept as it is, and the daemon starts
 * from the ISP's start-up settings. isp-shell --connect PATH talks to it.
 *
 * On a PC it links the simulator in place of the SoC's ISP service.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "qzadv_isp_ctl.h"

#include "demo_sensor.h"

static int stop_pipe[2] = {-1, -1};

/* The signal handler calls no layer function: one write to the self-pipe. */
static void on_signal(int sig)
{
    const int saved = errno;
    const char byte = (char)sig;
    (void)!write(stop_pipe[1], &byte, 1);
    errno = saved;
}

static uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* Day and night: what lies outside the ISP moves here. */
static void on_daynight(void *arg, int night)
{
    (void)arg;
    printf("camera_daemon: %s: IR-cut filter %s, illuminator %s\n", night ? "night" : "day", night ? "out" : "in",
           night ? "on" : "off");
}

static int usage(void)
{
    fprintf(stderr, "usage: camera_daemon --socket PATH --settings FILE [--group NAME]\n");
    return 2;
}

int main(int argc, char **argv)
{
    const char *socket_path = NULL, *settings = NULL;
    qzctl_socket_options opts;
    qzctl *ctx = NULL;
    char msg[1024];
    int32_t code = 0;
    qzctl_status s;
    uint64_t next_step;
    int i;
    struct sigaction sa;

    memset(&opts, 0, sizeof opts);
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--socket") == 0 && i + 1 < argc)
            socket_path = argv[++i];
        else if (strcmp(argv[i], "--settings") == 0 && i + 1 < argc)
            settings = argv[++i];
        else if (strcmp(argv[i], "--group") == 0 && i + 1 < argc)
            opts.group = argv[++i];
        else
            return usage();
    }
    if (socket_path == NULL || settings == NULL)
        return usage();
    setvbuf(stdout, NULL, _IOLBF, 0);

    if (pipe(stop_pipe) != 0)
        return 1;
    fcntl(stop_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(stop_pipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK);
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    s = qzctl_open(demo_sensor(), &ctx, &code);
    if (s != QZCTL_OK) {
        fprintf(stderr, "camera_daemon: the ISP did not start: %s (%d)\n", qzctl_status_name(s), (int)code);
        return 1;
    }
    qzctl_set_settings_path(ctx, settings);
    qzctl_set_daynight_callback(ctx, on_daynight, NULL);
    s = qzctl_load(ctx, NULL, msg, sizeof msg, &code);
    if (s == QZCTL_OK)
        printf("camera_daemon: %s\n", msg);
    else if (s == QZCTL_IO && code == ENOENT)
        printf("camera_daemon: no %s yet: the start-up settings\n", settings);
    else /* refused or failed: nothing kept of it, the file as it was */
        printf("camera_daemon: %s; starting from the start-up settings\n", msg);

    s = qzctl_listen(ctx, socket_path, &opts, msg, sizeof msg, &code);
    if (s != QZCTL_OK) {
        fprintf(stderr, "camera_daemon: %s\n", msg);
        qzctl_close(ctx);
        return 1;
    }
    printf("camera_daemon: %s\n", msg);

    next_step = monotonic_ms();
    for (;;) {
        struct pollfd fds[2];
        const uint64_t now = monotonic_ms();
        int wait = 0;
        if (now >= next_step) {
            qzctl_daynight_step(ctx, now); /* refused without a rule: nothing to do */
            next_step = now + 1000;
        }
        wait = (int)(next_step - monotonic_ms());
        fds[0].fd = qzctl_fd(ctx);
        fds[0].events = POLLIN;
        fds[0].revents = 0;
        fds[1].fd = stop_pipe[0];
        fds[1].events = POLLIN;
        fds[1].revents = 0;
        if (poll(fds, 2, wait < 0 ? 0 : wait) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            break;
        if (fds[0].revents & POLLIN)
            qzctl_handle(ctx, 0);
    }
    printf("camera_daemon: stopping\n");
    qzctl_close(ctx); /* the socket file goes with it */
    return 0;
}

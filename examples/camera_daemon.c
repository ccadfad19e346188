/* SPDX-License-Identifier: MIT */
/*
 * A camera daemon on the control layer: it opens the layer over its sensor
 * driver, loads its settings, serves the control socket from its own loop,
 * steps day and night while a rule runs, reloads its settings on SIGHUP and
 * stops cleanly on SIGTERM, SIGINT, SIGQUIT, SIGUSR1 and SIGUSR2.
 *
 *   camera_daemon --socket PATH --settings FILE [--group NAME|GID] [--io WIRING] [--sim-control PATH]
 *
 * With --io it drives day/night's outputs and reads its sources through
 * libqzadv_isp_io, by the board's WIRING file (docs/daynight.md): the IR-cut
 * filter, the lamps, a light sensor, a contact, a schedule. It takes the
 * lines before the settings load, so that a camera booting in the dark
 * starts at night, and a second daemon is refused with the owner named.
 *
 * FILE is loaded at start when it exists; a client's "save" writes it. A FILE
 * that is refused (it names the line) stays as it is, the daemon starts from
 * the ISP's start-up settings, and the first save keeps it as FILE.refused.
 * isp-shell --connect PATH talks to it. It sleeps in poll until a client, a
 * signal or a day/night step is due: with no rule, nothing wakes it.
 *
 * On a PC it links the simulator in place of the SoC's ISP service, and
 * --sim-control PATH serves the simulator's records, journal and faults to
 * the tests that drive the daemon from outside (sim_control.c).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "qzadv_isp_ctl.h"
#include "qzadv_isp_io.h"

#include "demo_sensor.h"
#include "sim_control.h"

/* The layer's version, which the project's build gives; a build of the
 * example against an installed layer alone may give its pkg-config version. */
#ifndef QZADV_ISP_CTL_VERSION
#define QZADV_ISP_CTL_VERSION "of unknown version"
#endif

static int signal_pipe[2] = {-1, -1};

/* The signal handler calls no layer function: one write to the self-pipe. */
static void on_signal(int sig)
{
    const int saved = errno;
    const char byte = (char)sig;
    (void)!write(signal_pipe[1], &byte, 1);
    errno = saved;
}

static uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* Day and night without --io: what lies outside the ISP would move here. */
static void on_daynight(void *arg, int night)
{
    (void)arg;
    printf("camera_daemon: %s: IR-cut filter %s, illuminator %s\n", night ? "night" : "day", night ? "out" : "in",
           night ? "on" : "off");
}

/* What libqzadv_isp_io could not do: a source or an output that failed. */
static void on_io(void *arg, const char *line)
{
    (void)arg;
    printf("camera_daemon: %s\n", line);
}

static void usage(FILE *to)
{
#ifdef QZADV_SIM_CONTROL
    fprintf(to, "usage: camera_daemon --socket PATH --settings FILE [--group NAME|GID] [--io WIRING]\n"
                "                     [--sim-control PATH]\n"
                "       camera_daemon -h | --help | --version\n"
                "  Serves the control layer on the socket PATH (0600, or 0660 with --group's members admitted),\n"
                "  loads FILE at start and on SIGHUP, and writes it on a client's 'save'. --io drives the\n"
                "  IR-cut filter and the lamps and reads day/night's sources by the board's WIRING file.\n"
                "  --sim-control serves the simulator's records, journal and faults (0600: the own user and root).\n");
#else
    fprintf(to, "usage: camera_daemon --socket PATH --settings FILE [--group NAME|GID] [--io WIRING]\n"
                "       camera_daemon -h | --help | --version\n"
                "  Serves the control layer on the socket PATH (0600, or 0660 with --group's members admitted),\n"
                "  loads FILE at start and on SIGHUP, and writes it on a client's 'save'. --io drives the\n"
                "  IR-cut filter and the lamps and reads day/night's sources by the board's WIRING file.\n");
#endif
}

/* Loads the settings file: at start, and again on SIGHUP. A refusal keeps the
 * settings in force and names the file's line. */
static void load_settings(qzctl *ctx, const char *settings, int at_start)
{
    char msg[1024];
    int32_t code = 0;
    const qzctl_status s = qzctl_load(ctx, NULL, msg, sizeof msg, &code);
    if (s == QZCTL_OK)
        printf("camera_daemon: %s\n", msg);
    else if (s == QZCTL_IO && code == ENOENT)
        printf("camera_daemon: no %s yet: the %s settings\n", settings, at_start ? "start-up" : "present");
    else
        printf("camera_daemon: %s; %s\n", msg,
               at_start ? "starting from the start-up settings" : "the settings in force stay");
}

int main(int argc, char **argv)
{
    const char *socket_path = NULL, *settings = NULL, *sim_path = NULL, *wiring = NULL;
    qzio_ctx *io = NULL;
    int sim_fd = -1;
    const int stops[] = {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGHUP};
    qzctl_socket_options opts;
    qzctl *ctx = NULL;
    char msg[1024];
    int32_t code = 0;
    qzctl_status s;
    int i, running = 1;
    struct sigaction sa;

    memset(&opts, 0, sizeof opts);
    for (i = 1; i < argc; ++i) {
        const char **value = NULL;
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(argv[i], "--version") == 0) {
            printf("camera_daemon (libqzadv_isp_ctl %s)\n", QZADV_ISP_CTL_VERSION);
            return 0;
        } else if (strcmp(argv[i], "--socket") == 0) {
            value = &socket_path;
        } else if (strcmp(argv[i], "--settings") == 0) {
            value = &settings;
        } else if (strcmp(argv[i], "--group") == 0) {
            value = &opts.group;
        } else if (strcmp(argv[i], "--io") == 0) {
            value = &wiring;
#ifdef QZADV_SIM_CONTROL
        } else if (strcmp(argv[i], "--sim-control") == 0) {
            value = &sim_path;
#endif
        }
        if (value == NULL || i + 1 == argc) {
            fprintf(stderr,
                    value == NULL ? "camera_daemon: unknown argument '%s'\n" : "camera_daemon: %s needs a value\n",
                    argv[i]);
            usage(stderr);
            return 2;
        }
        *value = argv[++i];
    }
    if (socket_path == NULL || settings == NULL) {
        fprintf(stderr, "camera_daemon: %s needed\n",
                socket_path == NULL && settings == NULL ? "--socket and --settings are"
                : socket_path == NULL                   ? "--socket is"
                                                        : "--settings is");
        usage(stderr);
        return 2;
    }
    /* The group is looked up before anything is opened: a wrong one costs no ISP start. */
    if (opts.group != NULL && strspn(opts.group, "0123456789") != strlen(opts.group) && getgrnam(opts.group) == NULL) {
        fprintf(stderr, "camera_daemon: --group %s: no such group\n", opts.group);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);

    if (pipe(signal_pipe) != 0)
        return 1;
    fcntl(signal_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(signal_pipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(signal_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (i = 0; i < (int)(sizeof stops / sizeof stops[0]); ++i)
        sigaction(stops[i], &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    s = qzctl_open(demo_sensor(), &ctx, &code);
    if (s != QZCTL_OK) {
        fprintf(stderr, "camera_daemon: the ISP did not start: %s (%d)\n", qzctl_status_name(s), (int)code);
        return 1;
    }
    if (qzctl_set_settings_path(ctx, settings) != QZCTL_OK) {
        fprintf(stderr,
                "camera_daemon: --settings %s: refused: a settings path is shorter than %d bytes, and its file "
                "name at most NAME_MAX less '.refused'\n",
                settings, QZCTL_PATH_MAX);
        qzctl_close(ctx);
        return 1;
    }
    /* What only the application knows: the largest gains (the demo sensor's
     * 15.5x analog, the ISP's digital stage at 1023/64), so that clients can
     * show the gain in dB, and that the ISP reports the time in microseconds. */
    qzctl_set_gain_max(ctx, 992, 1023);
    qzctl_set_time_unit(ctx, QZCTL_TIME_US);
    qzctl_set_daynight_callback(ctx, on_daynight, NULL);
    if (wiring != NULL) {
        /* The lines are taken and the sources read before the settings load. */
        s = qzio_open(wiring, ctx, "camera_daemon", on_io, NULL, &io, msg, sizeof msg);
        if (s != QZCTL_OK) {
            fprintf(stderr, "camera_daemon: --io %s\n", msg);
            qzctl_close(ctx);
            return 1;
        }
        printf("camera_daemon: %s\n", msg);
    }
    load_settings(ctx, settings, 1);
    qzio_sync(io, monotonic_ms());

    s = qzctl_listen(ctx, socket_path, &opts, msg, sizeof msg, &code);
    if (s != QZCTL_OK) {
        fprintf(stderr, "camera_daemon: %s\n", msg);
        qzctl_close(ctx);
        return 1;
    }
    printf("camera_daemon: %s\n", msg);
    if (sim_path != NULL) {
        sim_fd = sim_control_open(sim_path);
        if (sim_fd < 0) {
            fprintf(stderr, "camera_daemon: --sim-control %s: %s\n", sim_path, strerror(errno));
            qzctl_close(ctx);
            return 1;
        }
        printf("camera_daemon: the simulator on %s\n", sim_path);
    }

    while (running) {
        struct pollfd fds[3];
        /* A day/night step only while a rule runs; else poll waits for ever. */
        const int64_t io_due = qzio_due(io, monotonic_ms());
        int64_t due = qzctl_daynight_due(ctx, monotonic_ms());
        if (io_due == 0) {
            qzio_step(io, monotonic_ms());
            continue;
        }
        if (due == 0) {
            qzctl_daynight_step(ctx, monotonic_ms());
            continue;
        }
        if (io_due > 0 && (due < 0 || io_due < due))
            due = io_due;
        fds[0].fd = qzctl_fd(ctx);
        fds[0].events = POLLIN;
        fds[0].revents = 0;
        fds[1].fd = signal_pipe[0];
        fds[1].events = POLLIN;
        fds[1].revents = 0;
        fds[2].fd = sim_fd;
        fds[2].events = POLLIN;
        fds[2].revents = 0;
        if (poll(fds, sim_fd >= 0 ? 3 : 2, due < 0 ? -1 : (int)due) < 0 && errno != EINTR)
            break;
        if (sim_fd >= 0 && (fds[2].revents & POLLIN))
            sim_control_serve(sim_fd);
        if (fds[1].revents & POLLIN) {
            char sig;
            while (read(signal_pipe[0], &sig, 1) == 1) {
                if (sig == SIGHUP)
                    load_settings(ctx, settings, 0);
                else
                    running = 0;
            }
        }
        if (fds[0].revents & POLLIN)
            qzctl_handle(ctx, 0);
    }
    printf("camera_daemon: stopping\n");
    qzio_close(io); /* the lines go, a hook still running is ended */
    sim_control_close(sim_fd);
    qzctl_close(ctx); /* the socket file goes with it */
    return 0;
}

/* SPDX-License-Identifier: MIT */
/*
 * The example daemon's second socket, in a build with the simulator only:
 * the simulated ISP's records, fields, journal and faults, for the tests that
 * drive the daemon from outside (the ONVIF client, the browser). Mode 0600,
 * and only the daemon's own user and root are admitted. One request a
 * connection, framed as the control socket frames its replies:
 *
 *   dump RECORD                  each field: NAME VALUE...
 *   get RECORD.FIELD             its values
 *   set RECORD.FIELD VALUE       what the ISP reports, changed (every entry)
 *   journal                      each call since the last clear: NAME ARG ARG ARG RESULT
 *   writes                       how many of them wrote to the ISP
 *   clear                        the journal emptied
 *   fault CALL N CODE [every]    the Nth call of CALL (or every one from the Nth) fails with CODE
 *   nofaults                     every fault cleared
 */
#define _POSIX_C_SOURCE 200809L
#define _GNU_SOURCE

#include "sim_control.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "qzadv_isp_sim.h"

static char g_path[sizeof(((struct sockaddr_un *)0)->sun_path)];

int sim_control_open(const char *path)
{
    struct sockaddr_un addr;
    int fd;
    if (strlen(path) >= sizeof addr.sun_path)
        return -1;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path);
    unlink(path);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || chmod(path, 0600) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    strcpy(g_path, path);
    return fd;
}

void sim_control_close(int fd)
{
    if (fd < 0)
        return;
    close(fd);
    unlink(g_path);
}

/* A record's field by "RECORD.FIELD". */
static int find_field(char *name, qz_sim_record *rec, const qz_sim_field **field)
{
    char *dot = strchr(name, '.');
    if (dot == NULL)
        return -1;
    *dot = '\0';
    if (qz_sim_record_find(name, rec) != 0)
        return -1;
    *field = qz_sim_field_find(*rec, dot + 1);
    return *field != NULL ? 0 : -1;
}

/* Runs one request into `out`; 0 ok, -1 refused. */
static int run(char *line, char *out, size_t size)
{
    char *argv[6];
    int argc = 0;
    size_t len = 0;
    uint32_t i;
    for (char *p = strtok(line, " \t\r"); p != NULL && argc < 6; p = strtok(NULL, " \t\r"))
        argv[argc++] = p;
    out[0] = '\0';
    if (argc == 2 && strcmp(argv[0], "dump") == 0) {
        qz_sim_record rec;
        uint32_t n = 0, f;
        const qz_sim_field *fields;
        if (qz_sim_record_find(argv[1], &rec) != 0)
            return -1;
        fields = qz_sim_record_fields(rec, &n);
        for (f = 0; f < n && len < size; ++f) {
            len += (size_t)snprintf(out + len, size - len, "%s", fields[f].name);
            for (i = 0; i < fields[f].count && len < size; ++i)
                len += (size_t)snprintf(out + len, size - len, " %u",
                                        (unsigned)qz_sim_field_get(qz_sim_record_data(rec), &fields[f], i));
            if (len < size)
                len += (size_t)snprintf(out + len, size - len, "\n");
        }
        return 0;
    }
    if ((argc == 2 && strcmp(argv[0], "get") == 0) || (argc == 3 && strcmp(argv[0], "set") == 0)) {
        qz_sim_record rec;
        const qz_sim_field *field;
        if (find_field(argv[1], &rec, &field) != 0)
            return -1;
        for (i = 0; i < field->count && len < size; ++i) {
            if (argc == 3)
                qz_sim_field_set(qz_sim_record_data(rec), field, i, (uint32_t)strtoul(argv[2], NULL, 0));
            else
                len += (size_t)snprintf(out + len, size - len, i ? " %u" : "%u",
                                        (unsigned)qz_sim_field_get(qz_sim_record_data(rec), field, i));
        }
        return 0;
    }
    if (argc == 1 && (strcmp(argv[0], "journal") == 0 || strcmp(argv[0], "writes") == 0)) {
        unsigned writes = 0;
        for (i = 0; i < qz_sim_journal_count(); ++i) {
            const qz_sim_entry *e = qz_sim_journal_at(i);
            writes += qz_sim_call_describe(e->call)->writes ? 1u : 0u;
            if (argv[0][0] == 'j' && len < size)
                len += (size_t)snprintf(out + len, size - len, "%s %u %u %u %d\n", qz_sim_call_name(e->call),
                                        (unsigned)e->arg[0], (unsigned)e->arg[1], (unsigned)e->arg[2], (int)e->result);
        }
        if (argv[0][0] == 'w')
            snprintf(out, size, "%u", writes);
        return 0;
    }
    if (argc == 1 && strcmp(argv[0], "clear") == 0) {
        qz_sim_journal_clear();
        return 0;
    }
    if (argc == 1 && strcmp(argv[0], "nofaults") == 0) {
        qz_sim_clear_faults();
        return 0;
    }
    if ((argc == 4 || argc == 5) && strcmp(argv[0], "fault") == 0) {
        qz_sim_call call;
        if (qz_sim_call_find(argv[1], &call) != 0)
            return -1;
        qz_sim_fault(call, (uint32_t)strtoul(argv[2], NULL, 10), (int32_t)strtol(argv[3], NULL, 10),
                     argc == 5 && strcmp(argv[4], "every") == 0);
        return 0;
    }
    return -1;
}

void sim_control_serve(int listen_fd)
{
    static char out[65536];
    char line[512];
    size_t len = 0;
    struct ucred cred;
    socklen_t cred_len = sizeof cred;
    const int fd = accept4(listen_fd, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
        close(fd);
        return;
    }
    /* One line, within 2 s. */
    while (len + 1 < sizeof line) {
        struct pollfd p;
        ssize_t n;
        p.fd = fd;
        p.events = POLLIN;
        if (poll(&p, 1, 2000) != 1)
            break;
        n = recv(fd, line + len, 1, 0);
        if (n <= 0 || line[len] == '\n')
            break;
        ++len;
    }
    line[len] = '\0';
    {
        const int refused = run(line, out, sizeof out);
        size_t at = 0;
        /* Each line after two spaces, then the status line. */
        while (out[at] != '\0') {
            const char *nl = strchr(out + at, '\n');
            const size_t n = nl != NULL ? (size_t)(nl - (out + at)) : strlen(out + at);
            (void)!send(fd, "  ", 2, MSG_NOSIGNAL);
            (void)!send(fd, out + at, n, MSG_NOSIGNAL);
            (void)!send(fd, "\n", 1, MSG_NOSIGNAL);
            at += n + (nl != NULL ? 1 : 0);
        }
        (void)!send(fd, refused ? "= refused\n" : "= ok\n", refused ? 10 : 5, MSG_NOSIGNAL);
    }
    close(fd);
}

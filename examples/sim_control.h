/* SPDX-License-Identifier: MIT */
/* The simulator's control socket of the example daemon (sim_control.c). */
#ifndef QZADV_SIM_CONTROL_H
#define QZADV_SIM_CONTROL_H

#ifdef QZADV_SIM_CONTROL
/* Listens at PATH (mode 0600); the descriptor, or -1. */
int sim_control_open(const char *path);
/* Answers one request of a client that connected. */
void sim_control_serve(int listen_fd);
/* Closes it and removes PATH. */
void sim_control_close(int fd);
#else
/* A board's build: no simulator, so no such socket (and no such option). */
#define sim_control_open(path) ((void)(path), -1)
#define sim_control_serve(fd) ((void)(fd))
#define sim_control_close(fd) ((void)(fd))
#endif

#endif

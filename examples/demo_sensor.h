/* SPDX-License-Identifier: MIT */
/* The examples' sensor driver: what only the sensor knows. */
#ifndef QZADV_DEMO_SENSOR_H
#define QZADV_DEMO_SENSOR_H

#include "qzadv_isp.h"

/* The driver's table, which lives as long as the program. */
SensorIf *demo_sensor(void);

#endif

/* SPDX-License-Identifier: MIT */
/*
 * A camera application's use of qzadv_isp, with its own sensor driver.
 *
 * On the board it links against the SoC's ISP service; on a PC against
 * libqzadv_isp_sim, which stands in for it. Every result is checked: a
 * nonzero one is either -1 (bad argument, unsupported mode, missing sensor
 * function; the library has printed why) or the ISP service's failure code.
 */
#include <stdio.h>

#include "qzadv_isp.h"

#include "demo_sensor.h"

/* ---- The application ---------------------------------------------------------- */

static int failures;

static void expect_ok(const char *what, int32_t rc)
{
    if (rc != 0) {
        printf("camera_app: %s failed: %d\n", what, (int)rc);
        ++failures;
    }
}

int main(void)
{
    expect_ok("register the sensor", QZAdv_Isp_SensorInit(demo_sensor()));
    /* Here the application brings the ISP up with its start-up settings. */
    expect_ok("capture the baselines", QZAdv_Isp_Init());

    expect_ok("contrast", QZAdv_Isp_SetContrast(1, 160)); /* table form, a little above start-up */
    expect_ok("brightness", QZAdv_Isp_SetBrightness(140));
    expect_ok("exposure", QZAdv_Isp_SetAEMode(0, 20000, 60)); /* at most 20 ms and level 60 */
    expect_ok("white balance", QZAdv_Isp_SetAwbGain(4));      /* daylight preset */
    expect_ok("tone mapping", QZAdv_Isp_SetLtmCfg(1, 2));
    expect_ok("mirror", QZAdv_Isp_SetMirrorAndflip(1, 0));

    uint32_t mode = 0, value = 0, time = 0, level = 0, mirror = 0, flip = 0;
    uint32_t gains[3] = {0, 0, 0};
    expect_ok("read contrast", QZAdv_Isp_GetContrast(&mode, &value));
    printf("contrast: %s %u\n", mode ? "table" : "value", (unsigned)value);
    expect_ok("read exposure", QZAdv_Isp_GetAEMode(&time, &level));
    printf("exposure: time %u, gain level %u\n", (unsigned)time, (unsigned)level);
    expect_ok("read white balance", QZAdv_Isp_GetAwbGain(gains));
    printf("white balance gains: %u %u %u\n", (unsigned)gains[0], (unsigned)gains[1], (unsigned)gains[2]);
    expect_ok("read orientation", QZAdv_Isp_GetMirrorAndflip(&mirror, &flip));
    printf("orientation: mirror %u flip %u\n", (unsigned)mirror, (unsigned)flip);

    /* A mode the library does not know: -1, and its own error line. */
    if (QZAdv_Isp_SetAwbGain(9) != -1) {
        printf("camera_app: white-balance mode 9 was not refused\n");
        ++failures;
    }

    if (value != 160 || mode != 1 || gains[0] != 520 || mirror != 1)
        ++failures;
    printf("%s\n", failures == 0 ? "camera_app: all settings applied" : "camera_app: FAILED");
    return failures == 0 ? 0 : 1;
}

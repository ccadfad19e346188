/* SPDX-License-Identifier: MIT */
/* The public header alone, compiled in every C mode it supports (C90, C99,
 * C11) with warnings as errors: a caller's compiler sees no diagnostic. */
#include "qzadv_isp.h"

int qzadv_header_mode_check(void);

int qzadv_header_mode_check(void)
{
    SensorIf driver;
    uint32_t mode = 0, value = 0;
    driver.get_sns_ae_default = 0;
    return QZAdv_Isp_SensorInit(&driver) + QZAdv_Isp_GetContrast(&mode, &value);
}

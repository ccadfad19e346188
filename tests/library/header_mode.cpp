// SPDX-License-Identifier: MIT
// The public header alone, compiled in every C++ mode it supports (C++98,
// C++11, C++20) with warnings as errors: a caller's compiler sees no diagnostic.
#include "qzadv_isp.h"

int qzadv_header_mode_check();

int qzadv_header_mode_check()
{
    SensorIf driver = SensorIf();
    uint32_t mode = 0, value = 0;
    return QZAdv_Isp_SensorInit(&driver) + QZAdv_Isp_GetContrast(&mode, &value);
}

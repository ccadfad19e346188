// SPDX-License-Identifier: MIT
// An application written in C++98, as many camera applications still are:
// it includes the public header, registers a driver of its own and makes a
// few calls. Built against an installed tree (scripts/packager.sh).
#include <stdio.h>

#include "qzadv_isp.h"

namespace {

int32_t ae_default(SensorAeDefault *out)
{
    out->again_max = 1024;
    return 0;
}

} // namespace

int main()
{
    SensorIf driver = SensorIf();
    driver.get_sns_ae_default = ae_default;
    uint32_t mode = 9, value = 9;
    if (QZAdv_Isp_SensorInit(&driver) != 0 || QZAdv_Isp_Init() != 0 || QZAdv_Isp_SetContrast(0, 200) != 0 ||
        QZAdv_Isp_GetContrast(&mode, &value) != 0) {
        printf("cxx98_app: a call failed\n");
        return 1;
    }
    printf("cxx98_app: contrast mode %u value %u\n", static_cast<unsigned>(mode), static_cast<unsigned>(value));
    return value == 200 ? 0 : 1;
}

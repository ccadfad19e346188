/* The public, platform and simulator headers compile as plain C; their layout
 * asserts are checked when this file is built as C11. */
#include <stddef.h>
#include <stdio.h>

#include "isp_platform.h"
#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

/* The do/while wrapper makes the macro one statement, so a following semicolon or else parses
   normally. A failed condition returns 1 from the enclosing function, so it fits only functions
   returning int, and later checks do not run. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            printf("layout check failed: %s\n", #cond);                                                                \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

int main(void)
{
    /* Offsets in SensorIf are counted in pointers so that they hold for either pointer width: slot
       21 is byte 84 with 4-byte pointers and byte 168 with 8-byte ones. */
    const size_t slot = sizeof(void *);
    CHECK(offsetof(AeDefaultCfg, max_dgain) == 398);
    CHECK(offsetof(LtmCfg, enable) == 528);
    CHECK(offsetof(SaturationCfg, map) == 158);
    CHECK(offsetof(SensorIf, get_sns_ae_info) == 21 * slot);
    CHECK(sizeof(SensorIf) == 30 * slot);
    CHECK(QZ_ADV_ISP_Version(0)[0] == 'A');
    printf("C header checks passed\n");
    return 0;
}

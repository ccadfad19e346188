/* SPDX-License-Identifier: MIT */
/* The public, platform and simulator headers compile as plain C; their layout
 * asserts are checked when this file is built as C11.
 *   test_c_header                  run-time layout checks
 *   test_c_header --version X.Y.Z.W  the version line names that version
 *                                  ("V" X.Y.Z ".P" W), the project's own */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "isp_platform.h"
#include "qzadv_isp.h"
#include "qzadv_isp_sim.h"

/* Returns 1 from the calling function at the first false condition, so it only fits in a function
   returning int, and later checks do not run. The do/while makes it one statement. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            printf("layout check failed: %s\n", #cond);                                                                \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

/* Returns a process exit status, not a truth value: 0 when the versions agree, 1 otherwise. main
   passes it straight on. */
static int version_matches(const char *project)
{
    unsigned major = 0, minor = 0, patch = 0, level = 0;
    char line_version[40], want[40];
    const char *v = strstr(QZ_ADV_ISP_Version(0), "\t\tV");
    /* The NULL test must come first, since v + 3 steps over the two tabs and the V. From
       "V1.1.0.P12(g51736cf)" the scan takes 1, 1, 0 and 12 and ignores the rest. */
    if (v == NULL || sscanf(v + 3, "%u.%u.%u.P%u", &major, &minor, &patch, &level) != 4) {
        printf("the version line has no V<major>.<minor>.<patch>.P<level>: %s\n", QZ_ADV_ISP_Version(0));
        return 1;
    }
    snprintf(line_version, sizeof line_version, "%u.%u.%u.%u", major, minor, patch, level);
    snprintf(want, sizeof want, "%s", project);
    if (strcmp(line_version, want) != 0) {
        printf("the version line says %s, project() says %s\n", line_version, want);
        return 1;
    }
    printf("version line and project() agree: %s\n", want);
    return 0;
}

int main(int argc, char **argv)
{
    /* SensorIf offsets are counted in pointers so the checks hold for either pointer width: slot
       21 is byte 168 with 8-byte pointers, 84 with 4-byte ones. */
    const size_t slot = sizeof(void *);
    if (argc == 3 && strcmp(argv[1], "--version") == 0)
        return version_matches(argv[2]);
    CHECK(offsetof(AeDefaultCfg, max_dgain) == 398);
    CHECK(offsetof(LtmCfg, enable) == 528);
    CHECK(offsetof(SaturationCfg, map) == 158);
    CHECK(offsetof(SensorIf, get_sns_ae_info) == 21 * slot);
    CHECK(sizeof(SensorIf) == 30 * slot);
    CHECK(QZ_ADV_ISP_Version(0)[0] == 'A');
    printf("C header checks passed\n");
    return 0;
}

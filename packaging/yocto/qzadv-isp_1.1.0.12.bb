# SPDX-License-Identifier: MIT
SUMMARY = "Flat C interface to the picture and exposure settings of an ISP"
DESCRIPTION = "libqzadv_isp: the picture and exposure settings of the SoC's image \
signal processor behind one flat C interface, over the SoC's ISP service and a \
sensor driver. Depends on libc alone. With it the control layer \
libqzadv_isp_ctl: named controls, settings files, profiles, one lock."
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=f9694cb35055d0d2505b526b7eee1c9d"

# Where the sources are: a git URL and revision in a BSP layer.
SRC_URI = "git://git.example.com/qzadv_isp.git;protocol=https;branch=main"
SRCREV = "${AUTOREV}"
PV = "1.1.0.12+git${SRCPV}"
S = "${WORKDIR}/git"

inherit cmake pkgconfig systemd useradd

# The build of a board image: no tests (and so no GoogleTest), no simulator,
# which would define the same API_ISP_* names as the SoC's own ISP service.
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF -DQZADV_ISP_BUILD_SIM=OFF"

# ${PN}: libqzadv_isp.so.1.x.y, libqzadv_isp_ctl.so.1.x.y, libqzadv_isp_io.so.1.x.y
# and their SONAME links; ${PN}-dev: the headers, the namelinks, the CMake
# package and the qzadv_isp.pc, qzadv_isp_ctl.pc and qzadv_isp_io.pc files.
FILES:${PN}-dev += "${libdir}/cmake/qzadv_isp"

# isp-onvif, in a package of its own: PACKAGECONFIG:append = " onvif".
# libmicrohttpd and mbedtls come from meta-openembedded; build libmicrohttpd
# without TLS (PACKAGECONFIG:pn-libmicrohttpd = "") for a small daemon. No
# account is built in: the image provides /etc/isp-onvif/users (mode 0600)
# and /etc/isp-onvif/isp-onvif.conf.
PACKAGECONFIG ??= ""
# GPIO character device lines for day/night (libqzadv_isp_io) need libgpiod's
# v1 API: PACKAGECONFIG:append = " gpiod" with a layer that carries
# libgpiod 1.x (PREFERRED_VERSION_libgpiod = "1.6%"); the 2.x recipe has
# another API. Without it the sysfs GPIO and PWM backends remain.
PACKAGECONFIG[gpiod] = "-DQZADV_ISP_GPIOD=ON,-DQZADV_ISP_GPIOD=OFF,libgpiod"
PACKAGECONFIG[onvif] = "-DQZADV_ISP_BUILD_ONVIF=ON,-DQZADV_ISP_BUILD_ONVIF=OFF,libmicrohttpd expat mbedtls jansson"
PACKAGES =+ "${PN}-onvif"
EXTRA_OECMAKE += "${@bb.utils.contains('PACKAGECONFIG', 'onvif', \
    bb.utils.contains('DISTRO_FEATURES', 'systemd', \
    '-DQZADV_ISP_INSTALL_SYSTEMD_UNIT=ON -DQZADV_ISP_SYSTEMD_UNITDIR=${systemd_system_unitdir} \
     -DQZADV_ISP_SYSUSERSDIR=${nonarch_libdir}/sysusers.d', '', d), '', d)}"
FILES:${PN}-onvif = "${bindir}/isp-onvif ${systemd_system_unitdir}/isp-onvif.service \
    ${nonarch_libdir}/sysusers.d/isp-onvif.conf ${datadir}/isp-onvif ${mandir}/man8/isp-onvif.8"
# The user isp-onvif runs as (the unit's User=, the config's "user").
USERADD_PACKAGES = "${PN}-onvif"
USERADD_PARAM:${PN}-onvif = "--system --user-group --no-create-home --home-dir /nonexistent \
    --shell /sbin/nologin isp-onvif"
SYSTEMD_PACKAGES = "${@bb.utils.contains('PACKAGECONFIG', 'onvif', '${PN}-onvif', '', d)}"
SYSTEMD_SERVICE:${PN}-onvif = "isp-onvif.service"
SYSTEMD_AUTO_ENABLE:${PN}-onvif = "disable"

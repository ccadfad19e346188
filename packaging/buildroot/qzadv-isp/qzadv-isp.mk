# SPDX-License-Identifier: MIT
################################################################################
#
# qzadv-isp
#
################################################################################

QZADV_ISP_VERSION = 1.1.0.12
# Where the sources are: a local checkout here; a git URL and tag in a BSP.
QZADV_ISP_SITE = $(TOPDIR)/../qzadv_isp
QZADV_ISP_SITE_METHOD = local
QZADV_ISP_INSTALL_STAGING = YES
QZADV_ISP_LICENSE = MIT
QZADV_ISP_LICENSE_FILES = LICENSE
# The cmake-package infrastructure already passes the toolchain file,
# CMAKE_BUILD_TYPE, CMAKE_INSTALL_PREFIX=/usr and BUILD_TESTING=OFF; the
# simulator (and with it the tools and examples) stays off the target.
QZADV_ISP_CONF_OPTS = -DQZADV_ISP_BUILD_SIM=OFF

ifeq ($(BR2_PACKAGE_QZADV_ISP_ONVIF),y)
QZADV_ISP_CONF_OPTS += -DQZADV_ISP_BUILD_ONVIF=ON
QZADV_ISP_DEPENDENCIES += libmicrohttpd expat mbedtls jansson
# The user isp-onvif runs as, on every init system.
define QZADV_ISP_USERS
	isp-onvif -1 isp-onvif -1 * - - - ONVIF imaging settings (isp-onvif)
endef
ifeq ($(BR2_INIT_SYSTEMD),y)
# The unit (ExecStart from the prefix, /usr) and its sysusers.d file.
QZADV_ISP_CONF_OPTS += -DQZADV_ISP_INSTALL_SYSTEMD_UNIT=ON \
	-DQZADV_ISP_SYSTEMD_UNITDIR=/usr/lib/systemd/system \
	-DQZADV_ISP_SYSUSERSDIR=/usr/lib/sysusers.d
endif
else
QZADV_ISP_CONF_OPTS += -DQZADV_ISP_BUILD_ONVIF=OFF
endif

# libgpiod's v1 API (the libgpiod package; libgpiod2 differs), or the sysfs backends alone.
ifeq ($(BR2_PACKAGE_QZADV_ISP_GPIOD),y)
QZADV_ISP_CONF_OPTS += -DQZADV_ISP_GPIOD=ON
QZADV_ISP_DEPENDENCIES += libgpiod
else
QZADV_ISP_CONF_OPTS += -DQZADV_ISP_GPIOD=OFF
endif

$(eval $(cmake-package))

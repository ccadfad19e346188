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
# The cmake-package infrastructure already passes the toolchain file,
# CMAKE_BUILD_TYPE, CMAKE_INSTALL_PREFIX=/usr and BUILD_TESTING=OFF; the
# simulator (and with it the tools and examples) stays off the target.
QZADV_ISP_CONF_OPTS = -DQZADV_ISP_BUILD_SIM=OFF

$(eval $(cmake-package))

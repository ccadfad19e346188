# SPDX-License-Identifier: MIT
# Where ONVIF's WSDLs and schemas are, for the tests that read them: the
# folder ONVIF_WSDL names, and the local stand-ins (../schema) for the
# remote schemas onvif.xsd and event.wsdl import, so that nothing is ever
# fetched.
import os

WSDL_DIR = os.environ["ONVIF_WSDL"]
STAND_IN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "schema")
STAND_INS = {
    "https://www.w3.org/2005/05/xmlmime": "xmlmime.xsd",
    "https://www.w3.org/2003/05/soap-envelope": "soap-envelope.xsd",
    "http://docs.oasis-open.org/wsn/b-2.xsd": "wsn-b-2.xsd",
    "https://www.w3.org/2004/08/xop/include": "xop.xsd",
    "http://www.w3.org/2005/08/addressing/ws-addr.xsd": "ws-addr.xsd",
    "http://docs.oasis-open.org/wsn/t-1.xsd": "wsn-t-1.xsd",
}
# Each service's WSDL, under WSDL_DIR, and its binding.
SERVICES = {
    "device": ("ver10/device/wsdl/devicemgmt.wsdl", "{http://www.onvif.org/ver10/device/wsdl}DeviceBinding"),
    "media": ("ver10/media/wsdl/media.wsdl", "{http://www.onvif.org/ver10/media/wsdl}MediaBinding"),
    "imaging": ("ver20/imaging/wsdl/imaging.wsdl", "{http://www.onvif.org/ver20/imaging/wsdl}ImagingBinding"),
    "events": ("ver10/events/wsdl/event.wsdl", "{http://www.onvif.org/ver10/events/wsdl}PullPointSubscriptionBinding"),
}


def stand_in(url):
    """The local file for a remote schema, or None."""
    return os.path.join(STAND_IN_DIR, STAND_INS[url]) if url in STAND_INS else None


def wsdl(service):
    return os.path.join(WSDL_DIR, SERVICES[service][0])

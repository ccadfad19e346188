/* SPDX-License-Identifier: MIT */
// The XML namespaces isp-onvif reads and writes, one name each, after the
// prefix the ONVIF and WS-* documents give them.
#ifndef QZADV_ONVIF_NAMESPACES_H
#define QZADV_ONVIF_NAMESPACES_H

namespace onvif {
namespace ns {

constexpr char kEnv[] = "http://www.w3.org/2003/05/soap-envelope";     // SOAP 1.2 (env:)
constexpr char kEnv11[] = "http://schemas.xmlsoap.org/soap/envelope/"; // SOAP 1.1, refused with a fault
constexpr char kWsa[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr char kWsaAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr char kWsd[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery"; // WS-Discovery (d:)
constexpr char kWsse[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr char kWsu[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr char kTds[] = "http://www.onvif.org/ver10/device/wsdl";
constexpr char kDn[] = "http://www.onvif.org/ver10/network/wsdl";
constexpr char kTrt[] = "http://www.onvif.org/ver10/media/wsdl";
constexpr char kTimg[] = "http://www.onvif.org/ver20/imaging/wsdl";
constexpr char kTt[] = "http://www.onvif.org/ver10/schema";
constexpr char kTer[] = "http://www.onvif.org/ver10/error";
constexpr char kTev[] = "http://www.onvif.org/ver10/events/wsdl";
constexpr char kTns1[] = "http://www.onvif.org/ver10/topics";     // ONVIF's topics (tns1:)
constexpr char kWsnt[] = "http://docs.oasis-open.org/wsn/b-2";    // WS-BaseNotification
constexpr char kWstop[] = "http://docs.oasis-open.org/wsn/t-1";   // WS-Topics
constexpr char kWsa10[] = "http://www.w3.org/2005/08/addressing"; // WS-Addressing 1.0, the pull points' (wsa:)
constexpr char kQz[] = "urn:qzadv-isp:onvif:imaging:1";           // the project's own extensions and topics (qz:)

} // namespace ns
} // namespace onvif

#endif // QZADV_ONVIF_NAMESPACES_H

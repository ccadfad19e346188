#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Validates answers against ONVIF's own schemas: each SOAP body's element
# against the schema of its service's WSDL (device, media, imaging, events), with
# onvif.xsd and, for the four remote schemas it imports, the local stand-ins
# in ../schema; nothing is fetched. Reads JSON [{"service", "xml"}] on stdin,
# writes JSON [error or ""] on stdout. ONVIF_WSDL names the WSDL folder.
import copy
import json
import os
import sys

from lxml import etree

from onvif_files import stand_in, wsdl as wsdl_of

XS = "http://www.w3.org/2001/XMLSchema"
ENV = "http://www.w3.org/2003/05/soap-envelope"


class Local(etree.Resolver):
    def resolve(self, url, pubid, context):
        if stand_in(url) is not None:
            return self.resolve_filename(stand_in(url), context)
        if url.endswith(("/onvif.xsd", "/common.xsd")):
            # libxml2 holds to the unique particle rule, which a few of ONVIF's
            # extension points break (an optional element of the schema's own
            # namespace before an ##targetNamespace wildcard): read as
            # ##other, as other validators do. The files stay as they are.
            with open(url, encoding="utf-8") as f:
                text = f.read().replace('namespace="##targetNamespace"', 'namespace="##other"')
            return self.resolve_string(text, context, base_url=url)
        return None


def parser():
    p = etree.XMLParser(no_network=True)
    p.resolvers.add(Local())
    return p


def schema_of(service):
    wsdl = wsdl_of(service)
    tree = etree.parse(wsdl, parser())
    xsd = tree.find(".//{%s}schema" % XS)
    for imp in xsd.findall("{%s}import" % XS):
        loc = imp.get("schemaLocation")
        if loc is not None and "://" not in loc:
            imp.set("schemaLocation", os.path.normpath(os.path.join(os.path.dirname(wsdl), loc)))
    if service == "events":
        # A message's content is open in WS-BaseNotification: onvif.xsd, which
        # event.wsdl does not import, declares the tt:Message it carries.
        imp = etree.SubElement(xsd, "{%s}import" % XS)
        imp.set("namespace", "http://www.onvif.org/ver10/schema")
        imp.set("schemaLocation", os.path.normpath(os.path.join(os.path.dirname(wsdl), "../../schema/onvif.xsd")))
        xsd.insert(0, imp)
    # The schema alone, with the prefixes the WSDL declares above it (its
    # QName values, as type="trt:Capabilities", use them).
    nsmap = {k: v for k, v in tree.getroot().nsmap.items() if k is not None}
    nsmap.update(xsd.nsmap)
    alone = etree.Element(xsd.tag, attrib=dict(xsd.attrib), nsmap=nsmap)
    for child in xsd:
        alone.append(copy.deepcopy(child))
    return etree.XMLSchema(etree.fromstring(etree.tostring(alone), parser(), base_url=wsdl))


def main():
    answers = json.load(sys.stdin)
    schemas = {}
    out = []
    for a in answers:
        service = a["service"]
        if service not in schemas:
            schemas[service] = schema_of(service)
        env = etree.fromstring(a["xml"].encode("utf-8"), parser())
        body = env.find("{%s}Body" % ENV)
        element = copy.deepcopy(body[0])
        s = schemas[service]
        out.append("" if s.validate(etree.ElementTree(element)) else str(s.error_log.last_error))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Home Assistant's ONVIF flow, replayed through zeep (the SOAP stack of its
# library, onvif-zeep-async) with ONVIF's own WSDLs and a WS-Security
# UsernameToken with a digest, as Home Assistant signs in. Its config flow
# and setup in their order, then the IR lamp switch (IrCutFilter OFF, ON,
# AUTO alone) and the 30 s GetImagingSettings poll; then the same calls with
# a wrong password; then Synology's CreateProfile. Nothing is fetched: the
# four remote schemas onvif.xsd imports are the local stand-ins in ../schema.
#
#   ha_flow.py HOST PORT USER PASSWORD      JSON on stdout: [[step, result]]
import json
import sys

import requests
from zeep import Client, Settings
from zeep.exceptions import Fault, TransportError
from zeep.transports import Transport
from zeep.wsse.username import UsernameToken

from onvif_files import SERVICES, stand_in, wsdl

class LocalTransport(Transport):
    """The WSDLs and schemas from the files; SOAP over HTTP as usual."""

    def load(self, url):
        if stand_in(url) is not None:
            with open(stand_in(url), "rb") as f:
                return f.read()
        if url.startswith("http://") or url.startswith("https://"):
            raise TransportError("refusing to fetch " + url)
        return super().load(url)


def clients(host, port, user, password):
    session = requests.Session()
    session.trust_env = False  # no proxy: loopback or the test's namespace alone
    transport = LocalTransport(session=session, timeout=30, operation_timeout=30)
    out = {}
    for name in ("device", "media", "imaging"):
        binding = SERVICES[name][1]
        c = Client(wsdl(name), transport=transport,
                   wsse=UsernameToken(user, password, use_digest=True), settings=Settings(strict=False))
        path = {"device": "device_service", "media": "media_service", "imaging": "imaging_service"}[name]
        out[name] = c.create_service(binding, "http://%s:%s/onvif/%s" % (host, port, path))
    return out


def outcome(call):
    """What a step gave: its result as Home Assistant reads it, or the fault."""
    try:
        return {"ok": call()}
    except Fault as f:
        return {"fault": [str(f.code), [str(s) for s in (f.subcodes or [])], f.message]}
    except TransportError as e:
        return {"transport": e.status_code}


def flow(s):
    steps = []

    def step(name, call):
        steps.append([name, outcome(call)])

    step("GetCapabilities", lambda: s["device"].GetCapabilities(Category="All").Media.XAddr)
    step("GetSystemDateAndTime", lambda: s["device"].GetSystemDateAndTime().DateTimeType)
    step("GetDeviceInformation", lambda: s["device"].GetDeviceInformation().Manufacturer)
    # Home Assistant's id: the MAC of the first interface that is enabled.
    step("GetNetworkInterfaces",
         lambda: [i.Info.HwAddress for i in s["device"].GetNetworkInterfaces() if i.Enabled and i.Info])
    step("GetServiceCapabilities", lambda: bool(s["media"].GetServiceCapabilities().SnapshotUri))
    step("GetProfiles", lambda: [(p.token, p.VideoEncoderConfiguration.Encoding) for p in s["media"].GetProfiles()])
    stream = {"Stream": "RTP-Unicast", "Transport": {"Protocol": "RTSP"}}
    step("GetStreamUri", lambda: s["media"].GetStreamUri(StreamSetup=stream, ProfileToken="profile0").Uri)
    step("GetSnapshotUri", lambda: s["media"].GetSnapshotUri(ProfileToken="profile0").Uri)
    for mode in ("OFF", "ON", "AUTO"):
        step("SetImagingSettings IrCutFilter " + mode,
             lambda m=mode: s["imaging"].SetImagingSettings(VideoSourceToken="video0",
                                                           ImagingSettings={"IrCutFilter": m}) or "")
        step("GetImagingSettings", lambda: s["imaging"].GetImagingSettings(VideoSourceToken="video0").IrCutFilter)
    return steps


def main():
    host, port, user, password = sys.argv[1:5]
    steps = flow(clients(host, port, user, password))
    wrong = flow(clients(host, port, user, password + "-wrong"))
    synology = []
    for name, signed in (("CreateProfile without credentials", False), ("CreateProfile", True)):
        s = clients(host, port, user, password)["media"]
        if not signed:
            s = Client(wsdl("media"), transport=LocalTransport(),
                       settings=Settings(strict=False)).create_service(
                           SERVICES["media"][1], "http://%s:%s/onvif/media_service" % (host, port))
        synology.append([name, outcome(lambda svc=s: svc.CreateProfile(Name="synology") and "")])
    json.dump({"flow": steps, "wrong": wrong, "synology": synology}, sys.stdout, default=str)


if __name__ == "__main__":
    main()

/* SPDX-License-Identifier: MIT */
// What the example camera daemon's layer answers (list machine, show, show
// in-use) for a settings file with a day/night rule, [night] and [indoor],
// and a backend that answers with them: the fuzz harnesses' stand-in for the
// camera.
#ifndef QZADV_FUZZ_ONVIF_CAMERA_REPLIES_H
#define QZADV_FUZZ_ONVIF_CAMERA_REPLIES_H

#include <stdlib.h>

#include <string>
#include <vector>

#include "service.h"

// Plays a camera from fixed texts, so code that talks to a Backend can run with no device. A query
// line is matched whole and answered with one of the three texts; other single lines get only a
// status, and a batch is checked for form and then accepted. Nothing sent is stored, so a show
// after an accepted change still gives the old values. The one thing that varies is the flag that
// makes a save fail, which has to be set before the save line arrives. The texts describe the same
// settings, so a value changed in one usually needs changing in the others.
constexpr char kListMachine[] =
    "control contrast contrast\n"
    "describe contrast contrast, single value or 12-entry table\n"
    "label contrast - - - Contrast\n"
    "card contrast Picture\n"
    "form contrast value\n"
    "label contrast value - - Single value\n"
    "arg contrast value VALUE value - range 0 255\n"
    "label contrast value VALUE - Contrast\n"
    "form contrast table\n"
    "label contrast table - - 12-entry table\n"
    "arg contrast table VALUE value - range 0 255\n"
    "label contrast table VALUE - Contrast\n"
    "startup contrast value 128\n"
    "control saturation saturation\n"
    "describe saturation saturation, single value or 12-entry table (kept while monochrome)\n"
    "label saturation - - - Saturation\n"
    "card saturation Picture\n"
    "form saturation value\n"
    "label saturation value - - Single value\n"
    "arg saturation value VALUE value - range 0 255\n"
    "label saturation value VALUE - Saturation\n"
    "form saturation table\n"
    "label saturation table - - 12-entry table\n"
    "arg saturation table VALUE value - range 0 255\n"
    "label saturation table VALUE - Saturation\n"
    "startup saturation value 128\n"
    "control sharpness sharpness\n"
    "describe sharpness sharpness (P and N channels), single value or 12-entry table\n"
    "label sharpness - - - Sharpness\n"
    "card sharpness Picture\n"
    "form sharpness value\n"
    "label sharpness value - - Single value\n"
    "arg sharpness value VALUE value - range 0 255\n"
    "label sharpness value VALUE - Sharpness\n"
    "form sharpness table\n"
    "label sharpness table - - 12-entry table\n"
    "arg sharpness table VALUE value - range 0 255\n"
    "label sharpness table VALUE - Sharpness\n"
    "startup sharpness value 128\n"
    "control brightness brightness\n"
    "describe brightness the exposure's luma target and its window\n"
    "label brightness - - - Brightness\n"
    "card brightness Picture\n"
    "form brightness -\n"
    "arg brightness - VALUE value - range 0 255\n"
    "label brightness - VALUE - Brightness\n"
    "startup brightness 128\n"
    "control color saturation\n"
    "describe color colour or monochrome picture\n"
    "label color - - - Colour\n"
    "card color Picture\n"
    "form color -\n"
    "arg color - MODE value - words color mono\n"
    "label color - MODE - Colour or monochrome\n"
    "choice color - MODE color Colour\n"
    "choice color - MODE mono Monochrome\n"
    "startup color color\n"
    "control ae ae\n"
    "describe ae exposure: mode, time in microseconds, gain level from unity (0) to the largest (100)\n"
    "label ae - - - Exposure\n"
    "form ae auto\n"
    "label ae auto - - Automatic\n"
    "arg ae auto TIME_US limit us range 0 4294967295\n"
    "label ae auto TIME_US \xc2\xb5s Exposure time limit\n"
    "arg ae auto LEVEL limit level range 0 100\n"
    "label ae auto LEVEL - Gain limit\n"
    "form ae time\n"
    "label ae time - - Fixed time\n"
    "arg ae time TIME_US fixed us range 0 4294967295\n"
    "label ae time TIME_US \xc2\xb5s Exposure time\n"
    "arg ae time LEVEL limit level range 0 100\n"
    "label ae time LEVEL - Gain limit\n"
    "form ae gain\n"
    "label ae gain - - Fixed gain\n"
    "arg ae gain TIME_US limit us range 0 4294967295\n"
    "label ae gain TIME_US \xc2\xb5s Exposure time limit\n"
    "arg ae gain LEVEL fixed level range 0 100\n"
    "label ae gain LEVEL - Gain\n"
    "form ae manual\n"
    "label ae manual - - Manual\n"
    "arg ae manual TIME_US fixed us range 0 4294967295\n"
    "label ae manual TIME_US \xc2\xb5s Exposure time\n"
    "arg ae manual LEVEL fixed level range 0 100\n"
    "label ae manual LEVEL - Gain\n"
    "startup ae unknown\n"
    "reported ae time 20000 level 25\n"
    "control awb awb\n"
    "describe awb white balance: automatic, the gains in use held, or a sensor preset\n"
    "label awb - - - White balance\n"
    "form awb auto\n"
    "label awb auto - - Automatic\n"
    "form awb hold\n"
    "label awb hold - - Hold the gains in use\n"
    "form awb preset\n"
    "label awb preset - - Sensor preset\n"
    "arg awb preset N value - offered 0 1 2 3\n"
    "label awb preset N - White balance preset\n"
    "startup awb unknown\n"
    "reported awb gains 420 256 380\n"
    "control ltm ltm\n"
    "describe ltm local tone mapping with the sensor's curve for a level\n"
    "label ltm - - - Tone mapping\n"
    "form ltm off\n"
    "label ltm off - - Off\n"
    "form ltm on\n"
    "label ltm on - - On\n"
    "arg ltm on LEVEL value - offered 0 1 2 3\n"
    "label ltm on LEVEL - Tone mapping strength\n"
    "startup ltm off\n"
    "control orient orient\n"
    "describe orient mirror and flip, each 0 or 1; the video is held still for four frame periods\n"
    "label orient - - - Orientation\n"
    "form orient -\n"
    "arg orient - MIRROR value - range 0 1\n"
    "label orient - MIRROR - Mirror\n"
    "arg orient - FLIP value - range 0 1\n"
    "label orient - FLIP - Flip\n"
    "startup orient 0 0\n"
    "control chroma chroma\n"
    "describe chroma accepted for compatibility; changes nothing\n"
    "label chroma - - - Chroma (changes nothing)\n"
    "card chroma -\n"
    "form chroma -\n"
    "arg chroma - MODE value - range 0 4294967295\n"
    "label chroma - MODE - Mode\n"
    "arg chroma - VALUE value - range 0 4294967295\n"
    "label chroma - VALUE - Value\n"
    "startup chroma unknown\n"
    "setting daynight\n"
    "label daynight - - - Day/night\n"
    "form daynight -\n"
    "arg daynight - MODE value - words off auto day night\n"
    "label daynight - MODE - Day/night mode\n"
    "choice daynight - MODE off Off\n"
    "choice daynight - MODE auto Automatic\n"
    "choice daynight - MODE day Day\n"
    "choice daynight - MODE night Night\n"
    "default daynight - MODE off\n"
    "form daynight rule\n"
    "arg daynight rule NIGHT_LEVEL value level range 0 100\n"
    "label daynight rule NIGHT_LEVEL - Night threshold\n"
    "arg daynight rule DAY_LEVEL value level range 0 100\n"
    "label daynight rule DAY_LEVEL - Day threshold\n"
    "arg daynight rule HOLD_S value s range 1 3600\n"
    "label daynight rule HOLD_S s Hold\n"
    "form daynight limit\n"
    "arg daynight limit N value - range 0 60\n"
    "label daynight limit N - Automatic switches an hour, at most\n"
    "default daynight limit N 6\n"
    "isp gains 992 1023 15856\n"
    "isp time us\n";

// The numbers follow the order of the arg lines in kListMachine: "daynight rule 80 50 10" is
// NIGHT_LEVEL 80, DAY_LEVEL 50 and HOLD_S 10, each inside its range there. The picture values,
// color, orient and ltm repeat their startup lines. ae, awb and chroma, whose startup is unknown,
// have no line here.
constexpr char kShow[] = "contrast value 128\n"
                         "saturation value 128\n"
                         "color color\n"
                         "sharpness value 128\n"
                         "brightness 128\n"
                         "orient 0 0\n"
                         "ltm off\n"
                         "daynight rule 80 50 10\n";

// ae and awb appear here with the numbers of their reported lines in kListMachine: time 20000 with
// level 25, and gains 420 256 380. The ae line adds the unit "us", which the reported line lacks.
// "hold 10" agrees with the rule in kShow and "limit 6" with the default in kListMachine. The name
// on the profile line is also one of those on the profiles line.
constexpr char kShowInUse[] = "ae time 20000 us level 25\n"
                              "awb gains 420 256 380\n"
                              "daynight day mode off flips 0 0 limit 6 hold 10\n"
                              "profile base\n"
                              "profiles base night indoor\n";

// The stand-in: the replies above, any line the mapping makes accepted,
// and a Set's write failing when told.
namespace onvif_fuzz {

// The harnesses give a Daemon the address of a Camera, so each declares the camera ahead of the
// daemon and it outlives it. Apart from the flag it keeps no state, so one object can serve input
// after input without a reset.
class Camera : public onvif::Backend {
  public:
    // The channel is ignored, so a line gets the same answer on either path. A line outside the
    // known ones is refused, the empty line included: "daynight off" is accepted here, while
    // "daynight auto" gives QZCTL_REFUSED.
    onvif::Reply exec(onvif::Link::Channel, const std::string &line) override
    {
        onvif::Reply r;
        // Set ahead of the chain because the query branches fill in only the text, and an accepted
        // "profile " or "daynight off" line matches no branch and leaves with this status.
        r.status = QZCTL_OK;
        // Queries are compared whole, so "show" cannot catch "show in-use". The later branches
        // compare a prefix whose length must equal that of its literal, 10 and 8 with the closing
        // space. A line shorter than the prefix simply differs: "profile" alone is refused.
        if (line == "list machine")
            r.text = kListMachine;
        else if (line == "show")
            r.text = kShow;
        else if (line == "show in-use")
            r.text = kShowInUse;
        else if (line.compare(0, 10, "save only ") == 0)
            r.status = save_fails ? QZCTL_IO : QZCTL_OK;
        else if (line.compare(0, 8, "profile ") != 0 && line != "daynight off")
            r.status = QZCTL_REFUSED;
        return r;
    }
    // Checks form only, not meaning: "contrast value 999" passes although the range ends at 255. A
    // line holding a newline would read as two in a line-based text, so it ends the process, which
    // the fuzzer reports as a crash.
    onvif::Reply transact(onvif::Link::Channel, const std::vector<std::string> &lines, bool) override
    {
        // Each line the mapping makes is one of the layer's text form.
        for (const std::string &l : lines)
            if (l.empty() || l.find('\n') != std::string::npos)
                abort();
        onvif::Reply r;
        // The batch succeeds as a whole, an empty one too, so callers never see a refusal from
        // here; the failure a harness can ask for comes from exec's save line.
        r.status = QZCTL_OK;
        return r;
    }
    // Read when a "save only " line reaches exec, which then answers QZCTL_IO. It keeps its value
    // until assigned again, so a harness that reuses one camera must set it for each save.
    bool save_fails = false; // a Set's write fails: it is undone
};

} // namespace onvif_fuzz

#endif // QZADV_FUZZ_ONVIF_CAMERA_REPLIES_H

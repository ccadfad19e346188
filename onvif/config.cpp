// SPDX-License-Identifier: MIT
// Options and the config file, one grammar.
#include "config.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace onvif {

namespace {

// Every option that takes a value (--config, --check-config and --help
// apart).
const char *const kOptions[] = {
    "connect",    "listen",          "users",     "name",  "hardware", "location",       "stream-uri", "user",
    "encoding",   "web-root",        "interface", "scope", "digest",   "nonce-lifetime", "video",      "snapshot-uri",
    "ntp-server", "streaming-scope", "origin"};

// An exact, case-sensitive scan. "config" and "check-config" are not in the list, so set_option
// would call them unknown: parse_config takes them out first, and read_file has its own message
// for "config".
bool known(const std::string &name)
{
    for (const char *o : kOptions)
        if (name == o)
            return true;
    return false;
}

// Whether a URI's authority has a user part: any signed-in client reads
// the URIs isp-onvif passes on, so a password in one would be everyone's.
bool holds_credentials(const std::string &uri)
{
    // The authority runs from after "//" to the first '/', '?' or '#'. Stopping there keeps an '@'
    // in a path or query from being taken for a user part. Text without "//" has no authority and
    // gives false.
    const size_t from = uri.find("//");
    if (from == std::string::npos)
        return false;
    const size_t end = uri.find_first_of("/?#", from + 2);
    return uri.substr(from + 2, end == std::string::npos ? std::string::npos : end - from - 2).find('@') !=
           std::string::npos;
}

} // namespace

// The scheme must be in lower case, and what follows it, up to the first '/', '?' or '#', must be
// non-empty and made of the accepted characters. With https and cam:8443/live the host starts at 8
// and stops before /live, which leaves the scheme and cam:8443. An '@' is not accepted, so a URI
// with a user part gives the empty string.
std::string origin_of(const std::string &uri)
{
    const bool https = uri.compare(0, 8, "https://") == 0;
    if (!https && uri.compare(0, 7, "http://") != 0)
        return std::string();
    const size_t from = https ? 8 : 7, end = uri.find_first_of("/?#", from);
    const std::string host = uri.substr(from, end == std::string::npos ? std::string::npos : end - from);
    bool good = !host.empty();
    for (const char ch : host)
        good = good && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                        ch == '-' || ch == ':' || ch == '[' || ch == ']');
    return good ? uri.substr(0, from) + host : std::string();
}

namespace {

// The checks go from the general to the particular: a known name, a value, the URI rules, then the
// option's own form. c is written only after an option's checks pass, so a refused option leaves
// it as it was. An option given twice overwrites a plain field but adds to a list.
bool set_option(Config &c, const std::string &name, const std::string &value, bool has_value, std::string &why)
{
    if (!known(name)) {
        why = "unknown option --" + name;
        return false;
    }
    // Options stored just as given, each with the member it goes to. A name added to kOptions but
    // neither here nor in the chain below would be accepted and do nothing.
    const struct {
        const char *name;
        std::string Config::*field;
    } strings[] = {{"connect", &Config::connect},
                   {"listen", &Config::listen},
                   {"users", &Config::users},
                   {"name", &Config::name},
                   {"hardware", &Config::hardware},
                   {"location", &Config::location},
                   {"stream-uri", &Config::stream_uri},
                   {"user", &Config::user},
                   {"encoding", &Config::encoding},
                   {"web-root", &Config::web_root},
                   {"snapshot-uri", &Config::snapshot_uri}};
    if (!has_value) {
        why = "--" + name + " needs a value";
        return false;
    }
    if (value.find('\0') != std::string::npos || value.empty()) {
        why = "--" + name + ": an empty value, or one with a NUL byte";
        return false;
    }
    if ((name == "stream-uri" || name == "snapshot-uri") && holds_credentials(value)) {
        why = "--" + name +
              ": the URI holds credentials (USER:PASSWORD@), which every client would read; the "
              "client signs in to the streamer itself";
        return false;
    }
    // Each goes into a header of the page's (its Content-Security-Policy,
    // the origins a change may come from): an http origin, nothing more.
    if ((name == "snapshot-uri" || name == "origin") && origin_of(value).empty()) {
        why = "--" + name +
              ": an http:// or https:// URI whose host and port are letters, digits, '.', '-', ':' "
              "and '[]'";
        return false;
    }
    if (name == "origin" && origin_of(value) != value) {
        why = "--origin: a scheme, a host and a port alone (http://camera.local:8080), no path";
        return false;
    }
    for (const auto &s : strings) {
        if (name == s.name) {
            c.*s.field = value;
            return true;
        }
    }
    if (name == "interface") {
        if (value == "none")
            c.interfaces.clear(); // no discovery, whatever came before
        else
            c.interfaces.push_back(value);
    } else if (name == "scope") {
        c.scopes.push_back(value);
    } else if (name == "ntp-server") {
        c.ntp_servers.push_back(value);
    } else if (name == "origin") {
        c.origins.push_back(value);
    } else if (name == "streaming-scope") {
        if (value != "on" && value != "off") {
            why = "--streaming-scope is on or off";
            return false;
        }
        c.streaming_scope = value == "on";
    } else if (name == "digest") {
        if (value != "md5" && value != "sha256") {
            why = "--digest is md5 or sha256";
            return false;
        }
        c.digest_md5 = value == "md5";
    } else if (name == "nonce-lifetime") {
        unsigned long v = 0;
        char extra = 0;
        // The %c catches trailing text: "300" converts one item, "300s" converts two and is
        // refused. %lu takes a minus sign and wraps the number round, hence the separate test for
        // '-'.
        if (sscanf(value.c_str(), "%lu%c", &v, &extra) != 1 || v < 1 || v > 3600 || value[0] == '-') {
            why = "--nonce-lifetime is 1 to 3600 seconds";
            return false;
        }
        c.nonce_lifetime_s = static_cast<uint32_t>(v);
    } else if (name == "video") {
        unsigned w = 0, h = 0, f = 0;
        char extra = 0;
        // Three conversions and no fourth: "1920x1080@25" passes, "1920x1080@25p" does not. The
        // three numbers are stored after the whole check, so a bad value changes none of them.
        if (sscanf(value.c_str(), "%ux%u@%u%c", &w, &h, &f, &extra) != 3 || w == 0 || h == 0 || f == 0 || w > 16384 ||
            h > 16384 || f > 1000) {
            why = "--video is WIDTHxHEIGHT@FPS, as 1920x1080@25";
            return false;
        }
        c.width = w;
        c.height = h;
        c.fps = f;
    }
    return true;
}

bool read_file(const std::string &path, Config &c, std::string &why)
{
    std::ifstream in(path);
    if (!in) {
        why = path + ": cannot be read";
        return false;
    }
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        // A '#' ends the line wherever it stands, inside a word too, so a value written here
        // cannot contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string name, value, extra;
        if (!(words >> name))
            continue;
        const bool has_value = static_cast<bool>(words >> value);
        std::string err;
        // Words split at white space with no quoting, so a value with a space is refused here,
        // though the command line can pass one. Refusing "config" keeps files from reading each
        // other in a loop. A lone name goes on to set_option, which reports the missing value.
        if ((words >> extra) || name == "config") {
            err = name == "config" ? "a config file names no other" : "one option and one value a line";
        } else if (set_option(c, name, value, has_value, err)) {
            continue;
        }
        why = path + ":" + std::to_string(number) + ": " + err;
        return false;
    }
    return true;
}

} // namespace

const char *usage()
{
    return "usage: isp-onvif --connect SOCKET --listen ADDR:PORT --users FILE [--name TEXT] [--stream-uri URI]\n"
           "                 [--snapshot-uri URI] [--user NAME|UID:GID] [--interface IF]... [--video WxH@FPS]\n"
           "                 [--encoding NAME] [--hardware TEXT] [--location TEXT] [--scope URI]...\n"
           "                 [--streaming-scope on|off] [--ntp-server HOST]... [--digest md5|sha256]\n"
           "                 [--nonce-lifetime SECONDS] [--origin URL]... [--web-root DIR] [--config FILE]\n"
           "                 [--check-config]\n"
           "       isp-onvif -h | --help | --version\n"
           "  --check-config reads the options and the users file, says what isp-onvif would do, and exits.\n";
}

// Works from left to right, and a config file is read at the point where it is named, so the later
// setting wins: "--name a --config f" with "name b" in f gives b, the reverse order gives a. On
// false, c keeps what was set before the failure.
bool parse_config(int argc, char **argv, Config &c, std::string &why)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            why = "unknown argument '" + arg + "'";
            return false;
        }
        const std::string name = arg.substr(2);
        const bool has_value = i + 1 < argc;
        if (name == "check-config") {
            c.check_only = true;
            continue;
        }
        if (name == "config") {
            if (!has_value) {
                why = "--config needs a value";
                return false;
            }
            if (!read_file(argv[++i], c, why))
                return false;
            continue;
        }
        // The next argument is the value whatever it looks like, even one that starts with "--".
        // With none left set_option fails, so the step past the value never runs beyond argv.
        if (!set_option(c, name, has_value ? argv[i + 1] : "", has_value, why))
            return false;
        ++i;
    }
    // Checked after the loop, since either may come from a config file; --check-config is held to
    // it too.
    if (c.connect.empty() || c.users.empty()) {
        why = "--connect and --users are needed";
        return false;
    }
    return true;
}

} // namespace onvif

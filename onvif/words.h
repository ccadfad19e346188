/* SPDX-License-Identifier: MIT */
// The layer's text, as isp-onvif reads it: lines, and the words of a line.
#ifndef QZADV_ONVIF_WORDS_H
#define QZADV_ONVIF_WORDS_H

#include <sstream>
#include <string>
#include <vector>

namespace onvif {

// The words of `line`, split at white space.
inline std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The lines of `text` that are not empty.
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

// `text` without the XML white space around it (a schema's collapse).
inline std::string trimmed(const std::string &text)
{
    const char *blank = " \t\r\n";
    const size_t first = text.find_first_not_of(blank);
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(blank) - first + 1);
}

} // namespace onvif

#endif // QZADV_ONVIF_WORDS_H

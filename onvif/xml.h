/* SPDX-License-Identifier: MIT */
// XML in and out. In: expat, with namespaces, into a small tree; a DTD, a
// depth past the limit or malformed input is refused, so no entity is ever
// declared or expanded. Out: a small writer that escapes every text and
// attribute value it is given.
#ifndef QZADV_ONVIF_XML_H
#define QZADV_ONVIF_XML_H

#include <stddef.h>

#include <string>
#include <vector>

namespace onvif {

struct Node {
    std::string ns, name;                                   // the namespace URI and the local name
    std::vector<std::pair<std::string, std::string>> attrs; // "URI local" or "local", and the value
    std::string text;                                       // the text directly inside, concatenated
    std::vector<Node> children;
    std::vector<std::pair<std::string, std::string>> ns_decls; // prefix ("" default) and URI declared here

    // The first child of that namespace and name, or null.
    const Node *child(const char *name_ns, const char *local) const;
    // The value of an attribute named `local` (of no namespace, or of `attr_ns`), or null.
    const std::string *attr(const char *local, const char *attr_ns = nullptr) const;
};

enum class ParseError { kNone, kMalformed, kDtd, kTooDeep };

constexpr int kMaxDepth = 32;

// Parses `len` bytes; on an error, `why` says what and where.
ParseError parse(const char *data, size_t len, Node &root, std::string &why);

// Text and attribute values escaped for XML.
std::string escape(const std::string &s);

// A document being written: start, attributes, text, end, each escaped.
class Writer {
  public:
    Writer &open(const char *qname); // "<qname"
    Writer &attr(const char *name, const std::string &value);
    Writer &text(const std::string &t);  // closes a start tag first
    Writer &raw(const std::string &xml); // already well-formed XML (a child written elsewhere)
    Writer &close(const char *qname);    // "</qname>", or "/>" when it is empty
    // An element with text: <qname>text</qname>.
    Writer &leaf(const char *qname, const std::string &t) { return open(qname).text(t).close(qname); }
    const std::string &str() const { return out_; }

  private:
    void end_start();
    std::string out_;
    bool in_start_ = false;
    bool empty_ = false;
};

} // namespace onvif

#endif // QZADV_ONVIF_XML_H

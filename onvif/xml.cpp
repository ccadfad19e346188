// SPDX-License-Identifier: MIT
// XML through expat, into a tree; and a writer that escapes.
#include "xml.h"

#include <expat.h>
#include <string.h>

namespace onvif {

// Turns XML bytes into a tree of nodes, and builds XML text piece by piece. parse() hands the
// whole input to expat, whose callbacks grow the tree under the node at the top of a stack of open
// elements; a callback that refuses the input records an error and stops the parser, and parse()
// turns that into a result and a message. The lookups search one node's direct children or
// attributes and return pointers into the tree, valid only while it is unchanged. The writer
// appends straight to a string and relies on its caller to pair opens with closes.
const Node *Node::child(const char *name_ns, const char *local) const
{
    for (const Node &c : children)
        if (c.name == local && (name_ns == nullptr || c.ns == name_ns))
            return &c;
    return nullptr;
}

const std::string *Node::attr(const char *local, const char *attr_ns) const
{
    // Matches the key expat gives a namespaced attribute: URI, one blank, local name.
    const std::string qualified = attr_ns != nullptr ? std::string(attr_ns) + " " + local : local;
    for (const auto &a : attrs)
        if (a.first == qualified || (attr_ns == nullptr && a.first == local))
            return &a.second;
    return nullptr;
}

namespace {

constexpr char kSeparator = ' '; // between a namespace URI and a local name (no URI holds a blank)

struct Parse {
    XML_Parser parser;
    // Pointers into the children vectors stay valid because only the top node gains children: a
    // vector can reallocate only once its earlier elements are closed and off the stack.
    std::vector<Node *> stack;
    ParseError error = ParseError::kNone;
    std::vector<std::pair<std::string, std::string>> pending; // declarations for the next element
};

void split(const char *qname, std::string &ns, std::string &local)
{
    const char *sep = strchr(qname, kSeparator);
    if (sep == nullptr) {
        ns.clear();
        local = qname;
    } else {
        ns.assign(qname, static_cast<size_t>(sep - qname));
        local = sep + 1;
    }
}

void stop(Parse &p, ParseError e)
{
    // The first error wins, as callbacks may still arrive after a stop.
    if (p.error == ParseError::kNone)
        p.error = e;
    XML_StopParser(p.parser, XML_FALSE);
}

void on_start(void *data, const XML_Char *qname, const XML_Char **atts)
{
    auto &p = *static_cast<Parse *>(data);
    // The stack holds the document, then the open elements: its size is the new element's depth.
    if (p.stack.size() > static_cast<size_t>(kMaxDepth)) {
        // With 32 elements open the stack holds 33 pointers, so a 33rd level is refused before a
        // node is made for it.
        stop(p, ParseError::kTooDeep);
        return;
    }
    Node *parent = p.stack.back();
    parent->children.emplace_back();
    Node &n = parent->children.back();
    split(qname, n.ns, n.name);
    for (const XML_Char **a = atts; *a != nullptr; a += 2)
        n.attrs.emplace_back(a[0], a[1]);
    // Expat reports an element's namespace declarations before its start, so they are waiting
    // here; swapping with the new node's empty list also clears them for the next element.
    n.ns_decls.swap(p.pending);
    p.stack.push_back(&n);
}

// Kept for QName values (WS-Discovery's Types), which name prefixes in text.
void on_ns_decl(void *data, const XML_Char *prefix, const XML_Char *uri)
{
    auto &p = *static_cast<Parse *>(data);
    p.pending.emplace_back(prefix != nullptr ? prefix : "", uri != nullptr ? uri : "");
}

void on_end(void *data, const XML_Char *)
{
    auto &p = *static_cast<Parse *>(data);
    // The document node at the bottom stays, so back() has something to return.
    if (p.stack.size() > 1)
        p.stack.pop_back();
}

void on_text(void *data, const XML_Char *s, int len)
{
    auto &p = *static_cast<Parse *>(data);
    // Expat may deliver one run of text in several calls, hence the append.
    if (p.stack.size() > 1)
        p.stack.back()->text.append(s, static_cast<size_t>(len));
}

// A DTD, internal or external, is never read: no entity can be declared.
void on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    stop(*static_cast<Parse *>(data), ParseError::kDtd);
}

void on_entity(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *, const XML_Char *,
               const XML_Char *, const XML_Char *)
{
    stop(*static_cast<Parse *>(data), ParseError::kDtd);
}

} // namespace

ParseError parse(const char *data, size_t len, Node &root, std::string &why)
{
    root = Node{};
    Parse p;
    p.parser = XML_ParserCreateNS("UTF-8", kSeparator);
    if (p.parser == nullptr) {
        why = "out of memory";
        return ParseError::kMalformed;
    }
    XML_SetUserData(p.parser, &p);
    XML_SetElementHandler(p.parser, on_start, on_end);
    XML_SetCharacterDataHandler(p.parser, on_text);
    XML_SetStartNamespaceDeclHandler(p.parser, on_ns_decl);
    XML_SetStartDoctypeDeclHandler(p.parser, on_doctype);
    XML_SetEntityDeclHandler(p.parser, on_entity);
    XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    p.stack.push_back(&root);
    const XML_Status s = XML_Parse(p.parser, data, static_cast<int>(len), XML_TRUE);
    // A stop from a callback also makes XML_Parse fail, so p.error is tested first to keep the DTD
    // and depth errors from being reported as malformed.
    if (p.error == ParseError::kNone && s != XML_STATUS_OK) {
        p.error = ParseError::kMalformed;
        why = std::string(XML_ErrorString(XML_GetErrorCode(p.parser))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(p.parser)) + ", column " +
              std::to_string(XML_GetCurrentColumnNumber(p.parser));
    } else if (p.error == ParseError::kDtd) {
        why = "a document type declaration (DTD) is not accepted";
    } else if (p.error == ParseError::kTooDeep) {
        why = "elements nested deeper than " + std::to_string(kMaxDepth);
    }
    XML_ParserFree(p.parser);
    // The root node is the document itself; its single child is the document element.
    if (p.error == ParseError::kNone && root.children.size() != 1) {
        why = "no document element";
        return ParseError::kMalformed;
    }
    return p.error;
}

std::string escape(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // XML 1.0 has no place for the other control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "&#xFFFD;";
            else
                out += c;
        }
    }
    return out;
}

void Writer::end_start()
{
    // A start tag stays unclosed after open() so that attributes can follow; whatever writes
    // content ends it here first.
    if (in_start_) {
        out_ += '>';
        in_start_ = false;
    }
}

Writer &Writer::open(const char *qname)
{
    end_start();
    out_ += '<';
    out_ += qname;
    in_start_ = true;
    empty_ = true;
    return *this;
}

Writer &Writer::attr(const char *name, const std::string &value)
{
    // Valid only between open() and the first content, while the tag is unclosed.
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += escape(value);
    out_ += '"';
    return *this;
}

Writer &Writer::text(const std::string &t)
{
    end_start();
    // Even an empty text counts as content: leaf("a", "") gives <a></a>, not <a/>.
    empty_ = false;
    out_ += escape(t);
    return *this;
}

Writer &Writer::raw(const std::string &xml)
{
    end_start();
    empty_ = false;
    out_ += xml;
    return *this;
}

Writer &Writer::close(const char *qname)
{
    // Opening a, then b, then closing both gives <a><b/></a>: closing b clears in_start_, so a
    // gets a full end tag.
    if (in_start_ && empty_) {
        out_ += "/>";
        in_start_ = false;
    } else {
        end_start();
        out_ += "</";
        out_ += qname;
        out_ += '>';
    }
    empty_ = false;
    return *this;
}

} // namespace onvif

#pragma once
// The XML reader of the cloud services' replies: a document parsed by rapidxml
// (which knows no namespaces) and read the namespace-aware way. The top element
// is found by its local name in any namespace; a child by its local name among
// those children of its parent that lie in the parent's namespace (so a default
// namespace declared on the top element covers the whole reply). Names compare
// exactly. An element lies in the namespace its prefix (or, without one, the
// default declaration in scope) is bound to; one whose prefix is declared
// nowhere lies in a namespace of its own, named by the prefix. An element's text is its first run of character data with the
// predefined entities and character references decoded, otherwise unchanged.
//
// Bytes from a service are untrusted: a document over kMaxXmlDocumentBytes, one
// nested deeper than kMaxXmlDepth, one that holds a NUL byte, one that is not
// well-formed (closing tags are checked) or one without an element is refused
// with a reason; nothing is thrown out of the reader. A UTF-8 byte-order mark at
// the start is skipped.
//
// A document is a plain value of one thread at a time; elements are views into
// it and live no longer than the document (moving the document keeps them).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rapidxml {
template <class Ch>
class xml_node;
template <class Ch>
class xml_document;
}  // namespace rapidxml

namespace zuza {

inline constexpr size_t kMaxXmlDocumentBytes = 32u << 20;
// Far beyond any reply; rapidxml recurses once per level.
inline constexpr size_t kMaxXmlDepth = 256;

class XmlElement {
 public:
  // The name without its prefix.
  std::string_view LocalName() const;

  // The first child of that local name in this element's namespace.
  std::optional<XmlElement> Child(std::string_view local_name) const;
  // The children in this element's namespace, in document order: all of them,
  // or those of that local name.
  std::vector<XmlElement> Children() const;
  std::vector<XmlElement> Children(std::string_view local_name) const;

  // Empty when the element has no character data.
  std::string_view Text() const;
  // The text of Child(local_name); empty when there is no such child.
  std::string_view ChildText(std::string_view local_name) const;

 private:
  friend class XmlDocument;
  struct Namespace {
    bool declared;
    std::string_view name;  // the URI, or the undeclared prefix
    bool operator==(const Namespace&) const = default;
  };

  explicit XmlElement(const rapidxml::xml_node<char>* node);
  // Children in this element's namespace, of that local name when given.
  std::vector<XmlElement> Matching(std::optional<std::string_view> local_name, bool first_only) const;

  const rapidxml::xml_node<char>* node_;  // into the document's pool
  Namespace namespace_;
};

class XmlDocument {
 public:
  // The parsed document, or nullopt with the reason in *error: rapidxml's own
  // text ("expected <", "unexpected end of data", "invalid closing tag name"
  // ...) with the offset where it stopped, or the limit that was passed.
  static std::optional<XmlDocument> Parse(std::string_view bytes, std::string* error = nullptr);

  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  // The first top-level element of that local name, in whatever namespace.
  std::optional<XmlElement> Root(std::string_view local_name) const;

 private:
  XmlDocument();

  std::unique_ptr<char[]> text_;  // rapidxml parses in place; the nodes point here
  std::unique_ptr<rapidxml::xml_document<char>> document_;
};

}  // namespace zuza

#include "codec/xml_reader.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuza {

namespace {

// Well-formedness includes matching closing tags; comments, declarations,
// processing instructions and the document type are skipped; entities are
// decoded in place.
constexpr int kParseFlags = rapidxml::parse_validate_closing_tags;

std::string_view NameOf(const rapidxml::xml_node<char>* node) {
  return {node->name(), node->name_size()};
}

std::string_view NameOf(const rapidxml::xml_attribute<char>* attribute) {
  return {attribute->name(), attribute->name_size()};
}

// The prefix of a qualified name, when it has one.
std::optional<std::string_view> PrefixOf(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return name.substr(0, colon);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool StartsAt(std::string_view text, size_t at, std::string_view word) {
  return text.substr(at).starts_with(word);
}

// The deepest nesting of elements in the text, read with rapidxml's own lexing
// of markup (so that "<" inside comments, CDATA, declarations, the document
// type and quoted attribute values is not taken for a tag). It only has to be
// right for text rapidxml accepts, and it stops where rapidxml would fail.
size_t MaxDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  size_t at = 0;
  // The position after the first occurrence of the word from `from`, or the
  // end of the text.
  auto skip_past = [&](size_t from, std::string_view word) {
    const size_t found = text.find(word, from);
    return found == std::string_view::npos ? text.size() : found + word.size();
  };
  while ((at = text.find('<', at)) != std::string_view::npos) {
    ++at;
    if (StartsAt(text, at, "/")) {
      if (depth > 0) --depth;
      at = skip_past(at, ">");
    } else if (StartsAt(text, at, "?")) {
      at = skip_past(at + 1, "?>");
    } else if (StartsAt(text, at, "!--")) {
      at = skip_past(at + 3, "-->");
    } else if (StartsAt(text, at, "![CDATA[")) {
      at = skip_past(at + 8, "]]>");
    } else if (StartsAt(text, at, "!DOCTYPE") && at + 8 < text.size() && IsBlank(text[at + 8])) {
      // The internal subset may hold ">" inside brackets.
      size_t brackets = 0;
      for (++at; at < text.size(); ++at) {
        if (text[at] == '[') {
          ++brackets;
        } else if (text[at] == ']' && brackets > 0) {
          --brackets;
        } else if (text[at] == '>' && brackets == 0) {
          break;
        }
      }
    } else if (StartsAt(text, at, "!")) {
      at = skip_past(at, ">");
    } else {
      char quote = 0;
      for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (at < text.size() && text[at - 1] != '/') deepest = std::max(deepest, ++depth);
    }
  }
  return deepest;
}

}  // namespace

XmlElement::XmlElement(const rapidxml::xml_node<char>* node) : node_(node) {
  const std::optional<std::string_view> prefix = PrefixOf(NameOf(node));
  const std::string declaration = prefix ? "xmlns:" + std::string(*prefix) : std::string("xmlns");
  for (const rapidxml::xml_node<char>* scope = node; scope && scope->type() == rapidxml::node_element;
       scope = scope->parent()) {
    for (const rapidxml::xml_attribute<char>* attribute = scope->first_attribute(); attribute;
         attribute = attribute->next_attribute()) {
      if (NameOf(attribute) == declaration) {
        namespace_ = {true, {attribute->value(), attribute->value_size()}};
        return;
      }
    }
  }
  namespace_ = prefix ? Namespace{false, *prefix} : Namespace{true, {}};
}

std::string_view XmlElement::LocalName() const {
  const std::string_view name = NameOf(node_);
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::vector<XmlElement> XmlElement::Matching(std::optional<std::string_view> local_name, bool first_only) const {
  std::vector<XmlElement> found;
  for (const rapidxml::xml_node<char>* child = node_->first_node(); child; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const XmlElement element(child);
    if (element.namespace_ != namespace_ || (local_name && element.LocalName() != *local_name)) continue;
    found.push_back(element);
    if (first_only) break;
  }
  return found;
}

std::optional<XmlElement> XmlElement::Child(std::string_view local_name) const {
  std::vector<XmlElement> found = Matching(local_name, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<XmlElement> XmlElement::Children() const {
  return Matching(std::nullopt, false);
}

std::vector<XmlElement> XmlElement::Children(std::string_view local_name) const {
  return Matching(local_name, false);
}

std::string_view XmlElement::Text() const {
  return {node_->value(), node_->value_size()};
}

std::string_view XmlElement::ChildText(std::string_view local_name) const {
  const std::optional<XmlElement> child = Child(local_name);
  return child ? child->Text() : std::string_view();
}

XmlDocument::XmlDocument() : document_(std::make_unique<rapidxml::xml_document<char>>()) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

std::optional<XmlDocument> XmlDocument::Parse(std::string_view bytes, std::string* error) {
  auto refuse = [error](std::string reason) -> std::optional<XmlDocument> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  if (bytes.size() > kMaxXmlDocumentBytes) return refuse("document larger than 32 MiB");
  // rapidxml reads up to a NUL: whatever followed one would go unread.
  if (bytes.find('\0') != std::string_view::npos) return refuse("NUL byte in document");
  if (MaxDepth(bytes) > kMaxXmlDepth) return refuse("elements nested too deeply");

  XmlDocument document;
  document.text_ = std::make_unique<char[]>(bytes.size() + 1);
  // An empty view may have no storage at all.
  if (!bytes.empty()) std::memcpy(document.text_.get(), bytes.data(), bytes.size());
  document.text_[bytes.size()] = '\0';
  try {
    document.document_->parse<kParseFlags>(document.text_.get());
  } catch (const rapidxml::parse_error& failure) {
    const size_t offset = static_cast<size_t>(failure.where<char>() - document.text_.get());
    return refuse(std::string(failure.what()) + " at offset " + std::to_string(offset));
  }
  for (auto* node = document.document_->first_node(); node; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) return document;
  }
  return refuse("no root element");
}

std::optional<XmlElement> XmlDocument::Root(std::string_view local_name) const {
  for (const rapidxml::xml_node<char>* node = document_->first_node(); node; node = node->next_sibling()) {
    if (node->type() != rapidxml::node_element) continue;
    const XmlElement element(node);
    if (element.LocalName() == local_name) return element;
  }
  return std::nullopt;
}

}  // namespace zuza

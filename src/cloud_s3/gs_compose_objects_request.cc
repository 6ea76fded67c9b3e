#include "cloud_s3/gs_compose_objects_request.h"

// A rapidxml node sets its last-child link with its first child and reads
// it only after; GCC's flow analysis cannot see that once the appends are
// inlined at some optimisation levels.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdlib>
#include <iterator>
#include <utility>

namespace zuza {

GSComposeObjectsRequest::GSComposeObjectsRequest(std::string key, std::vector<std::string> components)
    : GSRequest(std::move(key)), components(std::move(components)) {
  AddQueryParam("compose", "");
}

std::string FormatComposeRequest(const std::vector<std::string>& components) {
  rapidxml::xml_document<char> document;
  rapidxml::xml_node<char>* root = document.allocate_node(rapidxml::node_element, "ComposeRequest");
  document.append_node(root);
  for (const std::string& name : components) {
    rapidxml::xml_node<char>* component = document.allocate_node(rapidxml::node_element, "Component");
    // The printer escapes the text; c_str() ends the key at a zero byte.
    component->append_node(document.allocate_node(rapidxml::node_element, "Name", name.c_str()));
    root->append_node(component);
  }
  std::string text;
  rapidxml::print(std::back_inserter(text), document, 0);
  return text;
}

void GSComposeObjectsRequest::BuildHttpRequest(HttpRequest& out, const S3Target& target) {
  const std::string body = FormatComposeRequest(components);
  out = Prepare(HttpRequest::kPut, ByteVector(body.data(), body.size()), target);
}

bool GSComposeObjectsRequest::TakeResponse(HttpClientResponse& reply) {
  GSComposeObjectsResponse parsed(reply);
  if (!parsed.IsFailed()) {
    parsed.etag = reply.GetHeader("ETag");
    // As atoi reads it: blanks and a sign first, digits up to the first
    // other byte, the low 32 bits.
    const std::string count = reply.GetHeader("x-goog-component-count");
    parsed.component_count = static_cast<int32_t>(std::strtoll(count.c_str(), nullptr, 10));
  }
  response = std::move(parsed);
  return true;
}

}  // namespace zuza

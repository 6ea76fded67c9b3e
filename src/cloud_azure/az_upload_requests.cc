#include "cloud_azure/az_upload_requests.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <iterator>
#include <span>
#include <utility>

#include "base/log.h"
#include "codec/base64.h"

namespace zuza {

namespace {

std::string BlockIdText(const ByteVector& id) {
  return Base64Encode(std::span<const uint8_t>(id.data(), id.size()));
}

}  // namespace

AzPutBlobResponse AzPutBlobResponse::From(const HttpClientResponse& reply) {
  AzPutBlobResponse response = ReadAzureStampedResponse<AzPutBlobResponse>(reply);
  if (response.IsFailed()) return response;
  response.contentMd5 = ReadAzureContentMd5(reply);
  if (response.contentMd5.empty()) LogLine("AzPutBlobRequest: the stored blob's reply carries no Content-MD5");
  return response;
}

AzPutBlockListResponse AzPutBlockListResponse::From(const HttpClientResponse& reply) {
  return ReadAzureStampedResponse<AzPutBlockListResponse>(reply);
}

std::string MakeAzBlockListDocument(const std::vector<AzBlockInfo>& blocks) {
  rapidxml::xml_document<char> document;
  rapidxml::xml_node<char>* list = document.allocate_node(rapidxml::node_element, "BlockList");
  document.append_node(list);
  for (const AzBlockInfo& block : blocks) {
    // The pool copies the text: the node outlives no local string.
    const std::string id = BlockIdText(block.blockId);
    list->append_node(document.allocate_node(rapidxml::node_element, "Latest",
                                             document.allocate_string(id.c_str(), id.size() + 1), 0, id.size()));
  }
  std::string text;
  rapidxml::print(std::back_inserter(text), document);
  return text;
}

AzPutBlobRequest::AzPutBlobRequest(std::string path, ByteVector bytes)
    : WholeReplyRequest(std::move(path)), body(std::move(bytes)) {
  SetHeader("x-ms-blob-type", "BlockBlob");
}

void AzPutBlobRequest::BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) {
  Prepare(out, HttpRequest::kPut, body, credentials);
}

AzPutBlockRequest::AzPutBlockRequest(std::string path, const ByteVector& id, ByteVector bytes)
    : AzRequest(std::move(path)), body(std::move(bytes)), blockId(id), blockSize(body.size()) {
  AddQueryParam("blockid", BlockIdText(blockId));
  AddQueryParam("comp", "block");
}

void AzPutBlockRequest::BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) {
  Prepare(out, HttpRequest::kPut, body, credentials);
}

bool AzPutBlockRequest::TakeResponse(HttpClientResponse& reply) {
  response = ReadAzureResponse<AzPutBlockResponse>(reply);
  if (response.IsFailed()) return true;
  response.blockId = blockId;
  response.blockSize = blockSize;
  response.contentMd5 = ReadAzureContentMd5(reply);
  return true;
}

AzPutBlockListRequest::AzPutBlockListRequest(std::string path, std::vector<AzBlockInfo> list)
    : WholeReplyRequest(std::move(path)), blocks(std::move(list)) {
  AddQueryParam("comp", "blocklist");
}

void AzPutBlockListRequest::BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) {
  const std::string document = MakeAzBlockListDocument(blocks);
  Prepare(out, HttpRequest::kPut, ByteVector(document.data(), document.size()), credentials);
}

}  // namespace zuza

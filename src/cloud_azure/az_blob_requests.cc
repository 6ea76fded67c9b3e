#include "cloud_azure/az_blob_requests.h"

#include <optional>
#include <string_view>
#include <utility>

#include "codec/base64.h"
#include "codec/xml_reader.h"

namespace zuza {

namespace {

std::string_view BlockListTypeText(AzBlockListType type) {
  switch (type) {
    case AzBlockListType::kAll:
      return "all";
    case AzBlockListType::kCommitted:
      return "committed";
    case AzBlockListType::kUncommitted:
      return "uncommitted";
  }
  return {};
}

// The Block elements of one list, or false when one of its elements is no
// Block with a Name and a Size.
bool ReadBlocks(const std::optional<XmlElement>& list, std::vector<AzBlockInfo>& blocks) {
  if (!list) return true;
  for (const XmlElement& element : list->Children()) {
    const std::optional<XmlElement> name = element.Child("Name");
    const std::optional<XmlElement> size = element.Child("Size");
    if (element.LocalName() != "Block" || !name || !size) return false;
    AzBlockInfo block;
    block.blockId = Base64Decode(name->Text()).value_or(ByteVector());
    block.size = ReadAzureNumber(size->Text());
    blocks.push_back(std::move(block));
  }
  return true;
}

}  // namespace

AzGetBlobPropertiesResponse AzGetBlobPropertiesResponse::From(const HttpClientResponse& reply) {
  AzGetBlobPropertiesResponse response = ReadAzureStampedResponse<AzGetBlobPropertiesResponse>(reply);
  // A lost exchange read no status line, and so no length either.
  response.contentLength = reply.status != 0 ? reply.content_length : -1;
  if (!response.IsFailed()) response.contentMd5 = ReadAzureContentMd5(reply);
  return response;
}

AzGetBlobResponse AzGetBlobResponse::From(HttpClientResponse& reply) {
  AzGetBlobResponse response = ReadAzureResponse<AzGetBlobResponse>(reply);
  response.data = std::move(reply.body);
  return response;
}

AzGetContainerPropertiesResponse AzGetContainerPropertiesResponse::From(const HttpClientResponse& reply) {
  AzGetContainerPropertiesResponse response = ReadAzureStampedResponse<AzGetContainerPropertiesResponse>(reply);
  if (response.IsFailed()) return response;
  response.server = reply.GetHeader("Server");
  response.version = reply.GetHeader("x-ms-version");
  return response;
}

AzGetBlobRequest::AzGetBlobRequest(std::string path, uint64_t offset, uint64_t length)
    : WholeReplyRequest(std::move(path)) {
  SetRange(offset, length);
}

AzGetBlockListRequest::AzGetBlockListRequest(std::string path, AzBlockListType type)
    : SharedKeyBodilessRequest(std::move(path)) {
  AddQueryParam("comp", "blocklist");
  AddQueryParam("blocklisttype", BlockListTypeText(type));
}

bool AzGetBlockListRequest::TakeResponse(HttpClientResponse& reply) {
  std::optional<XmlDocument> document;
  const std::optional<XmlElement> list =
      TakeAzureXmlResponse("AzGetBlockListRequest", "BlockList", reply, response, document);
  if (!list) return true;
  if (!ReadBlocks(list->Child("CommittedBlocks"), response.committedBlocks) ||
      !ReadBlocks(list->Child("UncommittedBlocks"), response.uncommittedBlocks)) {
    response.committedBlocks.clear();
    response.uncommittedBlocks.clear();
    RejectAzureReply("AzGetBlockListRequest", "a block list holds what is no Block with a Name and a Size", reply,
                     response);
  }
  return true;
}

AzGetContainerPropertiesRequest::AzGetContainerPropertiesRequest(std::string path)
    : WholeReplyRequest(std::move(path)) {
  AddQueryParam("restype", "container");
}

}  // namespace zuza

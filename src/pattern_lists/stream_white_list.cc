#include "pattern_lists/stream_white_list.h"

#include <string>
#include <vector>

namespace zuza {

namespace {

std::vector<std::string> DefaultStreamNames() {
  return {"com.apple.metadata:_kMDItemUserTags", "com.apple.ResourceFork",
          "com.apple.metadata:kMDItemFinderComment"};
}

constexpr char kStreamsListHeader[] =
    "# StreamsList is a UTF-8 encoded .txt file that helps you specify alternate streams,\n"
    "# xattrs and resource forks white list. It supports \"?\" and \"*\" wildcard symbols.\n"
    "#\n"
    "#\n"
    "#\n";

}  // namespace

StreamWhiteList::DefaultsFeed::DefaultsFeed() : Feed(DefaultStreamNames()) {}

void StreamWhiteList::StreamWhiteListFeed::CreateDefaultFile() {
  std::string text = kStreamsListHeader;
  for (const std::string& name : DefaultStreamNames()) text += name + "\n";
  WriteFile(text);
}

}  // namespace zuza

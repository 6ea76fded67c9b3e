// What a user reads when a folder in a cloud store goes wrong, against the
// stores' stand-ins (cloud_stores_pair_fixture.h): the S3 stand-in, azurite
// and the Azure Files stand-in. One row per case, run in order on one pair
// of daemons, each row a folder of its own in every store: its set-up (the
// store's credentials on a: never set, wrong, right; a refusal the stand-in
// answers in the handler's place; the add with or without "force"), what
// the add's API reply says and what a's record of the folder comes to say.
// A store's status reads as what it answered to which request, with what to
// do where a key is refused or missing; never a bare number, "Unknown
// error" or SE_NO_ERROR, and never a key, a secret or a signature.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/cloud_stores_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "support/http_stand_in.h"

namespace zuza::cloud_stores {

namespace {

using api_pair::HttpStatusOf;

enum class Key { kNeverSet, kWrong, kRight };

struct Case {
  const char* name;
  Key key;
  bool force;
  // PUT requests for the object of a file b makes in the row's folder that
  // the stand-in answers with this status (azurite answers for itself: it
  // has no such row); 0 for none.
  int put_status;
  int add_status;  // the HTTP status of the add's reply
  // Texts the add's reply holds, and texts a's record of the folder comes
  // to hold (its errors' messages and their files' causes).
  std::vector<std::string> in_reply;
  std::vector<std::string> in_record;
};

class CloudErrorsPairTest : public CloudStoresPairTest {
 protected:
  std::vector<Store> Stores() const override { return {Store::kS3, Store::kAzureBlob, Store::kAzureFiles}; }

  // The folder of the row's key in the store, on a.
  static std::string PathIn(Store store, const std::string& key) {
    const std::string root = CloudPath(store);
    return root.substr(0, root.rfind('/') + 1) + key;
  }

  // Every error message and file cause of a's record of the folder, one a
  // line.
  std::string ErrorsOfA(const std::string& fid) {
    const Reply reply(Kept(Body(Ask(*a_, "GET", "/api/v2/folders/" + fid))));
    const BencodedList* errors = reply.data ? reply.data->GetListConst("errors") : nullptr;
    std::string texts;
    for (size_t i = 0; errors && i < errors->Size(); ++i) {
      const BencodedDict* error = errors->At(i)->AsDict();
      if (!error) continue;
      texts += error->GetString("message") + "\n";
      if (error->Find("system_error_str")) texts += error->GetString("system_error_str") + "\n";
    }
    return texts;
  }

  // The next PUT requests for the object of the file, below the folder,
  // are answered with the status.
  void RefusePuts(Store store, const std::string& key, const std::string& file, int status) {
    const std::string wire = FolderPathOnTheWire(store);
    const std::string path = wire.substr(0, wire.rfind('/') + 1) + key + "/" + file;
    for (int i = 0; i < 40; ++i) {
      StandInFault fault;
      fault.status = status;
      fault.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>MethodNotAllowed</Code></Error>";
      fault.matches = [path](const StandInRequest& request) {
        return request.method == "PUT" && UrlDecode(request.path) == path;
      };
      FrameOf(store)->AddFault(std::move(fault));
    }
  }
};

TEST_F(CloudErrorsPairTest, AStoresRefusalReadsAsItsAnswerToTheRequestWithWhatToDo) {
  Start(*a_);
  Start(*b_);
  ASSERT_FALSE(HasFatalFailure());
  const std::string kForceAdvice = R"(add it with force (\"force\": true)";
  // In order: credentials can be set, not taken away.
  const Case kCases[] = {
      {"credentials never set", Key::kNeverSet, true, 0, 201, {},
       {"no credentials are set for this store", "set the credentials with set_cloud_credentials"}},
      {"added without force", Key::kRight, false, 0, 400,
       {R"("error":101)", "Don't have permissions to write to the selected folder. ", kForceAdvice}, {}},
      {"a wrong key", Key::kWrong, true, 0, 201, {},
       {"the store answered 403 Forbidden to ", "the store refused the key; set the right one with set_cloud_credentials"}},
      {"a write refused", Key::kRight, true, 405, 201, {},
       {"the store answered 405 Method Not Allowed to PUT /"}},
  };
  int seed = 1;
  for (size_t row = 0; row < std::size(kCases); ++row) {
    const Case& c = kCases[row];
    const std::string key = "row" + std::to_string(row);
    for (Store store : Stores()) {
      if (c.put_status != 0 && !FrameOf(store)) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + NameOf(store));
      if (c.key != Key::kNeverSet) {
        const std::string stored = StoreCredentials(store, c.key == Key::kRight ? RightSecret(store) : WrongSecret(store));
        ASSERT_NE(stored.find(R"("error":0)"), std::string::npos) << stored;
      }
      if (c.put_status != 0) RefusePuts(store, key, "refused.txt", c.put_status);
      std::string json = R"({"path":")" + PathIn(store, key) + "\"";
      if (c.force) json += R"(,"force":true)";
      const ProgramRun added = Ask(*a_, "POST", "/api/v2/folders", json + "}");
      const std::string reply = Kept(Body(added));
      EXPECT_EQ(HttpStatusOf(added), c.add_status) << added.output;
      for (const std::string& text : c.in_reply) EXPECT_NE(reply.find(text), std::string::npos) << text << "\n" << reply;
      if (c.in_record.empty()) continue;
      const Reply record(reply);
      ASSERT_TRUE(record.data) << reply;
      const std::string fid = record.data->GetString("id");
      if (c.put_status != 0) {
        // A file of b's, of the same folder, goes up and is refused.
        const std::string secret = record.data->GetString("secretkey");
        const std::string local = dir_.MakeDirs("b/" + key + "-" + NameOf(store));
        a_->fid = fid;
        const ProgramRun changed = Ask(*a_, "PATCH", "/api/v2/folders/" + fid,
                                       R"({"relay":false,"usetracker":false,"searchlan":false,"usehosts":true})");
        ASSERT_EQ(HttpStatusOf(changed), 200) << changed.output;
        const ProgramRun known = Ask(*a_, "POST", "/api/v2/folders/" + fid + "/knownhosts",
                                     R"({"host":"127.0.0.1","port":)" + std::to_string(b_->node.port()) + "}");
        ASSERT_EQ(HttpStatusOf(known), 201) << known.output;
        AddFolder(*b_, *a_, secret, local);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WriteRandomFile(local + "/refused.txt", 700, seed++));
      }
      std::string errors;
      EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                                [&] {
                                  errors = ErrorsOfA(fid);
                                  for (const std::string& text : c.in_record) {
                                    if (errors.find(text) == std::string::npos) return false;
                                  }
                                  return true;
                                },
                                std::chrono::milliseconds(500)),
                            kSync))
          << errors;
      for (const char* bare : {"SE_NO_ERROR", "Unknown error"}) EXPECT_EQ(errors.find(bare), std::string::npos) << errors;
    }
  }
  ExpectNoSecretFromA();
}

}  // namespace

}  // namespace zuza::cloud_stores

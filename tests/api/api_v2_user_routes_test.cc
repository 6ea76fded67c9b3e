// The version 2 owner and users routes called directly on a started manager:
// their loading answer, the owner read, made with the my-devices folder that
// holds it and cleared, the identity database that is not there without that
// folder, and the users of a certificate-managed folder with and without an
// owner identity.

#include "api/api_v2_user_routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/api_v2_handler_fixture.h"
#include "api/managed_folder_members.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "transfer/test_transfer.h"

namespace zuza {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::CallV2;
using api_test::JsonInt;
using api_test::JsonText;
using api_test::Member;
using api_test::Params;
using api_test::Revoked;
using api_test::Self;
using api_test::V2Answer;
using api_test::V2Params;

TEST(ApiV2UserRoutesLoadingTest, EveryRouteAnswersThatTheApplicationLoads) {
  api_test::ExpectLoadingAnswers(
      {&getFolderUsers, &getFolderUser, &getOwner, &postOwner, &getUsers, &getUsersById}, "POST",
      "/api/v2/owner");
}

class ApiV2UserRoutesTest : public ApiV2HandlerTest {
 protected:
  void TearDown() override {
    // The registered transfers go with the manager, before the keys they
    // hold.
    if (GetVavoManager()) DestroyVavoManager();
    {
      // Core objects go under the core lock.
      CoreLock lock;
      transfers_.clear();
    }
    ApiV2HandlerTest::TearDown();
  }

  void AddTransfer(uint64_t id, std::shared_ptr<FolderKey> key) {
    CoreLock lock;
    auto transfer = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key));
    transfer->SetId(id);
    transfer->SetPath(dir_.Path("transfer" + std::to_string(id)));
    manager_->RegisterVavoFolder(transfer);
    transfers_.push_back(std::move(transfer));
  }

  static V2Answer Get(ApiRouteHandler handler, const char* path) { return Call(handler, "GET", path); }

  // A folder users route: "#fid" and, when given, "#uid" as the router
  // fills them.
  static V2Answer GetFolderUsers(const std::string& fid, const std::string& uid = "") {
    const std::string path = "/api/v2/folders/" + fid + "/users" + (uid.empty() ? "" : "/" + uid);
    BencodedDict params = Params({{"#fid", JsonText(fid)}});
    if (uid.empty()) return Call(&getFolderUsers, "GET", path.c_str(), std::move(params));
    params.SetStringObj("#uid", uid);
    return Call(&getFolderUser, "GET", path.c_str(), std::move(params));
  }

  static V2Answer PostOwner(BencodedDict params) {
    return Call(&postOwner, "POST", "/api/v2/owner", std::move(params));
  }

  std::shared_ptr<UserIdentity> Owner() const {
    CoreLock lock;
    return manager_->GetUserIdentity();
  }

  static std::string UserEntry(const UserIdentity& user, int access, const char* name) {
    return R"({"access":)" + std::to_string(access) + R"(,"accessname":")" + name + R"(","id":")" +
           user.GetIdBase32() + R"(","name":")" + user.GetName() + R"("})";
  }

  std::vector<std::shared_ptr<TestTransfer>> transfers_;
};

TEST_F(ApiV2UserRoutesTest, AnOwnerIsReadMadeWithItsMyDevicesFolderAndCleared) {
  EXPECT_EQ(Get(&getOwner, "/api/v2/owner").body,
            R"({"error":9,"message":"Owner not associated with this installation","method":"GET",)"
            R"("path":"/api/v2/owner","status":2})");
  EXPECT_EQ(Get(&getOwner, "/api/v2/owner").status, 404);

  const std::shared_ptr<UserIdentity> ann = UserIdentity::Generate("Ann");
  {
    // The identity changes on the core thread; the test body stands in for it.
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(ann), VAVO_ERROR::SE_NO_ERROR);
  }
  const V2Answer owner = Get(&getOwner, "/api/v2/owner");
  EXPECT_EQ(owner.status, 200);
  EXPECT_EQ(owner.body, R"({"data":{"id":")" + ann->GetIdBase32() +
                            R"(","username":"Ann"},"method":"GET","path":"/api/v2/owner","status":0})");

  // Refused before anything changes.
  EXPECT_EQ(PostOwner({}).Message(), "command requires 'username' parameter");
  EXPECT_EQ(PostOwner(Params({{"username", JsonInt(5)}})).Message(),
            "invalid value submitted for 'username' parameter");
  EXPECT_EQ(PostOwner(Params({{"username", JsonText("Bo")}, {"name", JsonText("x")}})).Error(), 1);
  EXPECT_EQ(Owner(), ann);

  // The new owner comes with a new my-devices folder that holds it.
  const V2Answer made = PostOwner(Params({{"username", JsonText("u")}}));
  EXPECT_EQ(made.status, 201);
  ASSERT_NE(Owner(), nullptr);
  EXPECT_EQ(Owner()->GetName(), "u");
  EXPECT_NE(Owner(), ann);
  {
    CoreLock lock;
    VavoMasterFolder* folder = manager_->GetMasterFolderController().GetMasterFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(folder->IsWaitingIdentity());
    EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kIdentityPresent);
  }
  EXPECT_EQ(Get(&getOwner, "/api/v2/owner").status, 200);

  {
    // The identity changes on the core thread; the test body stands in for it.
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(ann), VAVO_ERROR::SE_NO_ERROR);
  }
  const V2Answer cleared = PostOwner(Params({{"username", JsonText("")}}));
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, R"({"method":"POST","path":"/api/v2/owner","status":0})");
  EXPECT_EQ(Owner(), nullptr);
}

TEST_F(ApiV2UserRoutesTest, WithoutTheMyDevicesFolderNoIdentityIsKnown) {
  {
    // The identity changes on the core thread; the test body stands in for it.
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(Self()), VAVO_ERROR::SE_NO_ERROR);
  }
  const V2Answer users = Get(&getUsers, "/api/v2/users");
  EXPECT_EQ(users.status, 400);
  EXPECT_EQ(users.body, R"({"error":205,"message":"Identity is not created","method":"GET",)"
                        R"("path":"/api/v2/users","status":2})");

  // Not even the owner's own.
  const std::string path = "/api/v2/users/" + Self()->GetIdBase32();
  const V2Answer one =
      Call(&getUsersById, "GET", path.c_str(), Params({{"#uid", JsonText(Self()->GetIdBase32())}}));
  EXPECT_EQ(one.status, 404);
  EXPECT_EQ(one.Error(), 9);
  EXPECT_EQ(one.Message(), "Could not find user with that user ID");
  EXPECT_EQ(Call(&getUsersById, "GET", "/api/v2/users/").Message(), "command requires '#uid' parameter");
}

TEST_F(ApiV2UserRoutesTest, AManagedFoldersUsersLeaveTheOwnerOutUnlessAskedForIt) {
  {
    // The identity changes on the core thread; the test body stands in for it.
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(Self()), VAVO_ERROR::SE_NO_ERROR);
  }
  AddTransfer(70, api_test::MembersKey(/*self_owns=*/true));
  AddTransfer(72, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));

  const V2Answer users = GetFolderUsers("70");
  EXPECT_EQ(users.status, 200);
  const BencodedList* list = users.Data().GetListConst("users");
  ASSERT_NE(list, nullptr) << users.body;
  std::vector<std::string> listed;
  for (size_t i = 0; i < list->Size(); ++i) listed.push_back(list->At(i)->ToJson());
  std::vector<std::string> expected = {UserEntry(*Member(), 2, "read-only"),
                                       UserEntry(*Revoked(), 1, "none")};
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  const V2Answer owner = GetFolderUsers("70", Self()->GetIdBase32());
  EXPECT_EQ(owner.status, 200);
  EXPECT_EQ(owner.Data().ToJson(), UserEntry(*Self(), 4, "owner"));
  // The id is read leniently, as a user may type it.
  std::string typed = Member()->GetIdBase32();
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(GetFolderUsers("70", typed).Data().ToJson(), UserEntry(*Member(), 2, "read-only"));

  struct Refused {
    std::string fid;
    std::string uid;
    const char* message;
  };
  const Refused refused[] = {
      {"70", "AAAA", "User ID not found for folder"},
      {"72", Member()->GetIdBase32(), "User ID not found for folder"},
      {"99", "", "Folder not found"},
      {"99", Member()->GetIdBase32(), "Folder not found"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.fid + "/" + c.uid);
    const V2Answer answer = GetFolderUsers(c.fid, c.uid);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.Error(), 9);
    EXPECT_EQ(answer.Message(), c.message);
  }
  // A folder shared by secret has no users.
  EXPECT_EQ(GetFolderUsers("72").Data().ToJson(), R"({"users":[]})");
  EXPECT_EQ(Call(&getFolderUsers, "GET", "/api/v2/folders/70/users",
                 Params({{"#fid", JsonText("70")}, {"#uid", JsonText("x")}}))
                .Message(),
            "invalid parameter '#uid' submitted");
}

TEST_F(ApiV2UserRoutesTest, WithoutAnOwnerIdentityEveryUserIsListed) {
  AddTransfer(70, api_test::MembersKey(/*self_owns=*/false));
  const V2Answer users = GetFolderUsers("70");
  const BencodedList* list = users.Data().GetListConst("users");
  ASSERT_NE(list, nullptr) << users.body;
  EXPECT_EQ(list->Size(), 3u);
}

}  // namespace
}  // namespace zuza

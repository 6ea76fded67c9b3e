// The once-a-second tick's share of state sync: at every whole 600 seconds
// a running folder schedules the state task of every peer it can reach.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/scheduled_task.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_fixture.h"

namespace zuza {
namespace {

class NeverRunCallback : public ScheduledTaskCallbackBase {
 public:
  bool Invoke() override { return true; }
};

class StateSyncTickTest : public TransferTest {
 protected:
  StateSyncTickTest() {
    reachable_ = AddRecord("2000000000000000000000000000000000000001", "10.0.0.7:4000");
    away_ = AddRecord("2000000000000000000000000000000000000002", nullptr);
  }
  ~StateSyncTickTest() override { transfer_.Shutdown(); }

  std::shared_ptr<VavoPeer> AddRecord(const char* id, const char* address) {
    auto record = std::make_shared<VavoPeer>(transfer_.GetSettings(), PeerID::FromString(id), 0, &transfer_,
                                             SettingsView(g_main_settings));
    if (address) record->UpdateFound(SockAddr::Parse(address), TRANSPORT::TCP, 0x03010002, ByteVector(), false);
    record->SetStateTask(std::make_shared<ScheduledTask>(10, std::make_unique<NeverRunCallback>(), "StateTask"));
    transfer_.AddPeer(record);
    return record;
  }

  TestTransfer transfer_{creator_};
  std::shared_ptr<VavoPeer> reachable_;
  std::shared_ptr<VavoPeer> away_;
};

TEST_F(StateSyncTickTest, EveryWhole600SecondsARunningFolderSchedulesItsReachablePeers) {
  struct Case {
    int64_t now;
    bool stopped;
    bool scheduled;
  };
  for (const Case c : {Case{1199, false, false}, Case{1200, true, false}, Case{1201, false, false},
                       Case{1800, false, true}}) {
    SCOPED_TRACE(c.now);
    if (c.stopped)
      transfer_.GetFolderState()->SetStopped();
    else
      transfer_.GetFolderState()->ClearStopped();
    CachedNowSeconds.store(c.now);
    transfer_.ScheduleStateVavoWithPeers();
    EXPECT_EQ(reachable_->GetStateTask()->IsArmed(), c.scheduled);
    if (c.scheduled) {
      EXPECT_EQ(reachable_->GetStateTask()->GetReason(), "ScheduleStateVavoWithPeers");
    }
    EXPECT_FALSE(away_->GetStateTask()->IsArmed());
  }
}

}  // namespace
}  // namespace zuza

#pragma once
// VavoMessageSocket: the top layer of a connection stack that turns the
// byte stream into whole messages and back. Each message travels as a
// 4-byte big-endian length followed by its bytes; a length of 0 is a
// keep-alive that never reaches the listener. A length above the
// max_packet_size setting (MiB, read live from the settings the owner hands
// it) fails the stack. The tracker protocol and
// the management-agent client's console connection use it.
//
// Threads: the core message thread only. The stack below delivers data and
// state through the cross-thread layer that hands them to that thread, and
// the timer (made at construction, on the default thread config) fires
// there, so the fields need no lock.
//
// Ownership: the owner holds the socket through the shared pointer the
// connection pool makes (ConnectionPool::MakeConnection), whose release
// tears the stack down on the pool's cleanup thread. The owner closes the
// socket (Close) before it lets go of it, and does not let go of its last
// reference inside a listener call.

#include <cstdint>

#include "base/bytevector.h"
#include "net/data_pipe.h"
#include "net/frame_reader.h"
#include "settings/settings_view.h"

namespace zuza {

class VavoMessageSocket : public DataPipe {
 public:
  // The owner's side; called on the core message thread.
  class Listener {
   public:
    // The stack below connected.
    virtual void OnConnected(VavoMessageSocket* socket) = 0;
    // A whole non-empty message, without its length. The listener may take
    // the bytes.
    virtual void OnMessage(VavoMessageSocket* socket, ByteVector& body) = 0;
    // The stack below failed or closed, a length was too long, or the timer
    // fired. A listener that does not close the socket may hear it again.
    virtual void OnClosed(VavoMessageSocket* socket, const DataPipeError& error) = 0;

   protected:
    virtual ~Listener() = default;
  };

  // Takes the place of the prototype (DataPipe(DataPipe&)); the stack to
  // read from is attached below afterwards (DataPipe::Attach). The listener
  // is not owned and must outlive the socket or be cut off by Close.
  VavoMessageSocket(DataPipe& prototype, Listener* listener, SettingsView settings);
  ~VavoMessageSocket() override;

  // Writes one frame. A non-empty body with at least 4 bytes of front room
  // gets its length there and leaves as one write; otherwise the length
  // goes first in a write of its own. An empty body writes a keep-alive.
  void Send(ArenaSpan&& body);
  // Cuts the listener off, then closes the stack; nothing is reported after.
  void Close();

  // Nothing sits above this layer: the state moves by Close, by errors, and
  // from below.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  // The timer's expiry: the owner's connect time-out.
  void OnTimer() override;
  // Nothing is above to write: ignored, taken.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

  // The cached monotonic seconds when the socket last wrote a frame; 0
  // before the first.
  int64_t last_write_time() const { return last_write_time_; }

  // The largest length the max_packet_size setting allows.
  static uint64_t MaxFrameLength(SettingsView settings);

 private:
  // Raises the error and tells the listener.
  void Fail(VAVO_ERROR code, const char* message);
  void WriteDown(ArenaSpan&& span);

  Listener* listener_;  // not owned; null after Close
  const SettingsView settings_;
  FrameReader reader_;
  int64_t last_write_time_ = 0;
};

}  // namespace zuza

#pragma once
// Socket: the base of every descriptor the network thread watches (TCP
// connections, listeners, the wake-up eventfd, UDP and control sockets).
// Every live Socket sits in the process-wide SocketTable from construction to
// destruction; readiness events point at it.
//
// Threads: only the network thread dispatches, sweeps and deletes sockets;
// any other thread calls a socket only while holding the network lock. A
// socket made, or given work for the sweep, by another thread wakes the
// loop when it is idle.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/sockaddr.h"
#include "platform/unique_fd.h"

namespace zuza {

class Socket {
 public:
  // State flags.
  static constexpr uint16_t kReadPending = 0x01;
  static constexpr uint16_t kWritable = 0x02;
  static constexpr uint16_t kReadBlocked = 0x08;  // by the bandwidth allowance
  static constexpr uint16_t kCheckPending = 0x10;  // the sweep must look at it
  static constexpr uint16_t kTcpStream = 0x20;

  // Options.
  static constexpr uint8_t kRegistered = 0x01;
  static constexpr uint8_t kEdgeTriggered = 0x02;
  static constexpr uint8_t kHangUpSeen = 0x04;
  static constexpr uint8_t kConnecting = 0x08;
  // Obeys the protocol and interface restrictions; outgoing TCP binds to the
  // outgoing address.
  static constexpr uint8_t kRestricted = 0x10;

  // Event mask bits (GetEventMask).
  static constexpr uint32_t kWantRead = 0x001;
  static constexpr uint32_t kWantWrite = 0x002;
  static constexpr uint32_t kWantErrors = 0x004;  // always reported; not mapped
  static constexpr uint32_t kWantConnect = 0x800;

  // Readiness flags (OnEvent).
  static constexpr uint32_t kEventReadable = 0x001;
  static constexpr uint32_t kEventWritable = 0x002;
  static constexpr uint32_t kEventClosed = 0x004;
  static constexpr uint32_t kEventConnected = 0x800;

  static constexpr size_t kNotInTable = SIZE_MAX;

  // Appends the socket to the table.
  Socket();
  // A socket that stays out of the table: its owner, not the sweep or the
  // shutdown's release, decides when it goes, and the network thread never
  // watches it.
  struct Unlisted {};
  explicit Socket(Unlisted) {}
  // Leaves epoll and closes the descriptor; leaves the table when still in
  // it (deletion normally removes it first).
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  virtual void OnEvent(uint32_t readiness) = 0;
  virtual uint32_t GetEventMask() = 0;
  // Subclasses turn a failed event into their own error state; text may be null.
  virtual void set_error(int code, const char* text);
  // Deletes the socket (table removal, then delete) when CanDelete agrees and
  // says so; otherwise clears the check flag.
  virtual bool Process();
  virtual void OnTimeout();
  // True when no state flag is set.
  virtual bool CanDelete();
  virtual bool IsNetworkProtocolDisabled(uint8_t family);
  // Binds to the address, to the bind interface's device first when
  // bind_interface is set; the system call's result.
  virtual int bind(const SockAddr& address);
  // Called on every loop iteration.
  virtual void Poll();
  // Whether the socket has work that the loop finds only by looking again,
  // without an event or a wake-up to announce it: while any socket has, the
  // loop waits no longer than its short timeout. By default a socket the
  // sweep must look at (the check flag).
  virtual bool NeedsPromptVisit() const { return (state_flags_ & kCheckPending) != 0; }
  // For log lines.
  virtual const char* GetClassName() const { return "Socket"; }

  // Applies GetEventMask less what the state flags say is already known.
  void UpdateEvents();
  // Brings the epoll registration in line with the mask; no system call when
  // it is already applied.
  void SetEventMask(uint32_t mask);

  // Opens a non-blocking socket and registers it. A disabled protocol fails
  // with errno ECONNREFUSED.
  bool Create(int family, int type, int protocol, bool edge_triggered);
  // An abortive close resets the connection. Events of this socket still
  // pending in the current dispatch pass are dropped.
  void Close(bool abortive);
  // Reuse-address, IPv6-only for IPv6, bind, listen with the backlog. A
  // failure closes the descriptor. Never SO_REUSEPORT: with it a second
  // process of the same user could bind the same port and the kernel would
  // split the incoming connections between the two.
  static constexpr int kListenBacklog = 10;
  bool listen(const SockAddr& address, int backlog = kListenBacklog);
  // Reopens as a listening stream socket. True when the socket could not be
  // created (a disabled or missing protocol must not send the caller on to
  // another port); otherwise listen's result.
  bool ListenOn(const SockAddr& address);
  // One accepted connection (none held on failure) and its peer address.
  UniqueFd Accept(SockAddr* peer);

  SockAddr get_peer_ip();
  // The unspecified address when there is no descriptor or the call fails.
  SockAddr GetLocalAddress() const;
  SockAddr GetLocalAddressLocked() const;
  // -1 when there is no descriptor or the call fails.
  int GetLocalPort() const;
  static bool IsAddressAllowed(const SockAddr& address);

  // Decodes one readiness event of the current dispatch pass and hands it on
  // (network thread).
  void DispatchEvent(uint32_t epoll_events);

  int fd() const { return fd_; }
  size_t table_index() const { return table_index_; }
  uint16_t state_flags() const { return state_flags_; }
  uint8_t options() const { return options_; }
  uint32_t registered_mask() const { return registered_mask_; }
  uint16_t timeout() const { return timeout_; }
  void set_timeout(uint16_t seconds) { timeout_ = seconds; }
  // Setting the check flag from another thread (network lock held) wakes an
  // idle loop, which would otherwise look only at its next tick.
  void SetStateFlags(uint16_t flags) {
    const bool newly_checked = (flags & ~state_flags_ & kCheckPending) != 0;
    state_flags_ |= flags;
    if (newly_checked) WakeLoopForCheck();
  }
  void ClearStateFlags(uint16_t flags) { state_flags_ &= static_cast<uint16_t>(~flags); }
  void SetOptions(uint8_t options) { options_ |= options; }
  void ClearOptions(uint8_t options) { options_ &= static_cast<uint8_t>(~options); }

 protected:
  // Takes a descriptor opened some other way; register with UpdateEvents.
  void AdoptDescriptor(int fd) { fd_ = fd; }
  // Hands the descriptor over (out of epoll, pending events dropped) without
  // closing it; -1 when there is none.
  int ReleaseDescriptorForMove();

 private:
  friend class SocketTable;

  // A wake-up that is not forced: off the network thread it ends only a
  // long wait, the one that would leave the check for later.
  static void WakeLoopForCheck();

  // Readiness flags and error code of one event; false when it failed.
  bool Decode(uint32_t epoll_events, uint32_t* readiness, int* error);
  int ReadSocketError();
  void ReleaseDescriptor();

  int fd_ = -1;
  size_t table_index_ = kNotInTable;
  uint16_t timeout_ = 0;  // seconds until OnTimeout; 0: none armed
  uint16_t state_flags_ = kCheckPending;
  uint32_t registered_mask_ = 0;
  uint8_t options_ = kRestricted;
};

// Whether the address is other than the unspecified one of its family.
bool IsSpecifiedAddress(const SockAddr& address);
// The family a SockAddr stands for on the wire (mapped IPv4 is IPv4).
uint8_t WireFamily(const SockAddr& address);
// The system form of the address; its length.
socklen_t ToSockaddr(const SockAddr& address, sockaddr_storage* out);

// Adds O_NONBLOCK to the descriptor's status flags (O_NONBLOCK alone when
// they cannot be read); fcntl's result, -1 on failure.
int SetNonBlocking(int fd);

// SO_REUSEADDR and, with reuse_port, SO_REUSEPORT (a kernel without it is
// accepted); false with errno set on any other failure.
bool SetSocketReuseAddress(int fd, bool reuse_port);

// The user-visible text of a socket error code: five codes have texts of
// their own (a language file may replace them), any other is the system's.
std::string GetSocketErrorText(int code);

}  // namespace zuza

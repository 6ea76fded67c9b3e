#include "port_mapping/upnp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <span>
#include <utility>

#include "base/address_match.h"
#include "base/log.h"
#include "base/process_hook.h"
#include "base/strfmt.h"
#include "net/network_thread.h"
#include "net/tcp_socket.h"
#include "net/udp_socket.h"
#include "netconfig/network_interfaces.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

constexpr uint32_t kLog = 16;
constexpr uint32_t kLogError = 0x80000010;
constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint16_t kSsdpPort = 1900;
constexpr std::string_view kSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMAN:\"ssdp:discover\"\r\nMX:3\r\n\r\n";
constexpr size_t kDatagramSize = 2047;
constexpr const char* kIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";
constexpr size_t kMaxHosts = 64;
constexpr int32_t kPassTicks = 3;
constexpr int32_t kMaxPasses = 3;
constexpr int32_t kReset = -1;
constexpr uint16_t kFetchTimeout = 20;
// The error a reply beyond our bounds ends with: the code the socket gives
// an application protocol failure.
constexpr int kProtocolErrorCode = 103;
// The part of a body read; a longer one is cut there.
constexpr size_t kMaxBody = 16383;
// The header lines of a reply, line ends included.
constexpr size_t kMaxHeader = 16384;
// What a fetch buffers at most: any header within bounds leaves room for a
// whole body behind it.
constexpr size_t kMaxBuffered = kMaxHeader + kMaxBody + 1;
constexpr int32_t kMaxListedEntries = 256;
constexpr int kErrorNotRouter = -2;
constexpr int kErrorControlUrl = -4;

class UpnpNotifyListenerSocket;
class UpnpFetchSocket;

struct UpnpHost {
  std::string location;
  std::optional<std::string> control_url;
  uint16_t tcp_mapping = 0;
  uint16_t udp_mapping = 0;
  bool seen = false;
  bool ppp = false;
};

struct UpnpState {
  uint32_t address = 0;  // host order; 0: GetLocalIPv4 each time
  uint16_t port = 0;
  bool tcp_only = false;
  int32_t countdown = 0;
  bool active = false;
  int32_t pass_count = 0;
  bool shutting_down = false;
  uint16_t mapped_tcp_port = 0;
  uint16_t mapped_udp_port = 0;
  int32_t live_fetches = 0;
  bool host_limit_logged = false;
  UpnpNotifyListenerSocket* listener = nullptr;
  std::vector<UpnpNotifyListenerSocket*> search_sockets;
  // Never shrinks: fetches point at the records.
  std::vector<std::unique_ptr<UpnpHost>> hosts;
};

UpnpState& State() { return NetworkLayerState<UpnpState>(&CloseUpnpSockets); }

struct UpnpAddressTag {};
using ExternalAddressSink = ProcessHook<ExternalAddressHandler, UpnpAddressTag>;

std::string BindInterface() { return g_main_settings.bind_interface.Get().value_or(""); }

uint32_t MappedAddress() {
  const UpnpState& state = State();
  return state.address != 0 ? state.address : GetLocalIPv4(BindInterface().c_str());
}

const char* Protocol(bool tcp) { return tcp ? "TCP" : "UDP"; }

const char* UpnpErrorText(int code) {
  switch (code) {
    case 402:
      return "Invalid Arguments";
    case 501:
      return "Action Failed";
    case 714:
      return "The specified value does not exist in the array";
    case 715:
      return "The source IP address cannot be wild-carded";
    case 716:
      return "The external port cannot be wild-carded";
    case 718:
      return "The port mapping entry specified conflicts with a mapping assigned previously to another client";
    case 724:
      return "Internal and External port values must be the same";
    case 725:
      return "The NAT implementation only supports permanent lease times on port mappings";
    case 726:
      return "RemoteHost must be a wildcard and cannot be a specific IP address or DNS name";
    case 727:
      return "ExternalPort must be a wildcard and cannot be a specific port ";
    default:
      return "Unknown result code (UPnP protocol violation?)";
  }
}

// A share of an unmap-all: the last one released closes the SSDP sockets
// and runs the completion.
struct CloseCallback {
  int32_t pending = 0;
  std::function<void()> done;
};

class CloseCallbackLink {
 public:
  CloseCallbackLink() = default;
  explicit CloseCallbackLink(std::shared_ptr<CloseCallback> callback) : callback_(std::move(callback)) {
    if (callback_) ++callback_->pending;
  }
  CloseCallbackLink(CloseCallbackLink&& other) noexcept = default;
  CloseCallbackLink& operator=(CloseCallbackLink&& other) noexcept {
    if (this != &other) {
      Release();
      callback_ = std::move(other.callback_);
    }
    return *this;
  }
  ~CloseCallbackLink() { Release(); }

 private:
  void Release() {
    std::shared_ptr<CloseCallback> callback = std::move(callback_);
    if (!callback || --callback->pending != 0) return;
    CloseUpnpSockets();
    std::function<void()> done = std::move(callback->done);
    if (done) done();
  }

  std::shared_ptr<CloseCallback> callback_;
};

// Where the result handler stands.
enum class UpnpStep {
  kDescription = 0,
  kListing = 1,
  kDeleteBeforeRetry = 3,
  kAdd = 4,
  kUnmap = 5,
  kExternalAddress = 6,
};

enum class UpnpAction {
  kDescription = 0,
  kAddPortMapping = 1,
  kDeletePortMapping = 2,
  kGetGenericPortMappingEntry = 3,
  kGetExternalIPAddress = 4,
};

// The work of one device, carried from exchange to exchange.
struct UpnpJob {
  UpnpHost* host = nullptr;
  UpnpHttpUrl url;
  UpnpAction action = UpnpAction::kDescription;
  UpnpStep step = UpnpStep::kDescription;
  int32_t entry_index = 0;
  UpnpSoapAnswer answer;
  UpnpMapping request;
  uint16_t delete_port = 0;
  bool delete_tcp = false;
  bool retried = false;
  std::vector<UpnpMapping> existing;
  CloseCallbackLink close_callback;
};

void HandleResult(UpnpJob job, int code);
void ReadDescription(UpnpJob job, std::string_view body);
void ReadSoapAnswer(UpnpJob job, std::string_view body);

// One HTTP exchange with a device; hands the job on when it ends.
class UpnpFetchSocket final : public TcpSocket {
 public:
  explicit UpnpFetchSocket(UpnpJob job) : TcpSocket(nullptr, true), job_(std::move(job)) {
    ++State().live_fetches;
  }
  ~UpnpFetchSocket() override { --State().live_fetches; }

  void Begin() {
    set_timeout(kFetchTimeout);
    phase_ = Phase::kConnecting;
    connect(job_.url.host, job_.url.port, 0);
  }

  ssize_t ReadSome(size_t maximum) override {
    if (read_buffered() >= kMaxBuffered) {
      errno = EAGAIN;
      return -1;
    }
    return TcpSocket::ReadSome(std::min(maximum, kMaxBuffered - read_buffered()));
  }

  const char* GetClassName() const override { return "UpnpFetchSocket"; }

 protected:
  bool OnData() override {
    if (phase_ == Phase::kDone) return false;
    if (error_code() != 0) {
      Finish();
      HandleResult(std::move(job_), error_code());
      return false;
    }
    if (phase_ == Phase::kConnecting) {
      SendRequest();
      phase_ = Phase::kHeader;
    }
    if (phase_ == Phase::kHeader && !ReadHeader()) return false;
    if (phase_ == Phase::kBody) ReadBody();
    return false;
  }

 private:
  enum class Phase { kConnecting, kHeader, kBody, kDone };

  void SendRequest();
  // False while the header is incomplete or once it failed.
  bool ReadHeader();
  void ReadBody();

  // Ends this connection for good; the job goes on in another fetch or
  // ends.
  void Finish() {
    phase_ = Phase::kDone;
    Close();
  }

  void Fail() {
    Finish();
    HandleResult(std::move(job_), kProtocolErrorCode);
  }

  UpnpJob job_;
  Phase phase_ = Phase::kConnecting;
  size_t header_bytes_ = 0;
  std::optional<size_t> content_length_;
};

void StartExchange(UpnpJob job) {
  auto* fetch = new UpnpFetchSocket(std::move(job));
  fetch->Begin();
}

std::string ServiceType(const UpnpHost& host) { return host.ppp ? kPppService : kIpService; }

const char* ActionName(UpnpAction action) {
  switch (action) {
    case UpnpAction::kAddPortMapping:
      return "AddPortMapping";
    case UpnpAction::kDeletePortMapping:
      return "DeletePortMapping";
    case UpnpAction::kGetGenericPortMappingEntry:
      return "GetGenericPortMappingEntry";
    case UpnpAction::kGetExternalIPAddress:
      return "GetExternalIPAddress";
    case UpnpAction::kDescription:
      break;
  }
  return "";
}

std::string SoapArguments(const UpnpJob& job) {
  switch (job.action) {
    case UpnpAction::kAddPortMapping:
      return FormatString(
          "<NewRemoteHost></NewRemoteHost><NewExternalPort>%d</NewExternalPort><NewProtocol>%s</NewProtocol>"
          "<NewInternalPort>%d</NewInternalPort><NewInternalClient>%I</NewInternalClient><NewEnabled>1</"
          "NewEnabled><NewPortMappingDescription>Quorvik Zuza (%s)</"
          "NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>",
          int{job.request.external_port}, Protocol(job.request.tcp), int{job.request.internal_port},
          job.request.client, Protocol(job.request.tcp));
    case UpnpAction::kDeletePortMapping:
      return FormatString(
          "<NewRemoteHost></NewRemoteHost><NewExternalPort>%d</NewExternalPort><NewProtocol>%s</NewProtocol>",
          int{job.delete_port}, Protocol(job.delete_tcp));
    case UpnpAction::kGetGenericPortMappingEntry:
      return FormatString("<NewPortMappingIndex>%d</NewPortMappingIndex>", job.entry_index);
    case UpnpAction::kGetExternalIPAddress:
    case UpnpAction::kDescription:
      break;
  }
  return "";
}

void UpnpFetchSocket::SendRequest() {
  if (job_.action == UpnpAction::kDescription) {
    WriteFormatted("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", job_.url.path.c_str(),
                   job_.url.host.c_str(), int{job_.url.port});
    return;
  }
  const std::string service = ServiceType(*job_.host);
  const char* action = ActionName(job_.action);
  const std::string body = FormatString(
      "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n<u:%s "
      "xmlns:u=\"%s\">%s</u:%s>\r\n</s:Body>\r\n</s:Envelope>\r\n",
      action, service.c_str(), SoapArguments(job_).c_str(), action);
  WriteFormatted(
      "POST %s HTTP/1.1\r\nHOST: %s:%d\r\nCONTENT-LENGTH: %d\r\nCONTENT-TYPE: text/xml; "
      "charset=\"utf-8\"\r\nSOAPACTION: \"%s#%s\"\r\n\r\n",
      job_.url.path.c_str(), job_.url.host.c_str(), int{job_.url.port}, static_cast<int>(body.size()),
      service.c_str(), action);
  LogMaskedStrict(kLog, "UPnP: Sending SOAP Data: %S", body.c_str());
  Write(body.data(), body.size());
}

bool UpnpFetchSocket::ReadHeader() {
  while (std::optional<std::string> line = ReadLine()) {
    header_bytes_ += line->size() + 2;
    if (header_bytes_ > kMaxHeader) {
      Fail();
      return false;
    }
    if (line->empty()) {
      phase_ = Phase::kBody;
      return true;
    }
    const UpnpHeaderLine header = ReadUpnpHeaderLine(*line);
    if (!header.content_length_line) continue;
    if (!header.content_length) {
      Fail();
      return false;
    }
    content_length_ = header.content_length;
  }
  if (header_bytes_ + read_buffered() > kMaxHeader) Fail();
  return false;
}

void UpnpFetchSocket::ReadBody() {
  const size_t wanted = std::min(content_length_.value_or(kMaxBody), kMaxBody);
  const bool complete = read_buffered() >= wanted || (!content_length_ && state() == TcpState::kPeerClosed);
  if (!complete) return;
  std::string body(std::min(wanted, read_buffered()), '\0');
  Read({reinterpret_cast<uint8_t*>(body.data()), body.size()});
  Finish();
  LogMaskedStrict(kLog, "UPnP: Got Reply: %S", body.c_str());
  if (job_.action == UpnpAction::kDescription) {
    ReadDescription(std::move(job_), body);
  } else {
    ReadSoapAnswer(std::move(job_), body);
  }
}

void SendAction(UpnpJob job, UpnpAction action) {
  job.action = action;
  std::optional<UpnpHttpUrl> url = ParseUpnpHttpUrl(job.host->control_url.value_or(""));
  if (!url) {
    HandleResult(std::move(job), kErrorControlUrl);
    return;
  }
  job.url = std::move(*url);
  StartExchange(std::move(job));
}

void SendDelete(UpnpJob job, UpnpStep step, uint16_t port, bool tcp) {
  job.step = step;
  job.delete_port = port;
  job.delete_tcp = tcp;
  SendAction(std::move(job), UpnpAction::kDeletePortMapping);
}

void SendAdd(UpnpJob job) {
  job.step = UpnpStep::kAdd;
  State().active = true;
  SendAction(std::move(job), UpnpAction::kAddPortMapping);
}

void AskExternalAddress(UpnpJob job) {
  job.step = UpnpStep::kExternalAddress;
  SendAction(std::move(job), UpnpAction::kGetExternalIPAddress);
}

std::string MappingText(const UpnpMapping& mapping) {
  return FormatString("%s port %d -> %I:%d", Protocol(mapping.tcp), int{mapping.external_port}, mapping.client,
                      int{mapping.internal_port});
}

void StoreMapping(UpnpHost& host, bool tcp, uint16_t port) {
  UpnpState& state = State();
  if (tcp) {
    host.tcp_mapping = port;
    state.mapped_tcp_port = port;
    g_main_settings.upnp_external_tcp_port.store(port, std::memory_order_relaxed);
  } else {
    host.udp_mapping = port;
    state.mapped_udp_port = port;
    g_main_settings.upnp_external_udp_port.store(port, std::memory_order_relaxed);
  }
}

void ClearMappedPorts() {
  UpnpState& state = State();
  state.mapped_tcp_port = 0;
  state.mapped_udp_port = 0;
  g_main_settings.upnp_external_tcp_port.store(0, std::memory_order_relaxed);
  g_main_settings.upnp_external_udp_port.store(0, std::memory_order_relaxed);
  g_main_settings.upnp_external_ip.Set(std::string());
}

// The listing has ended: the port of the request's protocol is chosen and
// mapped, or found mapped already.
void MapChosenPort(UpnpJob job) {
  const UpnpPortChoice choice = ChooseExternalPort(job.existing, job.request.tcp, job.request.client,
                                                   job.request.internal_port, job.request.external_port);
  job.request.external_port = choice.external_port;
  if (!choice.already_mapped) {
    job.retried = true;
    UpnpHost& host = *job.host;
    uint16_t& held = job.request.tcp ? host.tcp_mapping : host.udp_mapping;
    if (held != 0) {
      const uint16_t port = std::exchange(held, 0);
      SendDelete(std::move(job), UpnpStep::kDeleteBeforeRetry, port, job.request.tcp);
      return;
    }
    SendAdd(std::move(job));
    return;
  }
  StoreMapping(*job.host, job.request.tcp, choice.external_port);
  LogMaskedStrict(kLog, "UPnP: %S is already mapped. Not re-mapping.", MappingText(job.request).c_str());
  if (!job.request.tcp || State().tcp_only) {
    AskExternalAddress(std::move(job));
    return;
  }
  job.request.tcp = false;
  MapChosenPort(std::move(job));
}

void OnListingAnswer(UpnpJob job, int code) {
  const UpnpSoapAnswer& answer = job.answer;
  if (code == 0 && answer.client != 0 && answer.client != 0xFFFFFFFF) {
    const bool repeated = job.existing.size() >= 2 && job.existing.back().external_port == answer.external_port &&
                          job.existing.back().tcp == answer.tcp;
    if (!repeated) {
      job.existing.push_back({answer.client, answer.external_port, answer.internal_port, answer.tcp});
      if (job.entry_index < kMaxListedEntries) {
        ++job.entry_index;
        SendAction(std::move(job), UpnpAction::kGetGenericPortMappingEntry);
        return;
      }
    }
  }
  MapChosenPort(std::move(job));
}

void OnAddAnswer(UpnpJob job, int code) {
  const std::string text = MappingText(job.request);
  if (code == 0) {
    LogMaskedStrict(kLog, "UPnP: Mapped %S", text.c_str());
    job.retried = false;
    StoreMapping(*job.host, job.request.tcp, job.request.external_port);
    LogMaskedStrict(kLog, "UPnP: %S mapped successfully.", text.c_str());
    if (job.request.tcp && !State().tcp_only) {
      job.request.tcp = false;
      MapChosenPort(std::move(job));
      return;
    }
    g_main_settings.upnp_cached_host.Set(job.host->location);
    LogMaskedStrict(kLog, "UPnP: Host '%S' added to cache.", job.host->location.c_str());
    AskExternalAddress(std::move(job));
    return;
  }
  if (job.retried) {
    LogMaskedStrict(kLogError, "UPnP: ERROR mapping %S. Deleting mapping and trying again: (%d) %S", text.c_str(),
                    code, UpnpErrorText(code));
    job.retried = false;
    const uint16_t port = job.request.external_port;
    const bool tcp = job.request.tcp;
    SendDelete(std::move(job), UpnpStep::kDeleteBeforeRetry, port, tcp);
    return;
  }
  LogMaskedStrict(kLogError, "UPnP: ERROR mapping %S: (%d) %S", text.c_str(), code, UpnpErrorText(code));
  State().active = false;
}

void OnDeleteAnswer(UpnpJob job, int code) {
  const std::string text = FormatString("%s port %d", Protocol(job.delete_tcp), int{job.delete_port});
  if (code == 0) {
    LogMaskedStrict(kLog, "UPnP: Removed %S", text.c_str());
  } else {
    LogMaskedStrict(kLogError, "UPnP: ERROR removing %S: (%d) %S", text.c_str(), code, UpnpErrorText(code));
  }
  if (job.step == UpnpStep::kDeleteBeforeRetry) {
    SendAdd(std::move(job));
    return;
  }
  UpnpHost& host = *job.host;
  if (job.delete_tcp && host.udp_mapping != 0) {
    const uint16_t port = std::exchange(host.udp_mapping, 0);
    SendDelete(std::move(job), UpnpStep::kUnmap, port, false);
    return;
  }
  State().active = false;
}

void OnExternalAddressAnswer(const UpnpJob& job) {
  uint32_t external = 0;
  if (job.answer.external_address) external = ParseDottedIPv4(*job.answer.external_address).value_or(0);
  if (external != 0) {
    LogMaskedStrict(kLog, "UPnP: Got external IP: %I", external);
    if (ExternalAddressHandler handler = ExternalAddressSink::Installed()) {
      SockAddr address;
      address.SetIPv4(external, 0);
      handler(address);
    }
  } else {
    LogMaskedStrict(kLogError, "UPnP: Unable to get external IP.");
  }
  State().active = false;
}

void OnDeviceError(const UpnpJob& job, int code) {
  const std::string& location = job.host->location;
  const std::string text = code > 0 ? GetSocketErrorText(code) : std::string();
  LogMaskedStrict(kLogError, "UPnP: Device error \"%S\": (%d) %s", location.c_str(), code, text.c_str());
  if (g_main_settings.upnp_cached_host.Get() == location) g_main_settings.upnp_cached_host.Set(std::string());
}

// The result of the job's last exchange: a SOAP error code (0 success) or
// a connection error.
void HandleResult(UpnpJob job, int code) {
  switch (job.step) {
    case UpnpStep::kListing:
      OnListingAnswer(std::move(job), code);
      return;
    case UpnpStep::kAdd:
      OnAddAnswer(std::move(job), code);
      return;
    case UpnpStep::kDeleteBeforeRetry:
    case UpnpStep::kUnmap:
      OnDeleteAnswer(std::move(job), code);
      return;
    case UpnpStep::kExternalAddress:
      OnExternalAddressAnswer(job);
      return;
    case UpnpStep::kDescription:
      OnDeviceError(job, code);
      return;
  }
}

// The device offers a WAN connection service at the control URL.
void OnServiceFound(UpnpJob job, const std::string& friendly_name, std::string control_url) {
  UpnpHost& host = *job.host;
  if (!host.control_url) {
    LogMaskedStrict(kLog, "UPnP: Discovered new device: \"%S\" %S", friendly_name.c_str(), control_url.c_str());
  }
  host.control_url = std::move(control_url);
  job.request = {MappedAddress(), State().port, State().port, true};
  if (State().port == 0) return;
  job.step = UpnpStep::kListing;
  job.entry_index = 0;
  SendAction(std::move(job), UpnpAction::kGetGenericPortMappingEntry);
}

void ReadDescription(UpnpJob job, std::string_view body) {
  UpnpDescription description = ScanUpnpDescription(body, kIpService);
  job.host->ppp = !description.found;
  if (!description.found) description = ScanUpnpDescription(body, kPppService);
  const UpnpHttpUrl& url = job.url;
  if (!description.found) {
    const std::string where =
        FormatString("http://%s:%d/%s", url.host.c_str(), int{url.port}, url.path.c_str() + 1);
    LogMaskedStrict(kLog, "UPnP: The device \"%S\" is not a UPnP router (%S)", description.friendly_name.c_str(),
                    where.c_str());
    HandleResult(std::move(job), kErrorNotRouter);
    return;
  }
  std::string control_url = ResolveUpnpControlUrl(url, description.control_url);
  // The device names where the actions go: only to itself.
  const std::optional<UpnpHttpUrl> control = ParseUpnpHttpUrl(control_url);
  if (!control || control->host != url.host) {
    HandleResult(std::move(job), kErrorControlUrl);
    return;
  }
  OnServiceFound(std::move(job), description.friendly_name, std::move(control_url));
}

void ReadSoapAnswer(UpnpJob job, std::string_view body) {
  job.answer = ParseUpnpSoapAnswer(body);
  if (job.answer.external_address) {
    const std::optional<uint32_t> address = ParseDottedIPv4(*job.answer.external_address);
    g_main_settings.upnp_external_ip.Set(address && *address != 0 ? *job.answer.external_address : std::string());
  }
  const int code = job.answer.error_code;
  HandleResult(std::move(job), code);
}

// The SSDP sockets: the listener on the SSDP port, and one search socket
// per local address. Both read answers and announcements alike.
class UpnpNotifyListenerSocket : public UdpSocket {
 public:
  ~UpnpNotifyListenerSocket() override {
    UpnpState& state = State();
    if (state.listener == this) state.listener = nullptr;
    std::erase(state.search_sockets, this);
  }

  void OnEvent(uint32_t readiness) override {
    if (!(readiness & kEventReadable)) return;
    std::array<uint8_t, kDatagramSize> buffer;
    ReadEachDatagram(buffer, [](std::span<const uint8_t> bytes, const SockAddr& /*source*/) {
      const SsdpMessage message =
          ParseSsdpMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (message.search) {
        LogMaskedStrict(kLog, "DEBUG: UPnP: Got an m-search event");
        return;
      }
      LogMaskedStrict(kLog, "DEBUG: UPnP: Got a reply/notify event");
      if (!message.location) return;
      LogMaskedStrict(kLog, "UPnP: Found location from upnp notify: %S\n", message.location->c_str());
      DiscoverUpnpHost(*message.location);
    });
  }

  uint32_t GetEventMask() override { return kWantRead; }
  const char* GetClassName() const override { return "UpnpNotifyListenerSocket"; }

  bool SetUpListener() {
    if (!Create(AF_INET, SOCK_DGRAM, 0, true)) {
      LogMaskedStrict(kLogError, "UPnP: Unable to create socket: %d", errno);
      return false;
    }
    if (!SetSocketReuseAddress(fd(), true)) return false;
    SockAddr any;
    any.SetIPv4(0, kSsdpPort);
    if (bind(any) != 0) {
      LogMaskedStrict(kLogError, "UPnP: Unable to bind to UPnP port: %d", errno);
      return false;
    }
    ip_mreq group{};
    group.imr_multiaddr.s_addr = htonl(kSsdpGroup);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      LogMaskedStrict(kLogError, "UPnP: Could not join multicast group: %d", errno);
    }
    UpdateEvents();
    return true;
  }
};

class UpnpBroadcastSocket final : public UpnpNotifyListenerSocket {
 public:
  const char* GetClassName() const override { return "UpnpBroadcastSocket"; }

  bool SetUpSearch(const SockAddr& address) {
    if (!Create(AF_INET, SOCK_DGRAM, 0, true)) {
      LogMaskedStrict(kLogError, "UPnP: Unable to create socket: %d", errno);
      return false;
    }
    SockAddr local = address;
    local.port = 0;
    if (bind(local) != 0) {
      LogMaskedStrict(kLogError, "UPnP: Unable to bind to UPnP port: %d", errno);
      return false;
    }
    in_addr any{};
    if (setsockopt(fd(), IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any) != 0) {
      LogMaskedStrict(kLogError, "UPnP: Could not setup socket to send multicast packets: %d", errno);
    }
    if (!SetIntOption(fd(), IPPROTO_IP, IP_TTL, 255)) {
      LogMaskedStrict(kLogError, "UPnP: Could not set unicast TTL: %d", errno);
    }
    if (!SetIntOption(fd(), IPPROTO_IP, IP_MULTICAST_TTL, 255)) {
      LogMaskedStrict(kLogError, "UPnP: Could not set multicast TTL: %d", errno);
    }
    // Answers to the search come back to this socket.
    UpdateEvents();
    return true;
  }
};

void OpenSearchSockets() {
  std::vector<SockAddr> addresses;
  if (!GetAddressesOfFamily(SockAddr::kFamilyIPv4, &addresses) || addresses.empty()) {
    SockAddr any;
    any.SetIPv4(0, 0);
    addresses = {any};
  }
  UpnpState& state = State();
  for (const SockAddr& address : addresses) {
    auto* socket = new UpnpBroadcastSocket();
    if (socket->SetUpSearch(address)) {
      state.search_sockets.push_back(socket);
    } else {
      socket->Close(false);
    }
  }
}

bool OpenListener() {
  UpnpState& state = State();
  if (state.listener) return true;
  auto* listener = new UpnpNotifyListenerSocket();
  state.listener = listener;
  if (listener->SetUpListener()) return true;
  listener->Close(false);
  state.listener = nullptr;
  return false;
}

void SendSearch() {
  UpnpState& state = State();
  if (state.search_sockets.empty()) return;
  for (const std::unique_ptr<UpnpHost>& host : state.hosts) host->seen = false;
  SockAddr group;
  group.SetIPv4(kSsdpGroup, kSsdpPort);
  const std::span<const uint8_t> message(reinterpret_cast<const uint8_t*>(kSearch.data()), kSearch.size());
  for (UpnpNotifyListenerSocket* socket : state.search_sockets) socket->SendTo(group, message, 0);
}

void StartPass() {
  UpnpState& state = State();
  state.countdown = kPassTicks;
  CheckCachedUpnpHost();
  if (state.search_sockets.empty()) OpenSearchSockets();
  if (!OpenListener()) return;
  SendSearch();
}

// Deletes the TCP mapping, then the UDP one, this process made on every
// device that has a TCP mapping.
void UpnpUnmapAll(const std::shared_ptr<CloseCallback>& callback) {
  for (const std::unique_ptr<UpnpHost>& host : State().hosts) {
    if (host->tcp_mapping == 0) continue;
    UpnpJob job;
    job.host = host.get();
    job.close_callback = CloseCallbackLink(callback);
    SendDelete(std::move(job), UpnpStep::kUnmap, std::exchange(host->tcp_mapping, 0), true);
  }
}

UpnpHost* FindOrAddHost(std::string_view location) {
  UpnpState& state = State();
  for (const std::unique_ptr<UpnpHost>& host : state.hosts) {
    if (host->location == location) return host.get();
  }
  if (state.hosts.size() >= kMaxHosts) {
    if (!state.host_limit_logged) {
      LogMaskedStrict(kLogError, "UPnP: Too many devices; ignoring %S", std::string(location).c_str());
      state.host_limit_logged = true;
    }
    return nullptr;
  }
  state.hosts.push_back(std::make_unique<UpnpHost>());
  state.hosts.back()->location = location;
  return state.hosts.back().get();
}

}  // namespace

void UpnpStart(uint32_t address, uint16_t port, bool tcp_only) {
  UpnpState& state = State();
  state.address = address;
  state.port = port;
  state.tcp_only = tcp_only;
  state.countdown = port == 0 ? kReset : 0;
  state.active = true;
  state.pass_count = 0;
  // A start after a shutdown (the session starting again) maps anew.
  state.shutting_down = false;
  LogMaskedStrict(kLog, "UPnP: Initialized on IP:[%I] LOCALIP:[%I] PORT:[%d]", address,
                  GetLocalIPv4(BindInterface().c_str()), int{port});
}

void UpnpTick() {
  UpnpState& state = State();
  if (state.live_fetches > 0 || !state.active) return;
  if (state.countdown == kReset) {
    state.countdown = 0;
    UpnpUnmapAll(nullptr);
    ClearMappedPorts();
    if (state.port == 0) state.active = false;
    return;
  }
  if (state.port == 0) return;
  if (--state.countdown > 0) return;
  if (state.countdown == 0) {
    if (state.shutting_down) {
      state.active = false;
      return;
    }
    if (++state.pass_count <= kMaxPasses) {
      LogMaskedStrict(kLogError, "UPnP: Could not map UPnP Port on this pass, retrying.");
      state.countdown = kReset;
      return;
    }
    LogMaskedStrict(kLogError, "UPnP: Unable to map port %I:%d with UPnP.", MappedAddress(), int{state.port});
    state.active = false;
    return;
  }
  StartPass();
}

bool UpnpIsActive() { return State().active; }

uint16_t UpnpGetMappedPort(bool tcp) { return tcp ? State().mapped_tcp_port : State().mapped_udp_port; }

bool CheckCachedUpnpHost() {
  const std::string cached = g_main_settings.upnp_cached_host.Get().value_or("");
  if (cached.empty()) {
    LogMaskedStrict(kLog, "UPnP: No cached host.  Returning false from CheckCachedUpnpHost()");
    return false;
  }
  LogMaskedStrict(kLog, "UPnP: Checking cached host %S", cached.c_str());
  const std::optional<UpnpHttpUrl> url = ParseUpnpHttpUrl(cached);
  if (!url) return false;
  const std::optional<uint32_t> device = ParseDottedIPv4(url->host);
  if (!device) return false;
  const std::string bind_interface = BindInterface();
  const uint32_t local = GetLocalIPv4(bind_interface.c_str());
  const uint32_t mask = GetNetmask(bind_interface.c_str(), 0);
  if (!SameSubnet(local, *device, mask)) {
    LogMaskedStrict(kLog, "UPnP: Cached host %S (%I) is not part of our subnet %I/%I.  Ignoring.", cached.c_str(),
                    *device, local, mask);
    return false;
  }
  LogMaskedStrict(kLog, "UPnP: Queueing cached host %S", cached.c_str());
  DiscoverUpnpHost(cached);
  return true;
}

void DiscoverUpnpHost(std::string_view location) {
  // Any host of the LAN names the location: requests go only to a dotted
  // address of the local subnet.
  std::optional<UpnpHttpUrl> url = ParseUpnpHttpUrl(location);
  if (!url) return;
  const std::optional<uint32_t> device = ParseDottedIPv4(url->host);
  if (!device) return;
  const uint32_t address = MappedAddress();
  const uint32_t mask = GetNetmask(BindInterface().c_str(), address);
  if (!SameSubnet(address, *device, mask)) {
    LogMaskedStrict(kLog, "DEBUG: UPnP: Found host at %I, but that is not on the local network (%I:%I)", *device,
                    address, mask);
    return;
  }
  UpnpHost* host = FindOrAddHost(location);
  if (!host || host->seen) return;
  host->seen = true;
  LogMaskedStrict(kLog, "UPnP: Discovered host: %S", host->location.c_str());
  UpnpJob job;
  job.host = host;
  job.url = std::move(*url);
  StartExchange(std::move(job));
}

void CloseUpnpSockets() {
  UpnpState& state = State();
  if (state.listener) state.listener->Close(false);
  state.listener = nullptr;
  for (UpnpNotifyListenerSocket* socket : state.search_sockets) socket->Close(false);
  state.search_sockets.clear();
}

void UpnpShutdown(std::function<void()> done) {
  UpnpState& state = State();
  ClearMappedPorts();
  state.shutting_down = true;
  auto callback = std::make_shared<CloseCallback>();
  callback->done = std::move(done);
  CloseCallbackLink own(callback);
  UpnpUnmapAll(callback);
}

void ResetUpnpForTest() {
  CloseUpnpSockets();
  State() = UpnpState();
}

void SetUpnpExternalAddressHandler(ExternalAddressHandler handler) {
  ExternalAddressSink::Install(handler);
}

}  // namespace zuza

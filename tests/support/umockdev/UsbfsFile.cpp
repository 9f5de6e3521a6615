// The usbfs device file of a simulated device: the ioctls the real libusb-1.0 makes on
// /dev/bus/usb/BBB/DDD, answered as the Linux kernel answers them, with the transfers
// carried out by the simulated device (whose transfer log records them).
//
// umockdev runs every ioctl of the testbed on one worker thread that must not block, so
// a submitted URB runs on a thread of its own and is reaped once it is done, as the
// kernel's host controller would complete it. The file of an emulated device is always
// ready to poll, so libusb asks for completed URBs without pause: a reap that finds none
// while one of the file's URBs still runs waits up to a millisecond for it before it
// answers EAGAIN, which keeps libusb's event loop from spinning without slowing a
// completion down.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kavrix/kavrix_errors.h"
#include "support/umockdev/UsbfsBus.h"

namespace kavrix::umockdev {
namespace {

// What the file tells libusb it can do: one URB of any size (no splitting), reaping
// after a disconnect, zero-length packets.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

constexpr std::size_t kSetupSize = 8;

bool Trace() {
  static const bool on = std::getenv("KAVRIX_UMOCKDEV_TRACE") != nullptr;
  return on;
}

// The URB status the kernel gives for a device's outcome; 0 for none at all: the
// device has not answered yet (a URB has no time-out of its own), and the URB waits for
// its answer or until it is discarded.
int StatusOf(std::uint32_t windowsError) {
  switch (windowsError) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE: return -ESHUTDOWN;
    case ERROR_GEN_FAILURE: return -EPIPE;  // the device stalled the request
    case ERROR_OPERATION_ABORTED: return -ENOENT;  // the transfer was killed
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT: return 0;
    default: return -EPROTO;
  }
}

struct GRef {
  UMockdevIoctlData* p = nullptr;
  GRef() = default;
  explicit GRef(UMockdevIoctlData* owned) : p(owned) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p) g_object_unref(p);
  }
};

// One submitted URB, by the client's address of it; the outcome is written into the
// client's memory when it is reaped.
struct Urb {
  UMockdevIoctlClient* client = nullptr;
  gulong address = 0;
  bool control = false;
  bool done = false;  // its outcome is set: a late answer of the device is dropped
  int status = 0;
  int actual = 0;
  std::vector<std::uint8_t> in;  // what the device sent, for an IN transfer
  std::atomic<bool> ended{false};  // its thread has left the device
};

}  // namespace

class UsbfsFile {
 public:
  explicit UsbfsFile(std::shared_ptr<sim::Device> device) : device_(std::move(device)) {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsFile::OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbfsFile::OnVanished), this);
  }
  // The handler stays attached to the testbed for the life of the process (an open file
  // of a removed device still answers ENODEV), so neither is ever freed.
  UMockdevIoctlBase* Handler() { return handler_; }

  void Disconnect() {
    std::lock_guard lock(m_);
    gone_ = true;
    long n = 0;
    for (auto& [client, urbs] : pending_)
      for (auto& u : urbs) {
        Finish(*u, -ESHUTDOWN, 0);
        reaped_[client].push_back(u);
        ++n;
      }
    pending_.clear();
    done_.notify_all();
    UrbsReapable(n);
    FileGone();
  }

 private:
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UsbfsFile*>(self)->Ioctl(client);
    return TRUE;
  }
  static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UsbfsFile*>(self)->Vanished(client);
  }

  // The file was closed: its claims go, its URBs are killed and forgotten. A URB whose
  // transfer is still running is marked done, so that its late outcome is dropped rather
  // than queued for whichever file is next given the same client address; a transfer the
  // device holds back is ended.
  void Vanished(UMockdevIoctlClient* client) {
    std::vector<std::shared_ptr<Urb>> killed;
    {
      std::lock_guard lock(m_);
      for (auto it = claims_.begin(); it != claims_.end();)
        it = it->second == client ? claims_.erase(it) : std::next(it);
      if (auto it = pending_.find(client); it != pending_.end()) {
        for (auto& u : it->second) u->done = true;
        killed = std::move(it->second);
        pending_.erase(it);
      }
      if (auto it = reaped_.find(client); it != reaped_.end()) {
        UrbsReapable(-static_cast<long>(it->second.size()));
        reaped_.erase(it);
      }
    }
    for (auto& u : killed) EndTransfer(u);
  }

  // Ends the device's transfer for a killed URB, if the device holds it back. Its thread
  // may not have reached the device yet (a hold starts only then), so the cancel is
  // repeated until the thread has left the device; a transfer the device does not hold
  // ends by itself at its pipe time limit.
  void EndTransfer(const std::shared_ptr<Urb>& u) {
    if (u->ended) return;
    device_->CancelOwner(OwnerOf(*u));
    std::thread([device = device_, u] {
      while (!u->ended) {
        device->CancelOwner(OwnerOf(*u));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
  }

  // The name a URB's transfer is made under on the device, so that discarding the URB
  // ends that transfer alone if the device holds it back.
  static std::uint64_t OwnerOf(const Urb& u) { return reinterpret_cast<std::uintptr_t>(&u); }

  void Ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    long result = 0;
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        GRef caps(umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr));
        if (!caps.p) error = EFAULT;
        else std::memcpy(caps.p->data, &kCapabilities, sizeof kCapabilities);
        break;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE: {
        GRef number(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
        if (!number.p) error = EFAULT;
        else error = Claim(client, *reinterpret_cast<unsigned*>(number.p->data), request == USBDEVFS_CLAIMINTERFACE);
        break;
      }
      case USBDEVFS_CLEAR_HALT: {
        GRef ep(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
        if (!ep.p) error = EFAULT;
        else if (!device_->Plugged()) error = ENODEV;
        else if (!HasEndpoint(static_cast<std::uint8_t>(*reinterpret_cast<unsigned*>(ep.p->data)))) error = ENOENT;
        break;
      }
      case USBDEVFS_SUBMITURB: error = Submit(client, arg); break;
      case USBDEVFS_DISCARDURB: error = Discard(client, arg); break;
      case USBDEVFS_REAPURBNDELAY:
        if (Reap(client, arg)) return;  // completed with the URB
        error = Gone() ? ENODEV : EAGAIN;
        break;
      default:
        // Not a request libusb makes of these devices; the kernel's answer to an ioctl
        // a driver does not know.
        if (Trace()) std::fprintf(stderr, "usbfs: unanswered ioctl 0x%lx\n", request);
        error = ENOTTY;
        break;
    }
    if (Trace()) std::fprintf(stderr, "usbfs: ioctl 0x%lx by %p -> %d\n", request, static_cast<void*>(client), error);
    if (error != 0) result = -1;
    umockdev_ioctl_client_complete(client, result, error);
  }

  bool Killed(const Urb& u) {
    std::lock_guard lock(m_);
    return u.done;
  }

  bool Gone() {
    std::lock_guard lock(m_);
    return gone_;
  }

  bool HasEndpoint(std::uint8_t address) const {
    const auto endpoints = device_->Endpoints();
    return std::any_of(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e.address == address; });
  }

  // The device has one interface, 0. The kernel lets one file hold it at a time.
  int Claim(UMockdevIoctlClient* client, unsigned number, bool claim) {
    std::lock_guard lock(m_);
    if (gone_ || !device_->Plugged()) return ENODEV;
    if (number != 0) return claim ? ENOENT : EINVAL;
    auto it = claims_.find(number);
    if (claim) {
      if (it != claims_.end()) return it->second == client ? 0 : EBUSY;
      claims_.emplace(number, client);
      return 0;
    }
    if (it == claims_.end() || it->second != client) return EINVAL;
    claims_.erase(it);
    return 0;
  }

  int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    auto u = std::make_shared<Urb>();
    u->client = client;
    GRef urb(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
    if (!urb.p) return EFAULT;
    u->address = urb.p->client_addr;
    const usbdevfs_urb head = *reinterpret_cast<usbdevfs_urb*>(urb.p->data);
    if (head.buffer_length < 0) return EINVAL;
    GRef buffer;
    if (head.buffer_length > 0) {
      buffer.p = umockdev_ioctl_data_resolve(urb.p, offsetof(usbdevfs_urb, buffer),
                                             static_cast<std::size_t>(head.buffer_length), nullptr);
      if (!buffer.p) return EFAULT;
    }
    const std::uint8_t* data = buffer.p ? buffer.p->data : nullptr;
    sim::Setup setup{};
    bool out = (head.endpoint & 0x80) == 0;
    std::vector<std::uint8_t> stage;
    u->control = head.type == USBDEVFS_URB_TYPE_CONTROL;
    {
      std::lock_guard lock(m_);
      if (gone_ || !device_->Plugged()) return ENODEV;
      if (u->control) {
        if (head.endpoint != 0) return ENOENT;
        if (static_cast<std::size_t>(head.buffer_length) < kSetupSize) return EINVAL;
        setup = sim::Setup{data[0], data[1], static_cast<std::uint16_t>(data[2] | data[3] << 8),
                           static_cast<std::uint16_t>(data[4] | data[5] << 8),
                           static_cast<std::uint16_t>(data[6] | data[7] << 8)};
        if (setup.length + kSetupSize > static_cast<std::size_t>(head.buffer_length)) return EINVAL;
        out = !setup.In();
        stage.assign(data + kSetupSize, data + kSetupSize + setup.length);
      } else if (head.type == USBDEVFS_URB_TYPE_BULK) {
        if (!HasEndpoint(head.endpoint)) return ENOENT;
        // A bulk URB on an interface nobody holds claims it, as usbfs does; one another
        // file holds is refused.
        auto it = claims_.find(0);
        if (it == claims_.end()) claims_.emplace(0, client);
        else if (it->second != client) return EBUSY;
        if (out) stage.assign(data, data + head.buffer_length);
        else stage.resize(static_cast<std::size_t>(head.buffer_length));
      } else {
        return EINVAL;  // no interrupt or isochronous endpoints on these devices
      }
      pending_[client].push_back(u);
    }
    const std::uint8_t endpoint = head.endpoint;
    std::thread([this, u, setup, endpoint, out, stage = std::move(stage)]() mutable {
      // A URB has no time limit: where the simulated device gives up on a bulk transfer
      // at the host's pipe time limit (it had no data, or no room), the device is asked
      // again, so that it answers this URB whenever it can, until the URB is discarded
      // (libusb's own time limit, or a cancel). A control request that timed out is a
      // request the device never answers: the URB waits for libusb's limit (5 s).
      for (;;) {
        const auto begin = std::chrono::steady_clock::now();
        const sim::Outcome o = u->control ? device_->Control(setup, stage.data(), OwnerOf(*u))
                                          : device_->Bulk(endpoint, std::span<std::uint8_t>(stage), out, OwnerOf(*u));
        if (o.ok || StatusOf(o.error) != 0 || u->control || Killed(*u)) {
          Completed(u, out, o, stage);
          u->ended = true;
          return;
        }
        if (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(1))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
    return 0;
  }

  void Completed(const std::shared_ptr<Urb>& u, bool out, const sim::Outcome& o, std::vector<std::uint8_t>& stage) {
    {
      std::lock_guard lock(m_);
      const int status = o.ok ? 0 : StatusOf(o.error);
      if (Trace()) std::fprintf(stderr, "usbfs: done 0x%lx ok %d error %u n %u\n", u->address, o.ok, o.error, o.transferred);
      if (!u->done && (o.ok || status != 0)) {
        const std::uint32_t n = o.ok ? std::min<std::uint32_t>(o.transferred, static_cast<std::uint32_t>(stage.size())) : 0;
        if (!out) {
          stage.resize(n);
          u->in = std::move(stage);
        }
        Finish(*u, status, static_cast<int>(n));
        MoveToReaped(u);
      }
    }
    // A device that left the bus during the transfer: the kernel's disconnect, and udev's
    // remove event, follow.
    if (!device_->Plugged()) SyncBus();
  }

  // Lock held.
  void Finish(Urb& u, int status, int actual) {
    u.done = true;
    u.status = status;
    u.actual = actual;
  }

  // Lock held: from the pending URBs of its file to those ready to reap.
  void MoveToReaped(const std::shared_ptr<Urb>& u) {
    auto& pending = pending_[u->client];
    pending.erase(std::remove(pending.begin(), pending.end(), u), pending.end());
    reaped_[u->client].push_back(u);
    done_.notify_all();
    UrbsReapable(1);
  }

  // The kernel kills the URB: it is reaped with -ENOENT (which libusb reports as
  // cancelled, or timed out when its own time limit discarded it), and the transfer the
  // device may still hold back for it ends.
  int Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const gulong address = *reinterpret_cast<gulong*>(arg->data);
    std::shared_ptr<Urb> killed;
    {
      std::lock_guard lock(m_);
      killed = DiscardLocked(client, address);
    }
    if (!killed) return EINVAL;  // unknown, or already done: libusb then reaps it
    EndTransfer(killed);
    return 0;
  }

  std::shared_ptr<Urb> DiscardLocked(UMockdevIoctlClient* client, gulong address) {
    if (Trace()) {
      std::fprintf(stderr, "usbfs: discard 0x%lx of", address);
      for (auto& u : pending_[client]) std::fprintf(stderr, " 0x%lx", u->address);
      std::fprintf(stderr, "\n");
    }
    auto& pending = pending_[client];
    for (auto& u : pending) {
      if (u->address != address) continue;
      auto keep = u;
      Finish(*keep, -ENOENT, 0);
      MoveToReaped(keep);
      return keep;
    }
    return nullptr;
  }

  // Answers the reap with a completed URB, if one is or becomes ready within a moment.
  bool Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    std::shared_ptr<Urb> u;
    {
      std::unique_lock lock(m_);
      auto ready = [&] {
        auto it = reaped_.find(client);
        return it != reaped_.end() && !it->second.empty();
      };
      // Only a URB still running is worth the wait: libusb reaps until EAGAIN after every
      // completion, and that last reap must not cost a millisecond per transfer.
      auto running = [&] {
        auto it = pending_.find(client);
        return it != pending_.end() && !it->second.empty();
      };
      if (!ready() && !gone_ && running()) done_.wait_for(lock, std::chrono::milliseconds(1), ready);
      if (!ready()) return false;
      u = reaped_[client].front();
      reaped_[client].pop_front();
      UrbsReapable(-1);
    }
    // The client's pointer is made to point at its URB, which is then fetched and given
    // its outcome (and an IN transfer's data); completing the call writes them back.
    GRef place(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    GRef urb;
    if (place.p) {
      std::memcpy(place.p->data, &u->address, sizeof u->address);
      urb.p = umockdev_ioctl_data_resolve(place.p, 0, sizeof(usbdevfs_urb), nullptr);
    }
    if (!urb.p) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return true;
    }
    auto* head = reinterpret_cast<usbdevfs_urb*>(urb.p->data);
    head->status = u->status;
    head->actual_length = u->actual;
    if (!u->in.empty()) {
      const std::size_t at = u->control ? kSetupSize : 0;
      GRef buffer(umockdev_ioctl_data_resolve(urb.p, offsetof(usbdevfs_urb, buffer), at + u->in.size(), nullptr));
      if (buffer.p) std::memcpy(buffer.p->data + at, u->in.data(), u->in.size());
    }
    if (Trace()) std::fprintf(stderr, "usbfs: reaped ep 0x%02x status %d actual %d\n", head->endpoint, head->status,
                              head->actual_length);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
  }

  std::shared_ptr<sim::Device> device_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::mutex m_;
  std::condition_variable done_;
  bool gone_ = false;
  std::map<unsigned, UMockdevIoctlClient*> claims_;
  std::map<UMockdevIoctlClient*, std::vector<std::shared_ptr<Urb>>> pending_;
  std::map<UMockdevIoctlClient*, std::deque<std::shared_ptr<Urb>>> reaped_;
};

std::shared_ptr<UsbfsFile> MakeUsbfsFile(std::shared_ptr<sim::Device> device) {
  return std::make_shared<UsbfsFile>(std::move(device));
}

UMockdevIoctlBase* HandlerOf(UsbfsFile& file) { return file.Handler(); }

void Disconnect(UsbfsFile& file) { file.Disconnect(); }

}  // namespace kavrix::umockdev
